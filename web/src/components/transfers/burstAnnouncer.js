// One announcement for a burst of received files: the chime and one banner once the files stop
// coming for a moment, naming the file when it is one and how many when there are several. A
// file counts only when it completed while the window was in the background.
import { playNotificationChime, showAppNotification } from '../../services/notifications.js'

export const BURST_QUIET_MS = 1500
export const RECEIVED_TITLE = '接收到新文件'

export const burstBody = (names) => (names.length === 1 ? names[0] : `${names[0]} 等 ${names.length} 个文件`)

export function createBurstAnnouncer({
  ipc,
  hasFocus = () => document.hasFocus(),
  autoWrite = () => false,
  quietMs = BURST_QUIET_MS,
  chime = () => playNotificationChime({ ipc }),
  banner = (title, body, onClick) => showAppNotification(title, body, onClick, { ipc }),
} = {}) {
  let names = []
  let ids = new Set()
  let firstId = null
  let timer = null

  function flush() {
    timer = null
    if (!names.length) return
    const shown = names
    const target = firstId
    names = []
    ids = new Set()
    firstId = null
    chime()
    if (autoWrite()) return
    banner(RECEIVED_TITLE, burstBody(shown), () => {
      ipc.send('navigate-to-history', { transferId: target })
      ipc.invoke('window-show').catch(() => {})
    })
  }

  // A received file that completed; a second report of the same id in one burst counts once.
  function received(id, name) {
    if (hasFocus() || ids.has(id)) return
    ids.add(id)
    if (firstId === null) firstId = id
    names.push(String(name ?? ''))
    clearTimeout(timer)
    timer = setTimeout(flush, quietMs)
  }

  function dispose() {
    clearTimeout(timer)
    timer = null
    names = []
    ids = new Set()
  }

  return { received, flush, dispose }
}
