import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import '../src/bridge/install.js'
import { registerPageServices, resetPageServices } from '../src/bridge/pageServices.js'
import { currentLanguage } from '../src/i18n/language.js'
import App from '../src/pages/main/App.vue'
import { createMainRouter } from '../src/pages/main/router.js'
import { fillShellSeams, resetShellSeams, shellSeams } from '../src/pages/main/shell/seams.js'
import { takePendingSharePaths, takePendingUploadPaths } from '../src/views/dashboard/pendingPaths.js'
import { runStartup } from '../src/pages/main/shell/startup.js'
import { linkDashboard } from '../src/views/dashboard/dashboardLinks.js'
import { baseName, dailyCheckDue, isQuitShortcut, recentTransferEntries, trayDeviceItems } from '../src/pages/main/shell/shellRules.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingIpc, recordingShell } from './recording.js'

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  resetShellSeams()
  resetPageServices()
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
  delete window.__x
})

describe('start-up steps', () => {
  const stored = { deviceName: 'Desk', storagePath: '/data', clipboardSync: false, historyLimit: 300 }
  // Each case: the stored record (or none), the failing channels, and the calls in order.
  const cases = [
    {
      note: 'a stored record',
      record: stored,
      want: [
        'invoke window-show',
        'invoke check-port-occupied',
        'send tray-update-self-name',
        'invoke set-storage-path',
        'invoke set-clipboard-sync',
        'invoke set-history-limit',
        'invoke set-file-transfer-window',
        'send renderer-ready',
      ],
    },
    {
      note: 'a failed port check and a failed window show are passed over',
      record: { storagePath: '/data' },
      fail: ['window-show', 'check-port-occupied'],
      want: ['invoke window-show', 'invoke check-port-occupied', 'invoke set-storage-path', 'invoke set-file-transfer-window', 'send renderer-ready'],
    },
    {
      note: 'a refused storage path is shown and the later pushes still run',
      record: stored,
      fail: ['set-storage-path'],
      want: [
        'invoke window-show', 'invoke check-port-occupied', 'send tray-update-self-name', 'invoke set-storage-path',
        'invoke set-clipboard-sync', 'invoke set-history-limit', 'invoke set-file-transfer-window', 'send renderer-ready',
      ],
      refused: 1,
    },
    {
      note: 'first run writes the record, enables auto start, then pushes',
      record: null,
      device: {},
      want: [
        'invoke window-show', 'invoke check-port-occupied', 'invoke get-current-device', 'invoke set-auto-start',
        'send tray-update-self-name', 'invoke set-storage-path', 'invoke set-clipboard-sync', 'invoke set-e2e-enabled',
        'invoke set-allow-insecure-data', 'invoke set-auto-write-received-clipboard', 'invoke set-skip-clipboard-history',
        'invoke set-delete-permanently', 'invoke set-history-limit', 'invoke set-chat-message-limit',
        'invoke set-file-transfer-window', 'send renderer-ready',
      ],
    },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      if (c.record) localStorage.setItem('app-settings', JSON.stringify(c.record))
      const answers = { 'get-current-device': c.device || {} }
      for (const channel of c.fail || []) answers[channel] = new Error(`${channel} failed`)
      const ipc = recordingIpc(answers)
      const scheduled = []
      const clipboard = vi.fn()
      const refused = vi.fn()
      await runStartup({ ipc, startClipboardListener: clipboard, schedule: (fn, ms) => scheduled.push([fn, ms]), onStoragePathRefused: refused })
      expect(ipc.calls.map((x) => `${x.kind} ${x.channel}`)).toEqual(c.want)
      expect(refused).toHaveBeenCalledTimes(c.refused || 0)
      expect(clipboard).toHaveBeenCalledTimes(1)
      expect(Number(localStorage.getItem('last-update-check-time'))).toBeGreaterThan(0)
      expect(scheduled.map(([, ms]) => ms)).toEqual([1000])
      scheduled[0][0]()
      expect(ipc.calls.at(-1)).toEqual({ kind: 'send', channel: 'check-for-updates', args: [{ isSilent: true }] })
      if (!c.record) {
        expect(JSON.parse(localStorage.getItem('app-settings')).deviceName).toBe('My Device')
        expect(ipc.calls.find((x) => x.channel === 'set-auto-start').args).toEqual([true])
      }
    })
  }
  it('the later steps run while the window is being shown, and ready waits for the show', async () => {
    localStorage.setItem('app-settings', JSON.stringify(stored))
    let showWindow
    const ipc = recordingIpc({ 'window-show': () => new Promise((resolve) => (showWindow = resolve)) })
    const started = runStartup({ ipc, schedule: () => {} })
    await vi.waitFor(() => expect(ipc.channels()).toContain('set-file-transfer-window'))
    await settle()
    expect(ipc.channels()).not.toContain('renderer-ready')
    showWindow({ success: true })
    await started
    expect(ipc.channels().at(-1)).toBe('renderer-ready')
  })
})

describe('shell rules', () => {
  it('the tray list: pinned first, then the newest chat, then the name; at most 8', () => {
    const devices = Array.from({ length: 10 }, (_, i) => ({ id: `d${i}`, name: `n${9 - i}`, status: i % 2 ? 'online' : 'offline' }))
    const times = { d3: 500, d4: 900 }
    const items = trayDeviceItems(devices, new Set(['d9', 'd0']), (id) => times[id] || 0, (id) => (id === 'd4' ? 2 : 0))
    expect(items).toHaveLength(8)
    expect(items.map((x) => x.id)).toEqual(['d9', 'd0', 'd4', 'd3', 'd8', 'd7', 'd6', 'd5'])
    expect(items[2]).toEqual({ id: 'd4', name: 'n5', status: 'offline', unreadCount: 2 })
  })
  it('recent transfers: completed and failed only, newest first, at most 8', () => {
    const transfers = [
      { id: 'a', status: 'completed', timestamp: 1 },
      { id: 'b', status: 'transferring', timestamp: 9 },
      { id: 'c', status: 'failed', timestamp: 5, direction: 'receive', deviceName: 'P' },
      ...Array.from({ length: 8 }, (_, i) => ({ id: `x${i}`, status: 'completed', timestamp: 100 + i })),
    ]
    const entries = recentTransferEntries(transfers)
    expect(entries).toHaveLength(8)
    expect(entries[0]).toMatchObject({ id: 'x7', direction: 'send', deviceName: '未知设备' })
    expect(entries.map((e) => e.id)).not.toContain('b')
  })
  it('quit keys, the daily check and base names', () => {
    expect([{ ctrlKey: true, key: 'q' }, { ctrlKey: true, shiftKey: true, key: 'Q' }, { metaKey: true, key: 'q' }, { key: 'q' }, { ctrlKey: true, key: 'w' }].map(isQuitShortcut)).toEqual([true, true, true, false, false])
    const now = 200_000_000
    expect([dailyCheckDue(null, now), dailyCheckDue('garbage', now), dailyCheckDue(String(now - 86_400_000), now), dailyCheckDue(String(now - 1000), now)]).toEqual([true, true, true, false])
    expect([baseName('/home/u/a.txt'), baseName('C:\\x\\b.pdf'), baseName('c.md')]).toEqual(['a.txt', 'b.pdf', 'c.md'])
  })
})

// The real shell component over a recording shell: events arrive as the native side sends them.
async function mountShell({ answers = {}, plugins = [] } = {}) {
  const shell = recordingShell()
  Object.assign(shell.answers, { 'db:kv:get': null, 'get-current-device': {}, ...answers })
  window.__velmarenShell = shell
  const router = createMainRouter()
  const mounted = mount(App, {}, { plugins: [router, ...plugins] })
  await router.isReady()
  await settle()
  const sends = (channel) => shell.sends.filter((s) => s.channel === channel)
  return { shell, router, sends, ...mounted }
}

describe('application shell', () => {
  it('quit requests from an event and the keyboard at once open one dialog; confirming sends confirm-quit', async () => {
    const { shell, sends, unmount } = await mountShell()
    shell.emitNative('confirm-quit-request', null)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Q', ctrlKey: true, shiftKey: true, bubbles: true }))
    shell.emitNative('confirm-quit-request', null)
    await settle()
    expect(document.body.querySelectorAll('.app-confirm__message')).toHaveLength(1)
    expect(document.body.querySelector('.app-confirm__message').textContent).toBe('确定要退出岚舟吗？\n退出后将无法接收其他设备的传输。')
    document.body.querySelector('.app-confirm__confirm').click()
    await settle()
    expect(sends('confirm-quit')).toHaveLength(1)
    await new Promise((resolve) => setTimeout(resolve, 250))
    expect(document.body.querySelectorAll('.app-confirm__message')).toHaveLength(0)
    // The guard is cleared: a later request asks again, and cancelling sends nothing.
    shell.emitNative('confirm-quit-request', null)
    await settle()
    expect(document.body.querySelectorAll('.app-confirm__message')).toHaveLength(1)
    document.body.querySelector('.app-confirm__cancel').click()
    await new Promise((resolve) => setTimeout(resolve, 250))
    expect(sends('confirm-quit')).toHaveLength(1)
    unmount()
  })

  const shares = [
    { paths: ['/home/u/docs/report.pdf'], shows: 'report.pdf' },
    { paths: ['/a.txt', '/b.txt'], shows: '2 个文件' },
    { paths: ['C:\\x\\a.txt', '/b', '/c'], shows: '3 个文件' },
  ]
  for (const s of shares) {
    it(`files from another application: ${s.shows}`, async () => {
      const { shell, unmount } = await mountShell()
      shell.emitNative('on-external-file-share', s.paths)
      await settle()
      expect(document.body.querySelector('.external-share__name').textContent).toBe(s.shows)
      expect(document.body.querySelector('.external-share__caption').textContent).toBe('待处理')
      expect(document.body.querySelector('[data-action="send"]').disabled).toBe(true)
      expect(document.body.querySelector('.external-share__warning').textContent).toBe('暂无在线设备')
      unmount()
    })
  }

  it('a long shared file name is shortened in the middle, whole in its label', async () => {
    const width = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function () {
      return this.classList.contains('middle-truncate') ? 140 : 0
    })
    const { shell, unmount } = await mountShell()
    shell.emitNative('on-external-file-share', ['/home/u/docs/quarterly-report-of-the-north-office.pdf'])
    await settle()
    const name = document.body.querySelector('.external-share__name')
    expect(name.getAttribute('aria-label')).toBe('quarterly-report-of-the-north-office.pdf')
    expect(name.textContent).toBe('quarter…h-office.pdf')
    expect(name.textContent.length).toBeLessThan('quarterly-report-of-the-north-office.pdf'.length)
    width.mockRestore()
    unmount()
  })

  it('a double click on the drag strip toggles maximize through the granted facility only', async () => {
    const { shell, sends, unmount } = await mountShell()
    const strip = document.querySelector('.app-shell__drag')
    strip.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
    strip.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0 }))
    await settle()
    expect(sends('window-drag')).toHaveLength(1)
    expect(shell.facilities.filter((f) => f.facility.startsWith('window:')).map((f) => f.facility)).toEqual(['window:toggle-maximize'])
    unmount()
  })

  it('sending the shared files fills the upload list and goes to the dashboard', async () => {
    fillShellSeams({ boundDevices: [{ id: 'd1', name: 'Phone', status: 'online' }] })
    linkDashboard({ boundDevices: () => shellSeams.boundDevices })
    const { shell, router, unmount } = await mountShell()
    await router.push('/history')
    shell.emitNative('on-external-file-share', ['/a.txt', '/b.txt'])
    await settle()
    const send = document.body.querySelector('[data-action="send"]')
    expect(send.disabled).toBe(false)
    send.click()
    await settle()
    expect(router.currentRoute.value.path).toBe('/')
    expect(router.currentRoute.value.query.action).toBe('upload')
    expect(router.currentRoute.value.query.t).toMatch(/^\d+$/)
    // The dashboard takes the list: its multi-send dialog holds both files, nothing is left.
    await settle(6)
    expect(document.body.querySelector('[data-test="multi-send"] h3').textContent).toContain('2')
    expect(takePendingUploadPaths()).toEqual([])
    shell.emitNative('menu-files-share-selected', { filePaths: ['/s.zip'] })
    await settle(6)
    expect(router.currentRoute.value.query.action).toBe('share')
    // The drawer comes with its first opening and then takes the paths.
    await vi.waitFor(() => expect(shell.invokes.filter((c) => c.channel === 'create-share-link').map((c) => c.args[0])).toEqual(['/s.zip']))
    expect(takePendingSharePaths()).toEqual([])
    unmount()
  })

  // [tray action, path, query members expected (null: no query at all)]
  const trayActions = [
    ['share', '/', ['action', 't']],
    ['favorites', '/', ['action', 't']],
    ['history', '/history', ['t']],
    ['devices', '/devices', null],
    ['settings', '/settings', null],
  ]
  for (const [action, path, members] of trayActions) {
    it(`tray action ${action}`, async () => {
      const { shell, router, unmount } = await mountShell()
      await router.push('/chat?deviceId=x')
      shell.emitNative('tray-action', action)
      // A routed view is loaded on its first visit; the navigation ends once it is.
      await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(path), { timeout: 15000 })
      expect(Object.keys(router.currentRoute.value.query).sort()).toEqual(members ? [...members].sort() : [])
      unmount()
    })
  }

  it('an unknown tray action does nothing; check-update sends a non-silent check', async () => {
    const runUpdateCheck = vi.fn(async () => {})
    registerPageServices({ runUpdateCheck })
    const { shell, router, unmount } = await mountShell()
    await router.push('/chat')
    shell.emitNative('tray-action', 'launch-rockets')
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/chat')
    shell.emitNative('tray-action', 'check-update')
    await settle()
    // The start-up's own silent check may come too on a slow machine (it is due after 1 s).
    expect(runUpdateCheck.mock.calls.filter(([options]) => !options.silent)).toEqual([[{ silent: false }]])
    unmount()
  })

  it('a device name with markup reaches the tray, the menu and the page only as text', async () => {
    const name = '<img src=x onerror="window.__x=1">'
    fillShellSeams({ boundDevices: [{ id: 'd1', name, ip: '192.0.2.9', port: 38888, status: 'online' }] })
    const { shell, sends, host, unmount } = await mountShell()
    expect(sends('tray-update-devices').at(-1).args[0]).toEqual([{ id: 'd1', name, status: 'online', unreadCount: 0 }])
    expect(shell.invokes.filter((i) => i.channel === 'update-bound-devices').at(-1).args[0]).toEqual([{ id: 'd1', name, ip: '192.0.2.9', port: 38888 }])
    shell.emitNative('on-external-file-share', ['/x'])
    await settle()
    expect(document.body.querySelector('img[src="x"]')).toBeNull()
    expect(window.__x).toBeUndefined()
    expect(host.querySelector('[data-path="/devices"]').getAttribute('aria-label')).toBe('设备 · 1 个在线')
    unmount()
  })

  it('badges, the badge count and the recent transfers', async () => {
    const menuSetRecentTransfers = vi.fn()
    registerPageServices({ menuSetRecentTransfers })
    fillShellSeams({ chatUnreadTotal: 120, newTransferCount: 3 })
    const { shell, host, unmount } = await mountShell()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    expect(host.querySelector('[data-badge="/chat"]').textContent).toBe('99+')
    expect(host.querySelector('[data-badge="/history"]').textContent).toBe('3')
    expect(host.querySelector('[data-badge="/devices"]')).toBeNull()
    expect(shell.invokes.filter((i) => i.channel === 'set-badge-count').map((i) => i.args)).toEqual([[123]])
    shellSeams.transfers = [{ id: 'a', status: 'completed', timestamp: 1, name: 'a' }]
    await nextTick()
    shellSeams.transfers.push({ id: 'b', status: 'failed', timestamp: 2, name: 'b' })
    await nextTick()
    shellSeams.transfers.push({ id: 'c', status: 'transferring', timestamp: 3, name: 'c' })
    await nextTick()
    await vi.advanceTimersByTimeAsync(499)
    expect(menuSetRecentTransfers).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(menuSetRecentTransfers).toHaveBeenCalledTimes(1)
    expect(menuSetRecentTransfers.mock.calls[0][0].map((e) => e.id)).toEqual(['b', 'a'])
    shellSeams.chatUnreadTotal = 0
    await nextTick()
    expect(shell.invokes.filter((i) => i.channel === 'set-badge-count').map((i) => i.args)).toEqual([[123], [3]])
    vi.useRealTimers()
    unmount()
  })

  it('a count that grows past 99 renders neither the shell nor its rail again', async () => {
    // Every component update, by component name.
    const updates = new Map()
    const counting = { install: (app) => app.mixin({ updated() { const name = this.$options.name || this.$options.__name; updates.set(name, (updates.get(name) || 0) + 1) } }) }
    fillShellSeams({ newTransferCount: 150 })
    const { host, unmount } = await mountShell({ plugins: [counting] })
    updates.clear()
    for (let n = 151; n < 400; n++) {
      shellSeams.newTransferCount = n
      await nextTick()
    }
    await settle()
    expect(host.querySelector('[data-badge="/history"]').textContent).toBe('99+')
    expect([...updates.keys()].filter((name) => ['App', 'NavRail', 'ElTooltip', 'DraggableDismissBadge'].includes(name))).toEqual([])
    // Below 100 each count still shows.
    shellSeams.newTransferCount = 7
    await settle()
    expect(host.querySelector('[data-badge="/history"]').textContent).toBe('7')
    unmount()
  })

  it('the daily check runs on focus only with automatic updates and after 24 hours', async () => {
    const runUpdateCheck = vi.fn(async () => {})
    registerPageServices({ runUpdateCheck })
    const { unmount } = await mountShell()
    const checks = () => runUpdateCheck.mock.calls.filter(([o]) => o.silent === true).length
    await new Promise((resolve) => setTimeout(resolve, 1100)) // the first check after start
    const before = checks()
    expect(before).toBe(1)
    localStorage.setItem('app-settings', JSON.stringify({ autoUpdate: false }))
    localStorage.setItem('last-update-check-time', '0')
    window.dispatchEvent(new Event('focus'))
    localStorage.setItem('app-settings', JSON.stringify({ autoUpdate: true }))
    localStorage.setItem('last-update-check-time', String(Date.now() - 1000))
    window.dispatchEvent(new Event('focus'))
    expect(checks()).toBe(before)
    localStorage.setItem('last-update-check-time', 'not a number')
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(checks()).toBe(before + 1)
    expect(Number(localStorage.getItem('last-update-check-time'))).toBeGreaterThan(0)
    window.dispatchEvent(new Event('focus'))
    await settle()
    expect(checks()).toBe(before + 1)
    unmount()
  })
})
