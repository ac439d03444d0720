import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSettingsController, NAME_EVENT, SETTLE_MS } from '../src/views/settings/settingsController.js'
import {
  CHAT_LIMITS,
  DISCOVERY_INTERVALS,
  HISTORY_LIMITS,
  TABS,
  initialTab,
  intervalLabel,
  largestConversation,
  parseInterval,
  parseNetworkSwitch,
  stopIndex,
} from '../src/views/settings/settingsRules.js'
import { firstRunRecord } from '../src/settings/appSettings.js'
import { settingsStore } from '../src/settings/settingsStore.js'
import { recordingIpc } from './recording.js'

const toast = { error: vi.fn(), success: vi.fn() }
beforeEach(() => {
  localStorage.clear()
  settingsStore().reload()
  toast.error.mockClear()
  toast.success.mockClear()
  for (const level of ['log', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => vi.useRealTimers())

const DEVICE = { name: 'Desk', defaultName: 'Desk-Default', platform: 'Linux', type: 'computer' }

function fixture({ answers = {}, record, reloadTransfers = vi.fn(), reloadChat = vi.fn(), language } = {}) {
  if (record !== undefined) localStorage.setItem('app-settings', typeof record === 'string' ? record : JSON.stringify(record))
  settingsStore().reload()
  const ipc = recordingIpc({ 'get-current-device': DEVICE, 'get-app-version': { version: '1.0.18', buildDate: '' }, 'get-auto-start': false, 'db:kv:get': null, ...answers })
  const lang = language || { current: () => 'en', set: vi.fn() }
  const ctl = createSettingsController({ ipc, toast, language: lang, reloadTransfers, reloadChat })
  return { ipc, ctl, lang, reloadTransfers, reloadChat }
}

async function opened(options) {
  vi.useFakeTimers()
  const f = fixture(options)
  const done = f.ctl.open()
  await vi.advanceTimersByTimeAsync(SETTLE_MS)
  await done
  vi.useRealTimers()
  f.ipc.calls.length = 0
  return f
}

const stored = () => JSON.parse(localStorage.getItem('app-settings'))
const invoked = (ipc) => ipc.calls.filter((c) => c.kind === 'invoke').map((c) => [c.channel, ...c.args])

describe('tables', () => {
  it('seven tabs in order; a query opens one of six on first creation', () => {
    expect(TABS.map((t) => t.id)).toEqual(['general', 'network', 'files', 'notification', 'security', 'clipboard', 'about'])
    const cases = [
      ['files', 'files'],
      ['about', 'about'],
      ['network', 'general'],
      ['nonsense', 'general'],
      [undefined, 'general'],
    ]
    for (const [query, want] of cases) expect(initialTab(query)).toBe(want)
  })

  it('interval labels and stored intervals', () => {
    const labels = [
      [10, '10 秒'],
      [30, '30 秒'],
      [60, '1 分钟'],
      [120, '2 分钟'],
    ]
    for (const [s, want] of labels) expect(intervalLabel(s)).toBe(want)
    const parsed = [
      ['60', 60],
      ['10', 10],
      ['45', 45],
      ['abc', 30],
      ['', 30],
      [null, 30],
      ['60s', 30],
    ]
    for (const [text, want] of parsed) expect(parseInterval(text)).toBe(want)
    // A stored 45 shows the slider at 30 s.
    expect(DISCOVERY_INTERVALS[stopIndex(DISCOVERY_INTERVALS, 45, 30)]).toBe(30)
  })

  it('slider positions of stored limits', () => {
    const cases = [
      [HISTORY_LIMITS, 750, 1000, 1000],
      [HISTORY_LIMITS, 8000, 1000, 8000],
      [CHAT_LIMITS, 300, 500, 300],
      [CHAT_LIMITS, 8000, 500, 500],
    ]
    for (const [list, value, fallback, shown] of cases) expect(list[stopIndex(list, value, fallback)]).toBe(shown)
  })

  it('network switches (auto discovery, IP updates): on only for "true", the default on when empty', () => {
    const cases = [
      ['true', true],
      ['false', false],
      ['', true],
      [null, true],
      [undefined, true],
      ['yes', false],
      ['1', false],
      ['TRUE', false],
    ]
    for (const [text, on] of cases) expect(parseNetworkSwitch(text)).toBe(on)
  })

  it('the largest conversation of "db:chat:getAll"', () => {
    expect(largestConversation({ a: [1, 2], b: [1, 2, 3] })).toBe(3)
    expect(largestConversation({})).toBe(0)
    expect(largestConversation(null)).toBe(0)
  })
})

describe('opening', () => {
  it('pushes and reads in order; the network values are pushed as loaded', async () => {
    vi.useFakeTimers()
    const { ipc, ctl } = fixture({
      record: firstRunRecord({ name: 'Desk' }),
      answers: { 'db:kv:get': (key) => ({ 'set-auto-discovery': 'false', 'set-discovery-interval': '60', 'set-e2e-personal-key': 'k' })[key] ?? null },
    })
    const done = ctl.open()
    await vi.advanceTimersByTimeAsync(SETTLE_MS - 1)
    expect(ctl.state.loading).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(ctl.state.loading).toBe(false)
    expect(invoked(ipc)).toEqual([
      ['get-current-device'],
      ['get-app-version'],
      ['set-notification-sound', true],
      ['set-notification-details', 'all'],
      ['set-show-unread-badge', true],
      ['ensure-directory', '~/Documents/VelMaren'],
      ['get-auto-start'],
      ['set-stealth-mode', false],
      ['set-prevent-sleep', false],
      ['set-delete-permanently', false],
      ['set-history-limit', 1000],
      ['db:kv:get', 'set-auto-discovery'],
      ['db:kv:get', 'set-discovery-interval'],
      ['db:kv:get', 'set-auto-update-device-ip'],
      ['db:kv:get', 'set-e2e-personal-key'],
      ['set-auto-discovery', false],
      ['set-discovery-interval', '60'],
      ['set-auto-update-device-ip', true],
    ])
    expect(ctl.state.values.autoStart).toBe(false)
    expect(ctl.state.version).toEqual({ version: '1.0.18', buildDate: '20260907' })
    expect(ctl.state.personalKey).toEqual({ saved: 'k', field: 'k' })
  })

  it('without a record writes a first one with the current name and language', async () => {
    await opened()
    expect(stored()).toMatchObject({ deviceName: 'Desk', language: 'en', httpPort: 38888, storagePath: '~/Documents/VelMaren' })
    expect('useInternalBrowser' in stored()).toBe(false)
  })

  it('an unreadable record is logged and only the storage folder gets its default', async () => {
    const { ctl } = await opened({ record: '{broken' })
    expect(console.error).toHaveBeenCalledWith('[Settings] Failed to load settings:', expect.anything())
    expect(ctl.state.values.storagePath).toBe('~/Documents/VelMaren')
  })

  it('changes during loading are not pushed', async () => {
    const { ipc, ctl } = fixture()
    const done = ctl.open()
    await ctl.setPushedFirst('stealthMode', true)
    expect(ipc.channels().filter((c) => c === 'set-stealth-mode')).toEqual([])
    ctl.state.loading = false
    await done.catch(() => {})
  })
})

describe('save', () => {
  it('writes only the member changed (and its port), keeps every other member, and pushes the path and limits', async () => {
    const before = { ...firstRunRecord({ name: 'Desk' }), autoStart: false, skipShortcutPrompt: true, historyLimit: 750, e2ePersonalKey: 'old' }
    const { ipc, ctl } = await opened({ record: before })
    await ctl.setAutoUpdate(true)
    expect(stored()).toEqual({ ...before, autoUpdate: true, httpPort: 38888 })
    expect(ipc.calls.map((c) => [c.kind, c.channel])).toEqual([
      ['send', 'tray-update-self-name'],
      ['invoke', 'set-storage-path'],
      ['invoke', 'set-history-limit'],
      ['invoke', 'set-chat-message-limit'],
    ])
  })

  // Each switch: the member, its channel, whether the native side is asked first, and what a
  // refusal leaves.
  const switches = [
    { member: 'autoStart', channel: 'set-auto-start', method: 'setPushedFirst', from: false, to: true, failKeeps: true, toastText: '设置开机启动失败' },
    { member: 'stealthMode', channel: 'set-stealth-mode', method: 'setPushedFirst', from: false, to: true, failKeeps: false, toastText: '设置隐身模式失败' },
    { member: 'preventSleep', channel: 'set-prevent-sleep', method: 'setPushedFirst', from: false, to: true, failKeeps: false, toastText: '设置防止休眠失败' },
    { member: 'deletePermanently', channel: 'set-delete-permanently', method: 'setPushedFirst', from: false, to: true, failKeeps: false, toastText: '设置删除方式失败' },
    { member: 'clipboardFileSync', channel: 'set-clipboard-file-sync', method: 'setClipboardSwitch', from: false, to: true, failKeeps: false, toastText: '设置文件同步失败' },
    { member: 'autoWriteReceivedToClipboard', channel: 'set-auto-write-received-clipboard', method: 'setClipboardSwitch', from: false, to: true, failKeeps: false, toastText: '设置失败' },
  ]
  for (const sw of switches) {
    it(`${sw.member}: pushed, then saved; a refusal ${sw.failKeeps ? 'keeps' : 'returns'} the switch`, async () => {
      const ok = await opened({ record: firstRunRecord({ name: 'Desk' }) })
      await ok.ctl[sw.method](sw.member, sw.to)
      expect(ok.ipc.calls[0]).toMatchObject({ channel: sw.channel, args: [sw.to] })
      expect(stored()[sw.member]).toBe(sw.to)

      localStorage.clear()
      const bad = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { [sw.channel]: new Error('refused') } })
      const before = stored()[sw.member]
      await bad.ctl[sw.method](sw.member, sw.to)
      expect(toast.error).toHaveBeenCalledWith(sw.toastText)
      expect(bad.ctl.state.values[sw.member]).toBe(sw.failKeeps ? sw.to : sw.from)
      // Nothing is saved after a refusal.
      expect(stored()[sw.member]).toBe(before)
    })
  }

  // The keep-awake setter answers a failure reply when the idle inhibitor could not be taken.
  it('preventSleep: a failure reply is a refusal like a rejected call', async () => {
    const bad = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { 'set-prevent-sleep': { success: false, error: 'no logind on the bus' } } })
    const before = stored().preventSleep
    await bad.ctl.setPushedFirst('preventSleep', true)
    expect(toast.error).toHaveBeenCalledWith('设置防止休眠失败')
    expect(bad.ctl.state.values.preventSleep).toBe(false)
    expect(stored().preventSleep).toBe(before)
  })

  it('sound, details and badge are saved first, then pushed', async () => {
    const { ipc, ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }) })
    await ctl.setSavedFirst('notificationDetails', 'sender')
    expect(ipc.channels().at(-1)).toBe('set-notification-details')
    expect(stored().notificationDetails).toBe('sender')
  })
})

describe('device name', () => {
  it('an emptied name restores the default and saves it once', async () => {
    const { ipc, ctl } = await opened({ record: { ...firstRunRecord({ name: 'Desk' }), deviceName: 'Mine' } })
    const heard = []
    window.addEventListener(NAME_EVENT, (e) => heard.push(e.detail), { once: true })
    expect(await ctl.commitName('   ')).toBe(true)
    expect(await ctl.commitName('')).toBe(false)
    expect(stored().deviceName).toBe('Desk-Default')
    expect(ipc.calls.filter((c) => c.channel === 'tray-update-self-name').map((c) => c.args[0])).toEqual(['Desk-Default'])
    expect(heard).toEqual(['Desk-Default'])
    expect(toast.success).toHaveBeenCalledTimes(1)
  })
})

describe('limits', () => {
  // Each case: the limit, the stored count, whether the page asks, what is saved at the end.
  const history = [
    { name: 'raising', from: 1000, to: 2000, count: 1500, asks: false, saved: 2000 },
    { name: 'lowering above the count', from: 1000, to: 500, count: 400, asks: false, saved: 500 },
    { name: 'lowering below the count, confirmed', from: 1000, to: 300, count: 400, asks: true, answer: 'confirm', saved: 300, reload: true },
    { name: 'lowering below the count, cancelled', from: 1000, to: 300, count: 400, asks: true, answer: 'cancel', saved: 1000 },
    { name: 'a failed count applies', from: 1000, to: 100, count: new Error('db'), asks: false, saved: 100 },
  ]
  for (const c of history) {
    it(`history: ${c.name}`, async () => {
      const count = c.count instanceof Error ? c.count : Array.from({ length: c.count }, (_, i) => ({ id: i }))
      const f = await opened({ record: { ...firstRunRecord({ name: 'Desk' }), historyLimit: c.from }, answers: { 'db:transfers:getAll': count } })
      await f.ctl.changeHistoryLimit(c.to)
      expect(!!f.ctl.state.dialogs.history).toBe(c.asks)
      if (c.asks) expect(f.ctl.state.dialogs.history).toEqual({ count: c.count, limit: c.to })
      if (c.answer === 'confirm') await f.ctl.confirmHistoryLimit()
      if (c.answer === 'cancel') f.ctl.cancelLimit('history')
      expect(f.ctl.state.values.historyLimit).toBe(c.saved)
      expect(stored().historyLimit).toBe(c.saved)
      expect(f.reloadTransfers).toHaveBeenCalledTimes(c.reload ? 1 : 0)
    })
  }

  const chat = [
    { name: '500 → 300 with 200 in the largest conversation applies', to: 300, largest: 200, asks: false, saved: 300 },
    { name: '500 → 100 asks; cancelling keeps 500', to: 100, largest: 200, asks: true, answer: 'cancel', saved: 500 },
    { name: '500 → 100 confirmed reloads the chat store', to: 100, largest: 200, asks: true, answer: 'confirm', saved: 100, reload: true },
  ]
  for (const c of chat) {
    it(`chat: ${c.name}`, async () => {
      const all = { a: Array.from({ length: c.largest }, (_, i) => ({ id: i })), b: [{ id: 'x' }] }
      const f = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { 'db:chat:getAll': all } })
      await f.ctl.changeChatLimit(c.to)
      expect(!!f.ctl.state.dialogs.chat).toBe(c.asks)
      if (c.answer === 'confirm') await f.ctl.confirmChatLimit()
      if (c.answer === 'cancel') f.ctl.cancelLimit('chat')
      expect(stored().chatMessageLimit).toBe(c.saved)
      expect(f.reloadChat).toHaveBeenCalledTimes(c.reload ? 1 : 0)
    })
  }
})

describe('security and clipboard', () => {
  it('turning encryption off and cancelling makes no channel call and leaves it on', async () => {
    const { ipc, ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }) })
    await ctl.requestE2e(false)
    expect(ctl.state.dialogs.e2e).toBe(true)
    ctl.cancelE2eOff()
    expect(ipc.calls).toEqual([])
    expect(ctl.state.values.e2eEnabled).toBe(true)
    await ctl.requestE2e(false)
    await ctl.confirmE2eOff()
    expect(ipc.calls[0]).toMatchObject({ channel: 'set-e2e-enabled', args: [false] })
    expect(stored().e2eEnabled).toBe(false)
  })

  it('a refused encryption switch returns it', async () => {
    const { ctl } = await opened({ record: { ...firstRunRecord({ name: 'Desk' }), e2eEnabled: false }, answers: { 'set-e2e-enabled': new Error('no') } })
    await ctl.requestE2e(true)
    expect(ctl.state.values.e2eEnabled).toBe(false)
    expect(toast.error).toHaveBeenCalledWith('设置端对端加密失败')
  })

  it('the personal key is saved natively only, never into the record or the log', async () => {
    const { ipc, ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { 'set-e2e-personal-key': new Error('locked') } })
    ctl.state.personalKey.field = 'correct horse battery'
    await ctl.savePersonalKey()
    expect(toast.error).toHaveBeenCalledWith('保存私人密钥失败')
    expect(ctl.state.personalKey.saved).toBe('')
    const logged = console.error.mock.calls.flat().map(String).join('\n')
    expect(logged).not.toContain('correct horse')
    const ok = await opened({ record: firstRunRecord({ name: 'Desk' }) })
    ok.ctl.state.personalKey.field = 'correct horse battery'
    await ok.ctl.savePersonalKey()
    await ok.ctl.savePersonalKey()
    expect(ok.ipc.calls.filter((c) => c.channel === 'set-e2e-personal-key').map((c) => c.args)).toEqual([['correct horse battery']])
    await ok.ctl.setAutoUpdate(true)
    expect(JSON.stringify(localStorage)).not.toContain('correct horse')
    expect(ipc).toBeDefined()
  })

  it('insecure data asks before going on; off goes at once', async () => {
    const { ipc, ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }) })
    await ctl.requestInsecure(true)
    expect(ipc.calls).toEqual([])
    await ctl.confirmInsecure()
    expect(stored().allowInsecureData).toBe(true)
    await ctl.requestInsecure(false)
    expect(ipc.calls.filter((c) => c.channel === 'set-allow-insecure-data').map((c) => c.args[0])).toEqual([true, false])
  })

  it('clipboard sync: on after the confirmation; off also turns file sync off natively', async () => {
    const { ipc, ctl } = await opened({ record: { ...firstRunRecord({ name: 'Desk' }), clipboardSync: false, clipboardFileSync: true } })
    await ctl.requestClipboardSync(true)
    expect(ctl.state.values.clipboardSync).toBe(false)
    ctl.cancelClipboardSync()
    expect(ipc.calls).toEqual([])
    await ctl.requestClipboardSync(true)
    await ctl.confirmClipboardSync()
    expect(stored().clipboardSync).toBe(true)
    ipc.calls.length = 0
    await ctl.requestClipboardSync(false)
    expect(invoked(ipc).slice(0, 2)).toEqual([
      ['set-clipboard-sync', false],
      ['set-clipboard-file-sync', false],
    ])
    expect(stored()).toMatchObject({ clipboardSync: false, clipboardFileSync: false })
  })

  it('a refused clipboard sync returns the switch', async () => {
    const { ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { 'set-clipboard-sync': new Error('no') } })
    await ctl.requestClipboardSync(true)
    await ctl.confirmClipboardSync()
    expect(ctl.state.values.clipboardSync).toBe(false)
    expect(toast.error).toHaveBeenCalledWith('设置剪贴板同步失败')
  })
})

describe('storage folder, update check and reset', () => {
  it('a chosen folder is saved; a missing one says so when opened', async () => {
    const { ipc, ctl } = await opened({
      record: firstRunRecord({ name: 'Desk' }),
      answers: { 'select-directory': { canceled: false, filePaths: ['/data/in'] }, 'open-path': new Error('FILE_NOT_FOUND') },
    })
    await ctl.chooseFolder()
    expect(stored().storagePath).toBe('/data/in')
    await ctl.openFolder()
    expect(toast.error).toHaveBeenCalledWith('存储文件夹不存在，请重新选择')
    await ctl.resetFolder()
    expect(stored().storagePath).toBe('~/Documents/VelMaren')
    expect(ipc.calls.find((c) => c.channel === 'open-path').args).toEqual(['/data/in'])
  })

  it('the update check shows "checking" for at least a second', async () => {
    const { ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { 'check-for-update': { hasUpdate: true, version: '2.0.0' } } })
    vi.useFakeTimers()
    const done = ctl.checkForUpdate()
    await vi.advanceTimersByTimeAsync(999)
    expect(ctl.state.update.checking).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(ctl.state.update).toEqual({ checking: false, version: '2.0.0' })
  })

  it('the reset clears the page storage, then asks the native side; a failure ends the busy state', async () => {
    const { ipc, ctl } = await opened({ record: firstRunRecord({ name: 'Desk' }), answers: { 'reset-all-data': new Error('locked') } })
    localStorage.setItem('theme-mode', 'dark')
    await ctl.confirmReset()
    expect(localStorage.length).toBe(0)
    expect(ipc.channels()).toEqual(['reset-all-data'])
    expect(toast.error).toHaveBeenCalledWith('清空数据失败，请重试')
    expect(ctl.state.resetting).toBe(false)
  })
})
