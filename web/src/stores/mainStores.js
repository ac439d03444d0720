// The main window's stores as its routed pages get them: provided on the main application by the
// page's entry, injected under MAIN_STORES_KEY.
import { useChatStore } from './chatStore.js'
import { useTransferStore } from './transferStore.js'
import { useFileSend, useTransferService } from './transfers/mainService.js'

export const MAIN_STORES_KEY = 'mainStores'

export function mainStores() {
  return { chat: useChatStore(), transfers: useTransferStore(), service: useTransferService(), fileSend: useFileSend() }
}
