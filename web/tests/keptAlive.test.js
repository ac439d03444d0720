// The rule for kept-alive pages: what a page registers runs while it is the current route (and,
// for reading, while the window is shown), never on the other routes; its overlays close when
// it is left. First the rule itself, then each guarded listener and watcher of the main window's
// pages, active vs left vs window hidden.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, reactive, ref } from 'vue'
import { createMemoryHistory, createRouter, useRoute } from 'vue-router'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'
import { usePageLife } from '../src/kit/pageLife.js'
import { settingsStore } from '../src/settings/settingsStore.js'
import { currentLanguage } from '../src/i18n/language.js'

function setVisibility(state) {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
  document.dispatchEvent(new Event('visibilitychange'))
}

// Pages in a kept-alive router view as the shell draws them, with "/" as the other route.
async function keptAlive(routes, first) {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [...routes, { path: '/elsewhere', component: { render: () => h('p', 'elsewhere') } }],
  })
  router.push(first)
  await router.isReady()
  const m = mount({ template: '<router-view v-slot="{ Component, route }"><keep-alive :max="10"><component :is="Component" :key="route.path" /></keep-alive></router-view>' }, {}, { plugins: [router] })
  await settle(6)
  return { router, m }
}

beforeEach(() => {
  localStorage.clear()
  settingsStore().reload()
  currentLanguage.value = 'zh-CN'
  setVisibility('visible')
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  setVisibility('visible')
})

describe('the rule', () => {
  // One page that registers one of each; the log says what ran.
  function probePage(log, bus) {
    return defineComponent({
      setup() {
        const route = useRoute()
        const life = usePageLife({ route, path: '/probe' })
        const open = ref(false)
        life.listen(window, 'keydown', () => log.push('key'))
        life.bridge(bus, 'acting-event', () => log.push('bridge'))
        life.watchCurrent(() => route.query.x, (x) => log.push(`route ${x ?? '-'}`))
        life.whenShown(() => log.push('shown'))
        life.overlay(open)
        return () => h('button', { 'data-open': String(open.value), onClick: () => (open.value = true) }, 'probe')
      },
    })
  }
  function fakeBus() {
    const handlers = new Map()
    return {
      on: (c, f) => handlers.set(c, f),
      removeListener: (c, f) => handlers.get(c) === f && handlers.delete(c),
      emit: (c) => handlers.get(c) && handlers.get(c)(),
    }
  }

  it('runs each registration while current, none while left or hidden, and catches up on coming back', async () => {
    const log = []
    const bus = fakeBus()
    const { router } = await keptAlive([{ path: '/probe', component: probePage(log, bus) }], '/probe?x=1')
    const poke = async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'v' }))
      bus.emit('acting-event')
      await settle()
    }
    // Each step: what happens, then what must have run since the step before.
    const steps = [
      ['mounted on its route', async () => {}, ['route 1', 'shown']],
      ['active: listeners run', poke, ['key', 'bridge']],
      ['left: nothing runs', async () => { await router.push('/elsewhere?x=2'); await settle(); await poke() }, []],
      ['back: the route changed meanwhile, so it is handled once', async () => { await router.push('/probe?x=3'); await settle() }, ['route 3', 'shown']],
      ['window hidden: listeners still run (the page is current), nothing is shown', async () => { setVisibility('hidden'); await settle(); await poke() }, ['key', 'bridge']],
      ['window shown again', async () => { setVisibility('visible'); await settle() }, ['shown']],
      ['the same route again changes nothing', async () => { await router.push('/elsewhere'); await settle(); await router.push('/probe?x=3'); await settle() }, ['shown']],
    ]
    for (const [note, act, want] of steps) {
      await act()
      expect(log, note).toEqual(want)
      log.length = 0
    }
  })

  it('closes an overlay when the page is left', async () => {
    const { router } = await keptAlive([{ path: '/probe', component: probePage([], fakeBus()) }], '/probe')
    document.querySelector('[data-open]').click()
    await settle()
    expect(document.querySelector('[data-open]').dataset.open).toBe('true')
    await router.push('/elsewhere')
    await settle()
    await router.push('/probe')
    await settle()
    expect(document.querySelector('[data-open]').dataset.open).toBe('false')
  })
})

describe('the dashboard', async () => {
  const { linkDashboard } = await import('../src/views/dashboard/dashboardLinks.js')
  const Dashboard = (await import('../src/views/dashboard/index.vue')).default
  const list = reactive([])

  async function dashboard() {
    list.splice(0, list.length, { id: 'a', name: 'A', status: 'online', boundAt: 1 })
    linkDashboard({ boundDevices: () => list, sendText: async () => {}, sendFilesToDevice: async () => {} })
    const shell = recordingShell()
    Object.assign(shell.answers, {
      'get-current-device': { ip: '192.0.2.1', ips: ['192.0.2.1'], port: 38888 },
      'get-wifi-info': { ssid: 'Lab' },
      'is-float-widget-open': false,
      'get-clipboard-files': { success: true, filePaths: [] },
      'get-clipboard-content': 'secret words',
      'get-share-links': { success: true, shares: [] },
    })
    window.__velmarenShell = shell
    const page = await keptAlive([{ path: '/', component: Dashboard }], '/')
    return { shell, ...page }
  }
  const pasteShown = () => !!document.querySelector('.paste-confirm__text')
  const ctrlV = async () => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true }))
    await settle(6)
  }

  it('Ctrl+V offers the clipboard to the selected device only while the dashboard is shown', async () => {
    const { shell, router } = await dashboard()
    const clipboardReads = () => shell.invokes.filter((c) => c.channel === 'get-clipboard-content').length
    document.querySelector('[data-device-id="a"]').click()
    // A single click is told from a double one after a moment.
    await new Promise((resolve) => setTimeout(resolve, 400))
    await settle()
    expect(document.querySelector('[data-test="send-card"]')).not.toBeNull()
    // Left with a device selected: Ctrl+V on another page opens nothing.
    await router.push('/elsewhere')
    await settle()
    // The rail took the focus from the send card.
    document.activeElement?.blur?.()
    await ctrlV()
    window.dispatchEvent(new Event('paste'))
    await settle(6)
    // Nothing read the clipboard (a hidden page's dialog would not be in this document).
    expect(clipboardReads()).toBe(0)
    expect(pasteShown()).toBe(false)
    // Back on the dashboard the selection was cleared with the page; hovering a card offers it.
    await router.push('/')
    await settle(6)
    document.querySelector('[data-device-id="a"]').dispatchEvent(new MouseEvent('mouseenter'))
    await settle()
    await ctrlV()
    expect(document.querySelector('.paste-confirm__text').textContent).toBe('secret words')
  })

  it('a drawer opened by the route closes when the page is left; the network header is read only while shown', async () => {
    const { shell, router } = await dashboard()
    await router.push({ path: '/', query: { action: 'favorites', t: '1' } })
    await vi.waitFor(() => expect(document.querySelector('[data-test="favorites-drawer"]')).not.toBeNull(), { timeout: 5000 })
    await router.push('/elsewhere')
    await new Promise((resolve) => setTimeout(resolve, 600))
    await settle(6)
    expect(document.querySelector('[data-test="favorites-drawer"]')).toBeNull()
    const reads = () => shell.invokes.filter((c) => c.channel === 'get-wifi-info').length
    const before = reads()
    window.dispatchEvent(new Event('online'))
    await settle()
    expect(reads()).toBe(before)
    await router.push('/')
    await settle(6)
    expect(reads()).toBe(before + 1)
  })
})

describe('the history', async () => {
  const { linkHistory } = await import('../src/views/history/historyLinks.js')
  const History = (await import('../src/views/history/index.vue')).default

  it('marks new transfers read only while shown on its route in a visible window; a route transfer waits for the page', async () => {
    const read = []
    const fresh = reactive({ ids: [] })
    linkHistory({
      transfers: () => [],
      boundDevices: () => [],
      newTransferIds: () => fresh.ids,
      newTransferCount: () => fresh.ids.length,
      markAllNewTransfersRead: () => {
        read.push([...fresh.ids])
        fresh.ids = []
      },
    })
    window.__velmarenShell = recordingShell()
    const { router } = await keptAlive([{ path: '/history', component: History }], '/history')
    // Each step: what happens, and the batches read since the start.
    const steps = [
      ['shown: opening reads', async () => {}, [[]]],
      ['the window hidden in the tray on "/history": a new one stays unread', async () => { setVisibility('hidden'); await settle(); fresh.ids = ['n1']; await settle() }, [[]]],
      ['the window shown again: read', async () => { setVisibility('visible'); await settle() }, [[], ['n1']]],
      ['another route: stays unread', async () => { await router.push('/elsewhere'); await settle(); fresh.ids = ['n2']; await settle() }, [[], ['n1']]],
      ['back on the page: read', async () => { await router.push('/history'); await settle() }, [[], ['n1'], ['n2']]],
    ]
    for (const [note, act, want] of steps) {
      await act()
      expect(read, note).toEqual(want)
    }
  })
})

describe('the chat page', async () => {
  const { useChatStore } = await import('../src/stores/chatStore.js')
  const { useDeviceStore } = await import('../src/stores/deviceStore.js')
  const ChatView = (await import('../src/views/chat/ChatView.vue')).default

  it('follows the route and re-selects only while shown; counts stay for what nobody saw', async () => {
    window.__velmarenShell = recordingShell()
    await import('../src/bridge/install.js')
    const devices = useDeviceStore()
    const chat = useChatStore()
    devices.boundDevices.value = [
      { id: 'a', name: 'A', status: 'online' },
      { id: 'b', name: 'B', status: 'online' },
    ]
    const { router } = await keptAlive([{ path: '/chat', component: ChatView }], '/chat?deviceId=a&t=1')
    const open = () => chat.activeDeviceId
    expect(open()).toBe('a')
    await router.push('/elsewhere')
    await settle()
    // A route to a conversation addressed while the page is hidden is not opened...
    await router.push({ path: '/elsewhere', query: { deviceId: 'b', t: '2' } })
    await settle()
    expect(open()).toBe('a')
    // ...and the open device unbound meanwhile does not open (and read) the next one.
    chat.unreadCounts.b = 3
    devices.boundDevices.value = [{ id: 'b', name: 'B', status: 'online' }]
    await settle()
    expect(chat.unreadCounts.b).toBe(3)
    expect(open()).toBe('a')
    // Coming back: the next device is opened and read.
    await router.push('/chat')
    await settle(6)
    expect(open()).toBe('b')
    expect(chat.unreadCounts.b || 0).toBe(0)
  })
})

describe('the pause ring', async () => {
  const { createChatStore, useChatStore } = await import('../src/stores/chatStore.js')
  const ChatArea = (await import('../src/views/chat/ChatArea.vue')).default

  it('the store keeps the page\'s pause: late progress does not undo it, a resume or an end does', () => {
    const chat = createChatStore({ ipc: { invoke: async () => ({}), send: () => {} }, storage: localStorage })
    chat.chatMessages = { d: [{ id: 'm', transferId: 'tx', direction: 'send', type: 'file', transferStatus: 'uploading' }] }
    const status = () => chat.chatMessages.d[0].transferStatus
    const steps = [
      ['pause', () => chat.setTransferPaused('m', 'd', true), 'paused'],
      ['a chunk already on its way reports progress', () => chat.updateMessageTransferStatus('tx', 'd', 'uploading', 40), 'paused'],
      ['resume', () => chat.setTransferPaused('m', 'd', false), 'uploading'],
      ['progress while running', () => chat.updateMessageTransferStatus('tx', 'd', 'uploading', 60), 'uploading'],
      ['pause again', () => chat.setTransferPaused('m', 'd', true), 'paused'],
      ['the end wins over the pause', () => chat.updateMessageTransferStatus('tx', 'd', 'completed', 100), 'completed'],
      ['a finished transfer cannot be paused', () => chat.setTransferPaused('m', 'd', true), 'completed'],
    ]
    for (const [note, act, want] of steps) {
      act()
      expect(status(), note).toBe(want)
    }
  })

  it('a click pauses, the mark turns to play, and the next click resumes', async () => {
    const shell = recordingShell()
    Object.assign(shell.answers, { 'db:kv:get': '1', 'db:chat:getAll': {}, 'db:favorites:getAll': [], 'db:groups:getAll': [], 'get-file-stat': null })
    window.__velmarenShell = shell
    await import('../src/bridge/install.js')
    const chat = useChatStore()
    chat.chatMessages = { 'dev-b': [{ id: 'm1', transferId: 'tx1', deviceId: 'dev-b', direction: 'send', type: 'file', content: 'p.png', mimeType: 'image/png', transferStatus: 'uploading', timestamp: Date.now() }] }
    mount({ setup: () => () => h(ChatArea, { deviceId: 'dev-b', deviceName: 'B', deviceStatus: 'online', messages: chat.chatMessages['dev-b'] }) })
    await settle(6)
    const mark = () => document.querySelector('[data-action="toggle-transfer"] .chat-bubble__ring-mark').textContent.trim()
    const asked = () => shell.invokes.filter((c) => c.channel.endsWith('-transfer')).map((c) => [c.channel, ...c.args])
    expect(mark()).toBe('pause')
    document.querySelector('[data-action="toggle-transfer"]').click()
    await settle(6)
    expect(mark()).toBe('play_arrow')
    document.querySelector('[data-action="toggle-transfer"]').click()
    await settle(6)
    expect(mark()).toBe('pause')
    expect(asked()).toEqual([['pause-transfer', 'tx1'], ['resume-transfer', 'tx1']])
  })
})

describe('the settings page\'s notification tab', async () => {
  const { KeepAlive } = await import('vue')
  const NotificationTab = (await import('../src/views/settings/NotificationTab.vue')).default

  it('re-checks the banner status on window focus after the user left the tab and came back, not while away', async () => {
    const checks = []
    const ctl = { state: reactive({ permission: true, values: { notificationDetails: 'all', notificationSound: true, showUnreadBadge: true } }), checkPermission: () => checks.push('check') }
    const tab = ref('notification')
    const Other = { render: () => h('p', 'other tab') }
    mount({ setup: () => () => h(KeepAlive, null, [tab.value === 'notification' ? h(NotificationTab, { ctl, key: 'n' }) : h(Other, { key: 'o' })]) })
    await settle()
    const focus = async () => {
      window.dispatchEvent(new Event('focus'))
      await settle()
    }
    // Each step: what happens, and the checks it makes.
    const steps = [
      ['shown', async () => {}, 1],
      ['focus while shown', focus, 1],
      ['another tab, then focus', async () => { tab.value = 'other'; await settle(); await focus() }, 0],
      ['back on the tab', async () => { tab.value = 'notification'; await settle() }, 1],
      ['focus again', focus, 1],
    ]
    for (const [note, act, want] of steps) {
      await act()
      expect(checks.length, note).toBe(want)
      checks.length = 0
    }
  })
})

describe('a tooltip of a page', async () => {
  const AppTooltip = (await import('../src/kit/AppTooltip.vue')).default

  it('is closed while its page is left and can open again once it is back', async () => {
    const Page = {
      setup: () => () => h(AppTooltip, { content: '本机详情', placement: 'bottom' }, { default: () => h('button', { 'data-test': 'self' }, 'i') }),
    }
    const { router } = await keptAlive([{ path: '/devices', component: Page }], '/devices')
    const tooltip = () => document.querySelector('.app-tooltip-popper')
    const shown = () => !!tooltip() && tooltip().style.display !== 'none'
    const wait = async (ms) => {
      await new Promise((resolve) => setTimeout(resolve, ms))
      await settle()
    }
    const hover = () => document.querySelector('[data-test="self"]').dispatchEvent(new MouseEvent('mouseenter'))
    hover()
    await wait(600)
    expect(shown()).toBe(true)
    // The user clicks through to another page without the pointer ever leaving the trigger.
    await router.push('/elsewhere')
    await wait(600)
    expect(shown()).toBe(false)
    // Back, and away again while the tooltip is still waiting to open.
    await router.push('/devices')
    await settle()
    hover()
    await wait(100)
    await router.push('/elsewhere')
    await wait(600)
    expect(shown()).toBe(false)
    await router.push('/devices')
    await settle()
    hover()
    await wait(600)
    expect(shown()).toBe(true)
  })
})

describe('the devices page', async () => {
  const { loadedStore } = await import('./devices.support.js')
  const DevicesView = (await import('../src/views/devices/DevicesView.vue')).default

  it('acts on its route only while shown; its dialogs close when it is left', async () => {
    window.__velmarenShell = recordingShell()
    await import('../src/bridge/install.js')
    const { store, ipc } = await loadedStore()
    const scans = () => ipc.invoked('start-lan-scan').length
    const Page = { setup: () => () => h(DevicesView, { store, message: { error() {}, warning() {}, info() {}, success() {} } }) }
    const { router } = await keptAlive([{ path: '/devices', component: Page }], '/devices')
    const bindOpen = () => [...document.querySelectorAll('.bind-ip')].some((d) => getComputedStyle(d.closest('.el-overlay') || d).display !== 'none')
    const before = scans()
    // Each step: where the route goes, and the scans started since the start.
    const steps = [
      ['a scan named while the page is left is not run', { path: '/elsewhere', query: { action: 'scan', t: '1' } }, 0],
      ['coming back without a stamp runs nothing', { path: '/devices' }, 0],
      ['a stamped scan on its own route runs', { path: '/devices', query: { action: 'scan', t: '2' } }, 1],
    ]
    for (const [note, to, want] of steps) {
      await router.push(to)
      await settle(6)
      expect(scans() - before, note).toBe(want)
    }
    await router.push({ path: '/devices', query: { action: 'bind', t: '3' } })
    await settle(6)
    expect(bindOpen()).toBe(true)
    await router.push('/elsewhere')
    await new Promise((resolve) => setTimeout(resolve, 500))
    await settle(6)
    await router.push('/devices')
    await settle(6)
    expect(bindOpen()).toBe(false)
  })
})

describe('the settings page\'s questions', async () => {
  const { createSettingsController } = await import('../src/views/settings/settingsController.js')

  it('are answered "cancel" when the page is left; a reset under way stays', () => {
    const ctl = createSettingsController({ ipc: { invoke: async () => ({}), send: () => {} }, toast: { error() {}, success() {} } })
    const d = ctl.state.dialogs
    Object.assign(d, { e2e: true, insecure: true, clipboard: true, reset: true, history: { count: 9, limit: 1 }, chat: { count: 9, limit: 1 } })
    ctl.closeDialogs()
    expect(d).toEqual({ e2e: false, insecure: false, clipboard: false, reset: false, history: null, chat: null })
    d.reset = true
    ctl.state.resetting = true
    ctl.closeDialogs()
    expect(d.reset).toBe(true)
  })
})
