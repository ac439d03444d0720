import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ensureSettingsRecord, firstRunRecord, pushSettingsAtStart, readSettings, updateSetting } from '../src/settings/appSettings.js'
import { recordingIpc } from './recording.js'

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

// What a first-run record pushes after the clipboard switch.
const FIRST_RUN_AFTER_CLIPBOARD = [
  ['invoke', 'set-e2e-enabled', true],
  ['invoke', 'set-allow-insecure-data', false],
  ['invoke', 'set-auto-write-received-clipboard', false],
  ['invoke', 'set-skip-clipboard-history', false],
  ['invoke', 'set-delete-permanently', false],
  ['invoke', 'set-history-limit', 1000],
  ['invoke', 'set-chat-message-limit', 500],
]
const fullRecord = () => ({ ...firstRunRecord({ name: 'Desk' }), clipboardSync: true, clipboardFileSync: true })

describe('start-up push', () => {
  // Each case: the record, the failing channels, and every call that must reach the native
  // side, in order. Guards the order, the stop rules and the value conversions.
  const cases = [
    {
      name: 'first-run record',
      record: firstRunRecord({ defaultName: 'Desk' }),
      want: [
        ['send', 'tray-update-self-name', 'Desk'],
        ['invoke', 'set-storage-path', '~/Documents/VelMaren'],
        ['invoke', 'set-clipboard-sync', false],
        ...FIRST_RUN_AFTER_CLIPBOARD,
      ],
    },
    {
      name: 'both clipboard switches on',
      record: { clipboardSync: true, clipboardFileSync: true },
      want: [['invoke', 'set-clipboard-sync', true], ['invoke', 'set-clipboard-file-sync', true]],
    },
    {
      name: 'file sync without clipboard sync is not pushed',
      record: { clipboardSync: false, clipboardFileSync: true },
      want: [['invoke', 'set-clipboard-sync', false]],
    },
    {
      name: 'a refused storage path is reported and the other pushes go on',
      record: fullRecord(),
      fail: ['set-storage-path'],
      want: [
        ['send', 'tray-update-self-name', 'Desk'],
        ['invoke', 'set-storage-path', '~/Documents/VelMaren'],
        ['invoke', 'set-clipboard-sync', true],
        ['invoke', 'set-clipboard-file-sync', true],
        ...FIRST_RUN_AFTER_CLIPBOARD,
      ],
      refused: ['set-storage-path failed', '~/Documents/VelMaren'],
    },
    {
      name: 'a rejected clipboard switch ends the push',
      record: fullRecord(),
      fail: ['set-clipboard-sync'],
      want: [
        ['send', 'tray-update-self-name', 'Desk'],
        ['invoke', 'set-storage-path', '~/Documents/VelMaren'],
        ['invoke', 'set-clipboard-sync', true],
      ],
    },
    {
      name: 'other failures are passed over',
      record: { clipboardFileSync: true, e2eEnabled: 'yes', allowInsecureData: 'true', historyLimit: 750, chatMessageLimit: 'x' },
      fail: ['set-e2e-enabled', 'set-allow-insecure-data'],
      want: [
        ['invoke', 'set-e2e-enabled', true],
        ['invoke', 'set-allow-insecure-data', false],
        ['invoke', 'set-history-limit', 750],
        ['invoke', 'set-chat-message-limit', 'x'],
      ],
    },
    {
      name: 'empty name and path are not pushed; a failed file sync is passed over',
      record: { deviceName: '', storagePath: '', clipboardSync: true, clipboardFileSync: true, e2eEnabled: false },
      fail: ['set-clipboard-file-sync'],
      want: [
        ['invoke', 'set-clipboard-sync', true],
        ['invoke', 'set-clipboard-file-sync', true],
        ['invoke', 'set-e2e-enabled', false],
      ],
    },
    {
      name: 'an older record moves its personal key',
      record: { skipClipboardHistory: 1, e2ePersonalKey: 's3cret' },
      want: [['invoke', 'set-skip-clipboard-history', false], ['invoke', 'set-e2e-personal-key', 's3cret']],
      after: { skipClipboardHistory: 1 },
    },
    {
      name: 'a personal key the native side refused stays in the record',
      record: { e2ePersonalKey: 's3cret' },
      fail: ['set-e2e-personal-key'],
      want: [['invoke', 'set-e2e-personal-key', 's3cret']],
      after: { e2ePersonalKey: 's3cret' },
    },
  ]
  for (const c of cases) {
    it(c.name, async () => {
      localStorage.setItem('app-settings', JSON.stringify(c.record))
      const answers = Object.fromEntries((c.fail || []).map((ch) => [ch, new Error(`${ch} failed`)]))
      const ipc = recordingIpc(answers)
      const refused = []
      await pushSettingsAtStart(ipc, c.record, localStorage, { onStoragePathRefused: (error, path) => refused.push(error, path) })
      expect(ipc.calls.map((x) => [x.kind, x.channel, ...x.args])).toEqual(c.want)
      expect(refused).toEqual(c.refused || [])
      if (c.after) expect(readSettings()).toEqual(c.after)
    })
  }

  it('waits for each push before the next', async () => {
    let release
    const ipc = recordingIpc({ 'set-storage-path': () => new Promise((r) => (release = r)) })
    const done = pushSettingsAtStart(ipc, { storagePath: '/s', clipboardSync: true })
    await new Promise((r) => setTimeout(r, 0))
    expect(ipc.channels()).toEqual(['set-storage-path'])
    release({ success: true })
    await done
    expect(ipc.channels()).toEqual(['set-storage-path', 'set-clipboard-sync'])
  })

  it('sends the values after the clipboard switch together, in order, and ends once all are answered', async () => {
    let release
    const ipc = recordingIpc({ 'set-e2e-enabled': () => new Promise((r) => (release = r)), 'set-history-limit': new Error('full') })
    let ended = false
    const done = pushSettingsAtStart(ipc, { e2eEnabled: true, historyLimit: 5, chatMessageLimit: 9 }).then(() => (ended = true))
    await new Promise((r) => setTimeout(r, 0))
    expect(ipc.channels()).toEqual(['set-e2e-enabled', 'set-history-limit', 'set-chat-message-limit'])
    expect(ended).toBe(false)
    release({ success: true })
    await done
    expect(console.error).toHaveBeenCalledWith('[App] Failed to sync historyLimit:', 'full')
  })
})

describe('the record at first start', () => {
  // The language stored is the one the pages show at this first start (the shell hands it in).
  const cases = [
    { device: { defaultName: 'Ubuntu', name: 'host' }, want: 'Ubuntu', language: undefined, stored: 'system' },
    { device: { name: 'host' }, want: 'host', language: 'en', stored: 'en' },
    { device: new Error('no device'), want: 'My Device', language: 'zh-TW', stored: 'zh-TW' },
  ]
  for (const c of cases) {
    it(`device name ${c.want}, language ${c.stored}`, async () => {
      const ipc = recordingIpc({ 'get-current-device': c.device })
      const record = await ensureSettingsRecord(ipc, localStorage, c.language ? { language: c.language } : undefined)
      expect(record.deviceName).toBe(c.want)
      expect(readSettings()).toEqual(record)
      expect(record).toMatchObject({ storagePath: '~/Documents/VelMaren', language: c.stored, autoStart: true, httpPort: 12567 })
      expect(ipc.calls.map((x) => [x.channel, ...x.args])).toEqual([['get-current-device'], ['set-auto-start', true]])
    })
  }

  it('keeps a record that exists and writes nothing', async () => {
    localStorage.setItem('app-settings', JSON.stringify({ language: 'en' }))
    const ipc = recordingIpc()
    expect(await ensureSettingsRecord(ipc)).toEqual({ language: 'en' })
    expect(ipc.calls).toEqual([])
  })

  it('still writes the record when auto start fails', async () => {
    const ipc = recordingIpc({ 'set-auto-start': new Error('no autostart'), 'get-current-device': { name: 'a' } })
    await ensureSettingsRecord(ipc)
    expect(readSettings().autoStart).toBe(true)
  })
})

describe('read-modify-write', () => {
  const cases = [
    { stored: JSON.stringify({ language: 'en', deviceName: 'a' }), want: { language: 'en', deviceName: 'b' } },
    { stored: '{torn', want: { deviceName: 'b' } },
    { stored: '[1,2]', want: { deviceName: 'b' } },
    { stored: null, want: { deviceName: 'b' } },
  ]
  for (const c of cases) {
    it(`over ${c.stored}`, () => {
      if (c.stored !== null) localStorage.setItem('app-settings', c.stored)
      updateSetting('deviceName', 'b')
      expect(JSON.parse(localStorage.getItem('app-settings'))).toEqual(c.want)
    })
  }
})

describe('writers that fail', () => {
  it('a full page storage leaves the old record and tells the caller', () => {
    localStorage.setItem('app-settings', JSON.stringify({ language: 'en' }))
    const storage = {
      getItem: (k) => localStorage.getItem(k),
      setItem: () => { throw new DOMException('quota', 'QuotaExceededError') },
    }
    expect(() => updateSetting('language', 'zh-TW', storage)).toThrow('quota')
    expect(readSettings()).toEqual({ language: 'en' })
  })
})
