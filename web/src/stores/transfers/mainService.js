// The main window's one transfer service and file sender, over the shared stores.
import { useChatStore } from '../chatStore.js'
import { useTransferStore } from '../transferStore.js'
import { createFileSend, createTransferService } from './transferService.js'

let service = null
let fileSend = null

export function useTransferService() {
  if (!service) service = createTransferService({ store: useTransferStore(), chat: () => useChatStore() }).start()
  return service
}

export function useFileSend() {
  if (!fileSend) fileSend = createFileSend({ service: useTransferService() })
  return fileSend
}
