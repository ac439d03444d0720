// Starts the transfer cards of the main window: follows the store's active transfers and the
// "transfer-progress" events, and draws the cards in a layer of their own. Called once from the
// main window's shell set-up; everything ends with that component.
import { createApp, getCurrentInstance, h, onBeforeUnmount, watch } from 'vue'
import { appMessage } from '../../kit/appMessage.js'
import { t } from '../../i18n/language.js'
import { copyItemToClipboard } from '../../stores/chat/clipboardCopy.js'
import { confirmCancelTransfer } from '../../stores/transfers/transferService.js'
import { deviceDirectory } from '../../stores/transfers/deviceDirectory.js'
import { createCardBoard } from './cardBoard.js'
import TransferCards from './TransferCards.vue'

let firewall = { isNetworkFailure: () => false, handle: () => {} }

// The firewall help of the main window, once it exists: its test and its check.
export function setCardFirewallHelp(help) {
  firewall = help || firewall
}

export function createCardActions({ ipc, store, board, navigate }) {
  return {
    cancel: (card) => confirmCancelTransfer(card.transferId, ipc),
    async openPath(card) {
      try {
        await ipc.invoke('open-path', card.filePath)
      } catch (error) {
        appMessage.error(String(error?.message ?? error ?? '').includes('FILE_NOT_FOUND') ? '文件不存在' : '打开文件位置失败')
      }
    },
    viewHistory(card) {
      board.dismiss(card.transferId)
      navigate('/', { action: 'history', t: Date.now(), transferId: card.transferId })
    },
    async copy(card) {
      const item = store.getTransferById(card.transferId) || {
        type: 'file', mimeType: card.mimeType, name: card.name, content: card.name, filePath: card.filePath,
      }
      try {
        await copyItemToClipboard(item, { ipc })
      } catch {
        // the tip already told the user
      }
      board.dismiss(card.transferId)
    },
  }
}

export function installTransferCards({ ipc = window.electron.ipcRenderer, store, navigate, devices = deviceDirectory } = {}) {
  // The room as the view last told it; the board reads it fresh (without being told) as it
  // places a card, so a card never lands on controls the page has put there since.
  const room = { cards: Infinity, measure: () => undefined }
  const board = createCardBoard({
    ipc,
    store,
    devices,
    room: () => room.measure() ?? room.cards,
    isNetworkFailure: (text) => firewall.isNetworkFailure(text),
    onNetworkFailure: (text, action) => firewall.handle(text, action),
  })
  // The active list changes only when a transfer starts or ends; progress comes by the events.
  const stopWatch = watch(() => store.activeTransfers, () => board.syncActive(), { immediate: true })
  const listener = (_event, payload) => {
    try {
      board.onProgress(payload)
    } catch (error) {
      console.error('[TransferCards] Handling progress failed:', error)
    }
  }
  ipc.on('transfer-progress', listener)

  const host = document.createElement('div')
  host.className = 'transfer-cards-host'
  document.body.appendChild(host)
  const onRoom = (cards) => {
    room.cards = cards
    board.roomChanged()
  }
  const onMeasure = (measure) => {
    room.measure = measure
  }
  const app = createApp({ render: () => h(TransferCards, { board, actions: createCardActions({ ipc, store, board, navigate }), onRoom, onMeasure }) })
  app.config.globalProperties.$t = t
  app.mount(host)

  const dispose = () => {
    stopWatch()
    ipc.removeListener('transfer-progress', listener)
    board.dispose()
    app.unmount()
    host.remove()
  }
  if (getCurrentInstance()) onBeforeUnmount(dispose)
  return { board, dispose }
}
