import { beforeEach, describe, expect, it, vi } from 'vitest'
import { computed } from 'vue'
import { createSettingsStore, settingsStore } from '../src/settings/settingsStore.js'
import { firstRunRecord } from '../src/settings/appSettings.js'
import { createSettingsController, SETTLE_MS } from '../src/views/settings/settingsController.js'
import { recordingIpc } from './recording.js'

const KEY = 'app-settings'
const stored = () => JSON.parse(localStorage.getItem(KEY))

// Two windows of the program share one storage; each has its own store and hears the other's
// writes as storage events.
function twoWindows() {
  const winA = new EventTarget()
  const winB = new EventTarget()
  const a = createSettingsStore({ storage: localStorage, win: winA })
  const b = createSettingsStore({ storage: localStorage, win: winB })
  const deliver = (win) => win.dispatchEvent(Object.assign(new Event('storage'), { key: KEY, newValue: localStorage.getItem(KEY), storageArea: localStorage }))
  return { a, b, toA: () => deliver(winA), toB: () => deliver(winB) }
}

beforeEach(() => {
  localStorage.clear()
  settingsStore().reload()
  for (const level of ['log', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})

describe('the settings store', () => {
  // Each case: what is stored, the writes of two writers in turn, and the record afterwards.
  const cases = [
    {
      name: 'two writers of different members keep both',
      stored: { clipboardSync: false, notificationSound: true },
      writes: [['a', { clipboardSync: true }], ['b', { notificationSound: false }]],
      want: { clipboardSync: true, notificationSound: false },
    },
    {
      name: 'a writer in another window before its event arrived is kept',
      stored: { language: 'zh-CN', deviceName: 'Desk' },
      writes: [['b', { language: 'en' }], ['a', { deviceName: 'Laptop' }]],
      want: { language: 'en', deviceName: 'Laptop' },
    },
    {
      name: 'a removed member goes, the others stay',
      stored: { e2ePersonalKey: 'k', historyLimit: 750 },
      writes: [['a', { e2ePersonalKey: undefined }]],
      want: { historyLimit: 750 },
    },
    {
      name: 'an unreadable record counts as empty',
      stored: '{torn',
      writes: [['a', { clipboardSync: true }]],
      want: { clipboardSync: true },
    },
  ]
  for (const c of cases) {
    it(c.name, () => {
      localStorage.setItem(KEY, typeof c.stored === 'string' ? c.stored : JSON.stringify(c.stored))
      const w = twoWindows()
      for (const [who, patch] of c.writes) w[who].update(patch)
      expect(stored()).toEqual(c.want)
    })
  }

  it('readers follow a write in another window through the storage event', () => {
    localStorage.setItem(KEY, JSON.stringify({ clipboardSync: false }))
    const w = twoWindows()
    const shown = computed(() => w.a.get('clipboardSync'))
    const name = computed(() => w.a.get('deviceName', ''))
    expect([shown.value, name.value]).toEqual([false, ''])
    w.b.update({ clipboardSync: true, deviceName: 'Studio' })
    expect(w.b.record.clipboardSync).toBe(true)
    w.toA()
    // A member that was missing is seen as well as one that changed.
    expect([shown.value, name.value]).toEqual([true, 'Studio'])
    // Another window's reset clears the whole storage.
    localStorage.clear()
    const winA = new EventTarget()
    const c = createSettingsStore({ storage: localStorage, win: winA })
    c.set('deviceName', 'x')
    winA.dispatchEvent(Object.assign(new Event('storage'), { key: null, newValue: null, storageArea: localStorage }))
    expect(c.present()).toBe(false)
    expect(c.get('deviceName', 'none')).toBe('none')
  })

  it('the record is read once; the first-run record is written only while none is stored', () => {
    const storage = { text: null, reads: 0, getItem() { this.reads += 1; return this.text }, setItem(_k, v) { this.text = v } }
    const s = createSettingsStore({ storage, win: null })
    expect(storage.reads).toBe(1)
    s.get('language')
    s.get('deviceName')
    expect(storage.reads).toBe(1)
    expect(s.create({ language: 'system' })).toBe(true)
    expect(s.create({ language: 'zh-CN' })).toBe(false)
    expect(JSON.parse(storage.text)).toEqual({ language: 'system' })
  })
})

describe('the settings page beside another writer', () => {
  const DEVICE = { name: 'Desk', defaultName: 'Desk' }
  async function openPage() {
    vi.useFakeTimers()
    const ipc = recordingIpc({ 'get-current-device': DEVICE, 'get-app-version': { version: '1' }, 'get-auto-start': true, 'db:kv:get': null })
    const ctl = createSettingsController({ ipc, toast: { error: vi.fn(), success: vi.fn() }, language: { current: () => 'system', set: () => {} } })
    const done = ctl.open()
    await vi.advanceTimersByTimeAsync(SETTLE_MS)
    await done
    vi.useRealTimers()
    return { ipc, ctl }
  }

  it('clipboard sync turned on by the dashboard is shown and survives a change in Settings', async () => {
    localStorage.setItem(KEY, JSON.stringify(firstRunRecord({ name: 'Desk' })))
    settingsStore().reload()
    const { ctl } = await openPage()
    expect(ctl.state.values.clipboardSync).toBe(false)
    // The dashboard's switch: its own member only.
    settingsStore().set('clipboardSync', true)
    expect(ctl.state.values.clipboardSync).toBe(true)
    await ctl.setSavedFirst('notificationSound', false)
    await ctl.setPushedFirst('stealthMode', true)
    expect(stored()).toMatchObject({ clipboardSync: true, notificationSound: false, stealthMode: true })
  })

  it('a rename made elsewhere is shown, and a later save keeps it', async () => {
    localStorage.setItem(KEY, JSON.stringify(firstRunRecord({ name: 'Desk' })))
    settingsStore().reload()
    const { ctl } = await openPage()
    settingsStore().set('deviceName', 'Laptop')
    expect(ctl.state.values.deviceName).toBe('Laptop')
    await ctl.setAutoUpdate(true)
    expect(stored()).toMatchObject({ deviceName: 'Laptop', autoUpdate: true })
  })
})

describe('the language through the store', () => {
  async function freshWindow(preferred) {
    vi.resetModules()
    Object.defineProperty(navigator, 'language', { value: preferred, configurable: true })
    const language = await import('../src/i18n/language.js')
    const store = await import('../src/settings/settingsStore.js')
    const settings = await import('../src/settings/appSettings.js')
    return { ...language, store: store.settingsStore(), ...settings }
  }

  it('a first start stores what it shows; a pick is stored and reaches open and later windows', async () => {
    const sent = []
    window.electron = { ipcRenderer: { send: (channel, ...args) => sent.push([channel, ...args]), invoke: async () => ({}) } }
    const first = await freshWindow('en-US')
    expect(first.resolvedLanguage.value).toBe('en')
    const record = await first.ensureSettingsRecord(window.electron.ipcRenderer, localStorage, { language: first.resolvedLanguage.value })
    expect(record.language).toBe('en')
    expect(first.currentLanguage.value).toBe('en')

    // A window opened now (device details) shows what the main window shows.
    const details = await freshWindow('en-US')
    expect(details.resolvedLanguage.value).toBe('en')

    // A pick in the main window is stored and announced; the open window hears the storage event.
    first.setLanguage('zh-TW')
    expect(stored().language).toBe('zh-TW')
    expect(sent).toContainEqual(['app-language-updated', 'zh-TW'])
    window.dispatchEvent(new StorageEvent('storage', { key: KEY, newValue: localStorage.getItem(KEY) }))
    expect(details.t('关闭')).toBe('關閉')

    // The next start, and every window after it, shows the pick.
    const later = await freshWindow('en-US')
    expect(later.resolvedLanguage.value).toBe('zh-TW')
    delete window.electron
  })

  it('a pick of the shown language is stored too', async () => {
    window.electron = { ipcRenderer: { send: () => {}, invoke: async () => ({}) } }
    localStorage.setItem(KEY, JSON.stringify({ language: 'system', deviceName: 'Desk' }))
    const w = await freshWindow('en-US')
    w.setLanguage('en')
    expect(stored()).toEqual({ language: 'en', deviceName: 'Desk' })
    const later = await freshWindow('zh-CN')
    expect(later.resolvedLanguage.value).toBe('en')
    delete window.electron
  })
})
