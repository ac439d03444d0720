// The start-up steps of the main window once the shell is mounted: the update check, showing the
// window, the port check, the clipboard listener, the settings synchronisation, the file-transfer
// window and "renderer-ready", in this order.
import { ensureSettingsRecord, pushSettingsAtStart } from '../../../settings/appSettings.js'
import { LAST_CHECK_KEY } from '../../../services/updateService.js'

export const FIRST_CHECK_DELAY_MS = 1000

export async function runStartup({ ipc, storage = window.localStorage, startClipboardListener = () => {}, schedule = setTimeout }) {
  schedule(() => ipc.send('check-for-updates', { isSilent: true }), FIRST_CHECK_DELAY_MS)
  storage.setItem(LAST_CHECK_KEY, String(Date.now()))
  try {
    await ipc.invoke('window-show')
  } catch (error) {
    console.error('[App] Failed to show the main window:', error)
  }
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
    const record = await ensureSettingsRecord(ipc, storage)
    if (record) await pushSettingsAtStart(ipc, record, storage)
  } catch (error) {
    console.error('[App] Failed to sync settings:', error)
  }
  try {
    await ipc.invoke('set-file-transfer-window')
  } catch (error) {
    console.error('[App] Failed to set up file transfer:', error)
  }
  ipc.send('renderer-ready')
}
