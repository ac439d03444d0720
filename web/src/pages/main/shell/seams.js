// What the application shell needs of the stores that other parts of the main window own (the
// device, chat and transfer stores, clipboard sync, pairing, download approvals, transfer cards,
// the widget host, the chime). Each store fills its part when it is built; until then the shell
// runs on these empty defaults.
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
