import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { currentLanguage } from '../src/i18n/language.js'
import AboutView from '../src/views/about/AboutView.vue'
import { versionFrom, versionLine } from '../src/views/about/aboutInfo.js'
import { resetNotificationIds, showAppNotification } from '../src/services/notifications.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingIpc, recordingShell } from './recording.js'
import '../src/bridge/install.js'
import App from '../src/pages/main/App.vue'
import { createMainRouter } from '../src/pages/main/router.js'
import { resetShellSeams } from '../src/pages/main/shell/seams.js'

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  resetNotificationIds()
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  vi.restoreAllMocks()
  document.documentElement.classList.remove('dark')
  window.Notification = undefined
})

describe('the about window', () => {
  it('version lines: the reply, a build date, a failed request', () => {
    const t = (x) => x
    expect(versionLine(t, ...Object.values(versionFrom({ version: '1.0.18', buildDate: '' })))).toBe('版本 1.0.18')
    expect(versionLine(t, ...Object.values(versionFrom({ version: '2.1', buildDate: '20261201' })))).toBe('版本 2.1 (Build 20261201)')
    expect(versionLine(t, ...Object.values(versionFrom(null)))).toBe('版本 1.0.0')
  })

  it('shows the version, takes its theme from the posted message, drags, and closes on Escape', async () => {
    const ipc = recordingIpc({ 'get-app-version': { version: '1.0.18', buildDate: '' } })
    const view = mount(AboutView, { ipc })
    await settle()
    expect(view.host.querySelector('[data-about-version]').textContent).toBe('版本 1.0.18')
    expect(view.host.querySelector('img').getAttribute('alt')).toBe('岚舟')
    expect(document.documentElement.lang).toBe('zh-CN')
    window.dispatchEvent(new MessageEvent('message', { data: { type: 'init-about', theme: 'dark' } }))
    await settle()
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    expect(view.host.querySelector('.about').classList.contains('about--dark')).toBe(true)
    view.host.querySelector('.about__name').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
    // This build has no product site: no dead links.
    expect(view.host.querySelectorAll('a').length).toBe(0)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(ipc.calls.map((c) => `${c.kind} ${c.channel}${c.args.length ? ' ' + JSON.stringify(c.args) : ''}`)).toEqual([
      'invoke get-app-version',
      'invoke window-show',
      'send window-drag',
      'send window-close',
    ])
  })

  it('with a product site, its links open the site and its pages', async () => {
    vi.resetModules()
    vi.stubEnv('VITE_VELMAREN_DOC_SITE', 'https://velmaren.example')
    try {
      const { default: SiteAboutView } = await import('../src/views/about/AboutView.vue')
      const ipc = recordingIpc({ 'get-app-version': { version: '1.0.18', buildDate: '' } })
      const view = mount(SiteAboutView, { ipc })
      await settle()
      const links = [...view.host.querySelectorAll('a')]
      expect(links.map((a) => a.textContent)).toEqual(['官方网站', '用户协议', '隐私政策'])
      links[1].dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }))
      for (const a of links) a.click()
      expect(ipc.calls.filter((c) => c.kind === 'send').map((c) => `${c.channel} ${JSON.stringify(c.args)}`)).toEqual([
        'open-external ["https://velmaren.example"]',
        'open-local-doc ["agreement"]',
        'open-local-doc ["privacy"]',
      ])
    } finally {
      vi.unstubAllEnvs()
    }
  })
})

describe('web notifications beside the banner', () => {
  // The page's permission -> whether a web notification is raised (the banner always goes).
  const cases = [
    { permission: 'granted', answer: null, raised: 1 },
    { permission: 'default', answer: 'granted', raised: 1 },
    { permission: 'default', answer: 'denied', raised: 0 },
    { permission: 'denied', answer: null, raised: 0 },
  ]
  for (const c of cases) {
    it(`permission ${c.permission}${c.answer ? ' then ' + c.answer : ''}`, async () => {
      const raised = []
      window.Notification = class {
        static permission = c.permission
        static requestPermission = vi.fn(async () => c.answer)
        constructor(title, options) {
          raised.push([title, options])
        }
      }
      const ipc = recordingIpc({ 'show-notification': new Error('no notification server') })
      showAppNotification('T', 'B', undefined, { ipc })
      await settle()
      expect(ipc.calls.map((x) => [x.channel, ...x.args])).toEqual([['show-notification', 'T', 'B']])
      expect(raised).toEqual(c.raised ? [['T', { body: 'B', silent: true }]] : [])
    })
  }
})

describe('a click on the banner', () => {
  it('runs the click action of that notification once, in the page that raised it', async () => {
    const ipc = recordingIpc()
    const ran = []
    showAppNotification('A', 'first', () => ran.push('first'), { ipc })
    showAppNotification('B', 'no action', undefined, { ipc })
    showAppNotification('C', 'second', () => ran.push('second'), { ipc })
    await settle()
    expect(ipc.calls.map((x) => x.args)).toEqual([['A', 'first', 1], ['B', 'no action'], ['C', 'second', 2]])
    // One subscription however many notifications.
    expect((ipc.listeners.get('notification-action') || []).length).toBe(1)
    for (const id of [2, 2, 7, 1]) ipc.emit('notification-action', { id })
    expect(ran).toEqual(['second', 'first'])
  })
})

describe('the about window from the rail', () => {
  it('the rail menu\'s about entry asks for the about window in the current theme', async () => {
    resetShellSeams()
    const shell = recordingShell()
    Object.assign(shell.answers, { 'db:kv:get': null, 'get-current-device': {} })
    window.__velmarenShell = shell
    const router = createMainRouter()
    const view = mount(App, {}, { plugins: [router] })
    await router.isReady()
    await settle()
    view.host.querySelector('[data-action="menu"]').click()
    await settle()
    document.querySelector('[data-action="about"]').click()
    await settle()
    expect(shell.invokes.filter((c) => c.channel === 'show-about-dialog')).toEqual([{ channel: 'show-about-dialog', args: [{ theme: 'light' }] }])
    delete window.__velmarenShell
  })
})
