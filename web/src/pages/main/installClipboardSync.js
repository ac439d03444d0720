// The main window's one clipboard sync, over its device store and transfer service, started by
// the shell during start-up.
import { fillShellSeams } from './shell/seams.js'
import { useDeviceStore } from '../../stores/deviceStore.js'
import { useFileSend, useTransferService } from '../../stores/transfers/mainService.js'
import { createClipboardSync } from '../../services/clipboardSync.js'

export function installClipboardSync(ipc = window.electron.ipcRenderer) {
  const sync = createClipboardSync({
    ipc,
    onlineDevices: () => useDeviceStore().boundDevices.value,
    transfer: () => {
      const service = useTransferService()
      return {
        sendText: service.sendText,
        sendFilePathsToDevices: useFileSend().sendFilePathsToDevices,
        isSkipClipboardHistoryEnabled: service.isSkipClipboardHistoryEnabled,
      }
    },
  })
  fillShellSeams({ startClipboardListener: () => sync.setup() })
  return sync
}
