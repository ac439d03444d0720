// The main window's one transfer service and file sender, over the shared stores; devices are
// looked up in the main window's device store.
import { useChatStore } from '../chatStore.js'
import { useDeviceStore } from '../deviceStore.js'
import { useTransferStore } from '../transferStore.js'
import { setDeviceDirectory } from './deviceDirectory.js'
import { createFileSend, createTransferService } from './transferService.js'

function useDeviceDirectory() {
  const devices = useDeviceStore()
  setDeviceDirectory({
    getDeviceById: (id) => devices.getDeviceById(id),
    getDisplayNameById: (id, fallback) => devices.getDisplayNameById(id, fallback),
    get boundDevices() {
      return devices.boundDevices.value
    },
    unbindAndClear: (id, clearData) => devices.unbindAndClear(id, clearData),
  })
}

let service = null
let fileSend = null

export function useTransferService() {
  if (service) return service
  useDeviceDirectory()
  service = createTransferService({ store: useTransferStore(), chat: () => useChatStore() }).start()
  return service
}

export function useFileSend() {
  if (!fileSend) fileSend = createFileSend({ service: useTransferService() })
  return fileSend
}
