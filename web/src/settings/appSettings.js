// The "app-settings" record: the user's preferences, owned by the pages. Every write goes
// through the window's settings store and changes only the members it names.
import { APP_SETTINGS_KEY } from './storageKeys.js'
import { parseRecord, settingsStore } from './settingsStore.js'

export const DEFAULT_STORAGE_PATH = '~/Documents/VelMaren'

// `language` is the language the pages show at this first start, so that every later window and
// the next start show what this one did.
export function firstRunRecord(device, language = 'system') {
  const d = device && typeof device === 'object' ? device : {}
  return {
    deviceName: d.defaultName || d.name || 'My Device',
    storagePath: DEFAULT_STORAGE_PATH,
    httpPort: 12567,
    autoStart: true,
    clipboardSync: false,
    clipboardFileSync: false,
    e2eEnabled: true,
    allowInsecureData: false,
    autoWriteReceivedToClipboard: false,
    skipClipboardHistory: false,
    stealthMode: false,
    preventSleep: false,
    useInternalBrowser: true,
    deletePermanently: false,
    historyLimit: 1000,
    chatMessageLimit: 500,
    notificationSound: true,
    notificationDetails: 'all',
    showUnreadBadge: true,
    autoUpdate: false,
    language,
    skipShortcutPrompt: false,
  }
}

// The parsed record as stored now, or null when it is absent or unreadable (readers then use
// their defaults). For readers that need a value at one moment; reactive readers use the store.
export function readSettings(storage = window.localStorage) {
  return parseRecord(storage.getItem(APP_SETTINGS_KEY))
}

// Changes one member of the stored record; an unreadable record counts as empty.
export function updateSetting(member, value, storage = window.localStorage) {
  return settingsStore(storage).set(member, value)
}

// First start: the record does not exist yet. Returns the record in force.
export async function ensureSettingsRecord(ipc, storage = window.localStorage, { language = 'system' } = {}) {
  if (storage.getItem(APP_SETTINGS_KEY) !== null) return readSettings(storage)
  let device = null
  try {
    device = await ipc.invoke('get-current-device')
  } catch (error) {
    console.error('[App] Failed to read this device:', error)
  }
  const record = firstRunRecord(device, language)
  // Another writer of this window (the settings page) may have created it meanwhile.
  if (!settingsStore(storage).create(record)) return readSettings(storage)
  try {
    await ipc.invoke('set-auto-start', true)
  } catch (error) {
    console.error('[App] Failed to enable auto start:', error)
  }
  return record
}

const has = (record, member) => Object.prototype.hasOwnProperty.call(record, member)

// The values pushed at every start after the storage path and the clipboard switch, in order;
// each value as the native side expects it.
const STARTUP_PUSHES = [
  ['e2eEnabled', 'set-e2e-enabled', (v) => v !== false],
  ['allowInsecureData', 'set-allow-insecure-data', (v) => v === true],
  ['autoWriteReceivedToClipboard', 'set-auto-write-received-clipboard', (v) => !!v],
  ['skipClipboardHistory', 'set-skip-clipboard-history', (v) => v === true],
  ['deletePermanently', 'set-delete-permanently', (v) => !!v],
  ['historyLimit', 'set-history-limit', (v) => v],
  ['chatMessageLimit', 'set-chat-message-limit', (v) => v],
]

// Brings the native side into line with the record. The storage path and the clipboard switch
// each wait for the one before. A refused storage path is handed to `onStoragePathRefused` (the
// shell shows it) and the push goes on: the native side keeps its own folder, and the values
// after it must still arrive. A failure of the clipboard switch ends the push; the values after
// it are sent together (the native side runs setters one at a time in the order they arrive)
// and a failure of one is logged.
export async function pushSettingsAtStart(ipc, record, storage = window.localStorage, { onStoragePathRefused = () => {} } = {}) {
  if (record.deviceName) ipc.send('tray-update-self-name', record.deviceName)
  if (record.storagePath) {
    try {
      await ipc.invoke('set-storage-path', record.storagePath)
    } catch (error) {
      console.error('[App] Storage path refused:', error)
      onStoragePathRefused(error, record.storagePath)
    }
  }
  try {
    if (has(record, 'clipboardSync')) {
      await ipc.invoke('set-clipboard-sync', !!record.clipboardSync)
      if (record.clipboardSync === true && record.clipboardFileSync === true) {
        try {
          await ipc.invoke('set-clipboard-file-sync', true)
        } catch (error) {
          console.error('[App] Failed to sync clipboard file setting:', error)
        }
      }
    }
  } catch (error) {
    console.error('[App] Failed to sync settings:', error)
    return
  }
  const pushed = STARTUP_PUSHES.filter(([member]) => has(record, member)).map(([member, channel, convert]) => [
    member,
    ipc.invoke(channel, convert(record[member])).then(
      () => null,
      (error) => ({ error }),
    ),
  ])
  for (const [member, outcome] of pushed) {
    const failed = await outcome
    if (failed) console.error(`[App] Failed to sync ${member}:`, failed.error)
  }
  if (has(record, 'e2ePersonalKey')) {
    try {
      await ipc.invoke('set-e2e-personal-key', String(record.e2ePersonalKey ?? ''))
      // Only once the native side holds the key: dropping it earlier would lose it.
      settingsStore(storage).remove('e2ePersonalKey')
    } catch (error) {
      console.error('[App] Failed to move the personal key:', error)
    }
  }
}
