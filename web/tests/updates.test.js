import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import UpdateNotification from '../src/components/UpdateNotification.vue'
import { compareVersions, createUpdateService, updaterLanguageCode, updaterPlatform, updaterTarget } from '../src/services/updateService.js'
import { buildMenuModel, createMenuService, shortenName, transferKind } from '../src/services/menuService.js'
import { mount, settle } from './mount.js'

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

describe('version order', () => {
  const cases = [
    ['1.2.10', '1.2.9', 1],
    ['v1.2.0', '1.2', 0],
    ['V2', 'v1.9.9', 1],
    ['1.0.0', '1.0.1', -1],
    ['1.x.3', '1.0.3', 0],
    ['1.0.1', '', 1],
    ['', '', 0],
  ]
  for (const [a, b, want] of cases) it(`${a} vs ${b}`, () => expect(compareVersions(a, b)).toBe(want))
})

describe('updater target', () => {
  const platforms = [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac-qelt'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows-qelt'],
    ['Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2 Chrome/102', 'linux-qelt'],
  ]
  for (const [agent, want] of platforms) it(want, () => expect(updaterPlatform(agent)).toBe(want))

  // [stored language, preferred language of the web view, code]
  const languages = [
    ['zh-CN', 'en-US', 'zh-Hans'],
    ['zh', 'en', 'zh-Hans'],
    ['zh-TW', 'en', 'zh-Hant'],
    ['zh-HK', 'en', 'zh-Hant'],
    ['en', 'zh-CN', 'en'],
    ['fr', 'zh-CN', 'en'],
    ['system', 'zh-TW', 'zh-Hant'],
    ['system', 'zh-Hant-HK', 'zh-Hant'],
    ['system', 'zh-CN', 'zh-Hans'],
    ['system', 'de-DE', 'en'],
    [undefined, 'zh', 'zh-Hans'],
  ]
  for (const [stored, preferred, want] of languages) {
    it(`${stored} / ${preferred} -> ${want}`, () => expect(updaterLanguageCode(stored, preferred)).toBe(want))
  }

  it('the whole target from the stored record, and an unreadable record counts as system', () => {
    const linux = 'Mozilla/5.0 (X11; Linux x86_64)'
    localStorage.setItem('app-settings', JSON.stringify({ language: 'zh-TW' }))
    expect(updaterTarget({ userAgent: linux, preferred: 'en' })).toBe('linux-qelt&lang=zh-Hant')
    localStorage.setItem('app-settings', '{broken')
    expect(updaterTarget({ userAgent: linux, preferred: 'zh-CN' })).toBe('linux-qelt&lang=zh-Hans')
    localStorage.removeItem('app-settings')
    expect(updaterTarget({ userAgent: linux, preferred: 'en-GB' })).toBe('linux-qelt&lang=en')
  })
})

// A stand-in for the shell's updater facilities: answers by name, and the download's progress
// events delivered through the subscription the service makes.
function fakeUpdater({ check = null, download = [], downloadError = null, installError = null } = {}) {
  const calls = []
  const raised = []
  let progress = null
  const service = createUpdateService({
    target: () => 'linux-qelt&lang=en',
    raise: (payload) => raised.push(payload),
    subscribe: async (event, handler) => {
      expect(event).toBe('updater-download-progress')
      progress = handler
      return () => (progress = null)
    },
    call: async (facility, args) => {
      calls.push([facility, args])
      if (facility === 'updater:check') {
        if (check instanceof Error) throw check
        return check
      }
      if (facility === 'updater:download') {
        for (const event of download) progress && progress(event)
        if (downloadError) throw downloadError
        return { version: check && check.version }
      }
      if (facility === 'updater:install' && installError) throw installError
      return null
    },
  })
  return { service, calls, raised, subscribed: () => progress !== null }
}

describe('update service', () => {
  it('an offered release is raised as available and returned', async () => {
    const u = fakeUpdater({ check: { version: '2.0.0', notes: 'Faster' } })
    expect(await u.service.checkForUpdate({ silent: true })).toEqual({ hasUpdate: true, version: '2.0.0' })
    expect(u.calls).toEqual([['updater:check', { target: 'linux-qelt&lang=en' }]])
    expect(u.raised).toEqual([
      { status: 'checking', isSilent: true },
      { status: 'available', version: '2.0.0', notes: 'Faster', isSilent: true },
    ])
  })

  const outcomes = [
    { note: 'nothing offered (the empty endpoint)', check: null, last: { status: 'not-available', isSilent: false } },
    { note: 'a failed check', check: new Error('update check failed: bad signature'), last: { status: 'error', message: 'update check failed: bad signature', isSilent: false } },
  ]
  for (const o of outcomes) {
    it(o.note, async () => {
      const u = fakeUpdater({ check: o.check })
      expect(await u.service.checkForUpdate()).toEqual({ hasUpdate: false })
      expect(u.raised.at(-1)).toEqual(o.last)
    })
  }

  it('download before any check is an error and asks nothing', async () => {
    const u = fakeUpdater()
    await u.service.downloadUpdate()
    expect(u.raised).toEqual([{ status: 'error', message: 'No update available to download.' }])
    expect(u.calls).toEqual([])
  })

  // The percentages raised for a sequence of progress events.
  const downloads = [
    {
      note: 'announced length',
      events: [
        { event: 'started', contentLength: 1000 },
        { event: 'progress', chunkLength: 250, contentLength: 1000 },
        { event: 'progress', chunkLength: 745, contentLength: 1000 },
        { event: 'progress', chunkLength: 5, contentLength: 1000 },
        { event: 'finished' },
      ],
      percents: [0, 0, 25, 99, 99],
    },
    {
      note: 'no length stays at 0 until downloaded',
      events: [{ event: 'started', contentLength: 0 }, { event: 'progress', chunkLength: 500, contentLength: -1 }, { event: 'finished' }],
      percents: [0, 0, 0],
    },
    {
      note: 'a length announced late replaces the total',
      events: [{ event: 'started' }, { event: 'progress', chunkLength: 100, contentLength: 400 }, { event: 'finished' }],
      percents: [0, 0, 25],
    },
  ]
  for (const d of downloads) {
    it(d.note, async () => {
      const u = fakeUpdater({ check: { version: '2.0.0' }, download: d.events })
      await u.service.checkForUpdate()
      u.raised.length = 0
      await u.service.downloadUpdate()
      expect(u.raised.filter((r) => r.status === 'downloading').map((r) => r.percent)).toEqual(d.percents)
      expect(u.raised.at(-1)).toEqual({ status: 'downloaded', version: '2.0.0' })
      expect(u.raised.filter((r) => r.status === 'downloaded')).toHaveLength(1)
      expect(u.subscribed()).toBe(false)
    })
  }

  it('a failed download and a refused install are raised as errors', async () => {
    const u = fakeUpdater({ check: { version: '2.0.0' }, downloadError: 'update download failed: HTTP status 404', installError: 'signature check failed' })
    await u.service.checkForUpdate()
    await u.service.downloadUpdate()
    expect(u.raised.at(-1)).toEqual({ status: 'error', message: 'update download failed: HTTP status 404' })
    await u.service.installUpdate()
    expect(u.calls.at(-1)).toEqual(['updater:install', {}])
    expect(u.raised.at(-1)).toEqual({ status: 'error', message: 'signature check failed' })
  })
})

describe('update card', () => {
  const raise = (payload) => window.__triggerCompatEvent('updater-status', payload)
  const card = () => document.body.querySelector('.update-card')
  const title = () => card() && card().querySelector('.update-card__title').textContent

  // [events in order, skipped version, what the card shows: status and title, or null]
  const cases = [
    { note: 'a silent check that finds nothing shows nothing', events: [{ status: 'checking', isSilent: true }, { status: 'not-available', isSilent: true }], want: null },
    { note: 'a silent error shows nothing', events: [{ status: 'error', isSilent: true, message: 'x' }], want: null },
    { note: 'a skipped version written with a v shows nothing', skipped: 'v2.0.0', events: [{ status: 'available', version: '2.0.0', isSilent: true }], want: null },
    { note: 'a newer version than the skipped one offers to skip', skipped: '1.9', events: [{ status: 'available', version: '2.0.0', isSilent: true }], want: ['available', '发现新版本', ['skip', 'download']] },
    { note: 'a non-silent offer says later', events: [{ status: 'available', version: '2.0.0', notes: 'n' }], want: ['available', '发现新版本', ['later', 'download']] },
    { note: 'downloading shows its percentage', events: [{ status: 'downloading', percent: '41.6' }], want: ['downloading', '正在下载更新', []] },
    { note: 'downloaded offers the restart', events: [{ status: 'downloaded', version: '2.0.0' }], want: ['downloaded', '下载完成', ['restart-later', 'restart']] },
    { note: 'an error while downloading is a download error', events: [{ status: 'downloading', percent: 10 }, { status: 'error', message: 'bad signature' }], want: ['error', '下载更新失败', ['close']] },
    { note: 'an error of a check', events: [{ status: 'error', message: 'offline' }], want: ['error', '检查更新失败', ['close']] },
    { note: 'not silent, nothing found', events: [{ status: 'not-available' }], want: ['not-available', '已是最新版本', []] },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      if (c.skipped) localStorage.setItem('skipped-version', c.skipped)
      const { unmount } = mount(UpdateNotification)
      for (const e of c.events) raise(e)
      await settle()
      if (!c.want) {
        expect(card()).toBeNull()
      } else {
        expect(card().dataset.status).toBe(c.want[0])
        expect(title()).toBe(c.want[1])
        expect([...card().querySelectorAll('[data-action]')].map((b) => b.dataset.action)).toEqual(c.want[2])
      }
      unmount()
    })
  }

  it('the percentage, the buttons and the 3 s hide', async () => {
    vi.useFakeTimers()
    const sent = vi.spyOn(window.electron.ipcRenderer, 'send').mockImplementation(() => {})
    const { unmount } = mount(UpdateNotification)
    raise({ status: 'downloading', percent: 41.6 })
    await vi.advanceTimersByTimeAsync(0)
    expect(card().querySelector('.update-card__detail').textContent).toBe('42%')
    raise({ status: 'downloading' })
    await vi.advanceTimersByTimeAsync(0)
    expect(card().querySelector('.update-card__detail').textContent).toBe('42%')
    raise({ status: 'downloaded', version: '2.0.0' })
    await vi.advanceTimersByTimeAsync(0)
    expect(card().querySelector('.update-card__detail').textContent).toBe('v2.0.0，重启后安装')
    card().querySelector('[data-action="restart"]').click()
    expect(sent).toHaveBeenCalledWith('install-update')
    raise({ status: 'available', version: '3.0.0', isSilent: true })
    await vi.advanceTimersByTimeAsync(0)
    card().querySelector('[data-action="download"]').click()
    expect(sent).toHaveBeenCalledWith('download-update')
    raise({ status: 'available', version: '3.0.0', isSilent: true })
    await vi.advanceTimersByTimeAsync(0)
    card().querySelector('[data-action="skip"]').click()
    expect(localStorage.getItem('skipped-version')).toBe('3.0.0')
    raise({ status: 'not-available' })
    // Under fake timers the leave transition never gets its frame: leaving counts as hidden.
    const shown = () => !!card() && !card().classList.contains('update-card-leave-active')
    await vi.advanceTimersByTimeAsync(2900)
    expect(shown()).toBe(true)
    await vi.advanceTimersByTimeAsync(200)
    expect(shown()).toBe(false)
    unmount()
  })

  it('while it shows, the card lifts the transfer cards\' stack above the room it takes', async () => {
    const room = () => document.documentElement.style.getPropertyValue('--update-card-space')
    const { unmount } = mount(UpdateNotification)
    raise({ status: 'available', version: '2.0.0' })
    await settle()
    Object.defineProperty(card(), 'offsetHeight', { configurable: true, value: 150 })
    raise({ status: 'downloading', percent: 5 })
    await settle()
    expect(room()).toBe('154px')
    unmount()
    expect(room()).toBe('')
  })

  it('with automatic updates a silent offer downloads at once', async () => {
    localStorage.setItem('app-settings', JSON.stringify({ autoUpdate: true }))
    const sent = vi.spyOn(window.electron.ipcRenderer, 'send').mockImplementation(() => {})
    const { unmount } = mount(UpdateNotification)
    raise({ status: 'available', version: '2.0.0', isSilent: true })
    await settle()
    expect(sent).toHaveBeenCalledWith('download-update')
    expect(card().dataset.status).toBe('downloading')
    unmount()
  })

  it('English texts', async () => {
    currentLanguage.value = 'en'
    const { unmount } = mount(UpdateNotification)
    raise({ status: 'downloaded', version: '2.0.0' })
    await settle()
    expect(title()).toBe('Download Complete')
    expect(card().querySelector('.update-card__detail').textContent).toBe('v2.0.0, installed after restart')
    unmount()
  })
})

describe('name shortening', () => {
  const cases = [
    { name: 'short.txt', want: 'short.txt' },
    { name: 'x'.repeat(28), want: 'x'.repeat(28) },
    // An "extension" longer than 10 characters is part of the base.
    { name: 'n'.repeat(40) + '.averyverylongext', want: 'n'.repeat(14) + '…' + 'ryverylongext' },
    { name: 'k'.repeat(30) + '.abcdefghi', want: 'k'.repeat(9) + '…' + 'k'.repeat(8) + '.abcdefghi' },
    { name: '.' + 'h'.repeat(30), want: '.' + 'h'.repeat(13) + '…' + 'h'.repeat(13) },
  ]
  it('a 50-character name with a five-character extension keeps 11 + … + 11 + the extension', () => {
    const base = 'ABCDEFGHIJK' + 'x'.repeat(23) + 'LMNOPQRSTUV'
    const name = base + '.docx'
    expect(name).toHaveLength(50)
    const short = shortenName(name)
    expect(short).toBe('ABCDEFGHIJK…LMNOPQRSTUV.docx')
    expect(short).toHaveLength(28)
  })
  for (const c of cases) it(c.name.slice(0, 20), () => expect(shortenName(c.name)).toBe(c.want))
  it('kinds of recent transfers', () => {
    expect([
      transferKind({ type: 'text', content: ' HTTPS://a.b' }),
      transferKind({ type: 'text', content: 'hello' }),
      transferKind({ type: 'file', mimeType: 'image/png' }),
      transferKind({ type: 'file', mimeType: 'application/pdf' }),
    ]).toEqual(['link', 'text', 'image', 'file'])
  })
})

describe('application menu model', () => {
  const find = (items, label) => items.find((i) => i.label === label)
  const actions = () => ({ raise: vi.fn(), invoke: vi.fn(), chooseFiles: vi.fn(), writeText: vi.fn(), copyTransfer: vi.fn(), toggleShare: vi.fn(), pasteAndMatchStyle: vi.fn(), openUrl: vi.fn() })

  it('without devices or transfers: disabled placeholders and the bind entry', () => {
    const menus = buildMenuModel({ boundDevices: [] }, actions())
    expect(menus.map((m) => m.label)).toEqual(['文件', '编辑', '查看', '历史', '设备', '窗口', '帮助'])
    const devices = find(find(menus, '设备').submenu, '已绑定设备').submenu
    expect(devices.map((i) => i.label || i.type)).toEqual(['暂无已绑定设备', 'separator', '去绑定设备'])
    expect(devices[0].enabled).toBe(false)
    expect(find(find(menus, '文件').submenu, '选择文件传输…').enabled).toBe(false)
    expect(find(find(menus, '历史').submenu, '传输历史').submenu).toEqual([{ label: '暂无传输记录', enabled: false }])
    // No site and no feedback page in this build: those entries are left out, not shown dead.
    expect(find(menus, '帮助').submenu.map((i) => i.label || i.type)).toEqual(['关于岚舟', '检查更新…'])
  })

  it('devices, transfers and shares become their submenus; navigations carry t', () => {
    const a = actions()
    const menus = buildMenuModel(
      {
        boundDevices: [{ id: 'd1', name: '<img src=x onerror="window.__x=1">', status: 'online' }],
        recentTransfers: [{ id: 'tr1', name: 'photo.png', direction: 'receive', type: 'file', mimeType: 'image/png', filePath: '/p/photo.png' }],
        shares: [{ shareId: 's1', fileName: 'a.zip', url: '', active: true }],
        ip: '192.0.2.7',
      },
      a,
    )
    expect(find(find(menus, '文件').submenu, '选择文件传输…').enabled).toBe(true)
    const bound = find(find(menus, '设备').submenu, '已绑定设备').submenu
    expect(bound[0].label).toBe('<img src=x onerror="window.__x=1">')
    bound[0].action()
    expect(a.raise).toHaveBeenCalledWith('menu-navigate', { path: '/chat', query: { deviceId: 'd1', t: expect.stringMatching(/^\d+$/) } })
    const transfer = find(find(menus, '历史').submenu, '传输历史').submenu[0]
    expect(transfer.label).toBe('↓  photo.png')
    expect(transfer.submenu.map((i) => i.label || i.type)).toEqual(['在文件夹中显示', '复制图片', 'separator', '查看详情'])
    const share = find(find(menus, '历史').submenu, '分享历史').submenu[0]
    expect(share.submenu.map((i) => i.label || i.type)).toEqual(['复制分享链接', '暂停分享', 'separator', '查看全部分享'])
    share.submenu[0].action()
    expect(a.writeText).toHaveBeenCalledWith('http://192.0.2.7:38888/s/s1')
  })

  it('only the main window builds it, and off macOS it is never installed', () => {
    const install = vi.fn()
    const linux = createMenuService({ label: () => 'main', userAgent: () => 'X11; Linux', install })
    expect(linux.rebuild()).not.toBeNull()
    expect(install).not.toHaveBeenCalled()
    const other = createMenuService({ label: () => 'about', install })
    expect(other.rebuild()).toBeNull()
    const mac = createMenuService({ label: () => 'main', userAgent: () => 'Macintosh', install })
    mac.rebuild()
    expect(install).toHaveBeenCalledTimes(1)
    expect(install.mock.calls[0][0][0].label).toBe('岚舟')
  })
})
