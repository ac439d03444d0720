// The "app-settings" record: the user's preferences, owned by the pages, written whole.
import { APP_SETTINGS_KEY } from './storageKeys.js'

export const DEFAULT_STORAGE_PATH = '~/Documents/VelMaren'

export function firstRunRecord(device) {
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
    language: 'zh-CN',
    skipShortcutPrompt: false,
  }
}

// The parsed record, or null when it is absent or unreadable (readers then use their defaults).
export function readSettings(storage = window.localStorage) {
  const text = storage.getItem(APP_SETTINGS_KEY)
  if (text === null) return null
  try {
    const value = JSON.parse(text)
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null
  } catch {
    return null
  }
}

export function writeSettings(record, storage = window.localStorage) {
  storage.setItem(APP_SETTINGS_KEY, JSON.stringify(record))
}

// Read, change one member, write the whole object back; an unreadable record counts as empty.
export function updateSetting(member, value, storage = window.localStorage) {
  const record = readSettings(storage) || {}
  record[member] = value
  writeSettings(record, storage)
  return record
}

// First start: the record does not exist yet. Returns the record in force.
export async function ensureSettingsRecord(ipc, storage = window.localStorage) {
  if (storage.getItem(APP_SETTINGS_KEY) !== null) return readSettings(storage)
  let device = null
  try {
    device = await ipc.invoke('get-current-device')
  } catch (error) {
    console.error('[App] Failed to read this device:', error)
  }
  const record = firstRunRecord(device)
  writeSettings(record, storage)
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
// each wait for the one before, and a failure of either ends the push; the values after them
// are sent together (the native side runs setters one at a time in the order they arrive) and
// a failure of one is logged.
export async function pushSettingsAtStart(ipc, record, storage = window.localStorage) {
  try {
    if (record.deviceName) ipc.send('tray-update-self-name', record.deviceName)
    if (record.storagePath) await ipc.invoke('set-storage-path', record.storagePath)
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
      const current = readSettings(storage) || record
      delete current.e2ePersonalKey
      writeSettings(current, storage)
    } catch (error) {
      console.error('[App] Failed to move the personal key:', error)
    }
  }
}
