// The start-up steps of the main window once the shell is mounted: the update check, showing the
// window, the port check, the clipboard listener, the settings synchronisation, the file-transfer
// window and "renderer-ready", in this order.
import { ensureSettingsRecord, pushSettingsAtStart } from '../../../settings/appSettings.js'
import { LAST_CHECK_KEY } from '../../../services/updateService.js'
import { resolvedLanguage } from '../../../i18n/language.js'
import { appMessage } from '../../../kit/appMessage.js'

export const FIRST_CHECK_DELAY_MS = 1000

const textOf = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error ?? ''))

// A stored folder the native side refuses stays in the record for the user to change; the
// message says which one and why.
function showRefusedPath(error, path) {
  appMessage.error({ title: '设置失败', subTitle: `${path}: ${textOf(error)}` }, { duration: 8000 })
}

export async function runStartup({ ipc, storage = window.localStorage, startClipboardListener = () => {}, schedule = setTimeout, onStoragePathRefused = showRefusedPath }) {
  schedule(() => ipc.send('check-for-updates', { isSilent: true }), FIRST_CHECK_DELAY_MS)
  storage.setItem(LAST_CHECK_KEY, String(Date.now()))
  // The steps below go on while the window is shown: its first showing takes the native side a
  // while (the window's first frame), and none of them needs it on screen. Ready waits for it.
  const shown = new Promise((resolve) => resolve(ipc.invoke('window-show'))).catch((error) =>
    console.error('[App] Failed to show the main window:', error),
  )
  console.log('[App] Starting initialization...')
  try {
    await ipc.invoke('check-port-occupied')
  } catch (error) {
    console.error('[App] Failed to check port occupation:', error)
  }
  try {
    startClipboardListener()
  } catch (error) {
    console.error('[App] Failed to start the clipboard listener:', error)
  }
  console.log('[App] Global transferService loaded:', true)
  try {
    const record = await ensureSettingsRecord(ipc, storage, { language: resolvedLanguage.value })
    if (record) await pushSettingsAtStart(ipc, record, storage, { onStoragePathRefused })
  } catch (error) {
    console.error('[App] Failed to sync settings:', error)
  }
  try {
    await ipc.invoke('set-file-transfer-window')
  } catch (error) {
    console.error('[App] Failed to set up file transfer:', error)
  }
  await shown
  ipc.send('renderer-ready')
}
