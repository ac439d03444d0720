// What the application shell needs of the parts of the main window it does not own (the device,
// chat and transfer stores, clipboard sync, transfer cards, the widget host, the chime), and the
// hooks of the dialogs it hosts (pairing, download approvals). The page's entry fills the parts
// from the stores it makes, the shell the hooks; until then the shell runs on these empty defaults.
import { reactive } from 'vue'

const defaults = () => ({
  // device store: bound devices {id, name, remark, ip, port, status}
  boundDevices: [],
  // chat store
  chatUnreadTotal: 0,
  unreadCountOf: () => 0,
  latestMessageTimeOf: () => 0,
  clearAllUnread: () => {},
  // transfer store: {id, name, direction, deviceName, timestamp, filePath, type, mimeType, content, status}
  transfers: [],
  // changes when a transfer comes, goes or changes status (not on progress)
  transfersRevision: 0,
  newTransferCount: 0,
  markAllTransfersRead: () => {},
  // start-up hooks
  installTransferCards: () => {},
  startClipboardListener: () => {},
  startFloatWidgetHost: () => {},
  // events handed on
  onPairRequest: () => {},
  onShareDownloadRequest: () => {},
  playChime: () => Promise.resolve(),
})

export const shellSeams = reactive(defaults())

export function fillShellSeams(part) {
  Object.assign(shellSeams, part)
}

export function resetShellSeams() {
  Object.assign(shellSeams, defaults())
}
