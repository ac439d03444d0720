// The main window's stores: created when the main page's script loads, and handed to the app
// shell through its seams (counts for the badge and tray, the transfer list for the menu, the
// transfer cards, the chime player).
import { computed } from 'vue'
import { fillShellSeams } from '../../pages/main/shell/seams.js'
import { playChime } from '../../services/chimePlayer.js'
import { useChatStore } from '../chatStore.js'
import { useTransferStore } from '../transferStore.js'
import { useTransferService } from './mainService.js'

export function installMainStores({ installTransferCards = () => {} } = {}) {
  const chat = useChatStore()
  const transfers = useTransferStore()
  useTransferService()
  const lastTime = (id) => {
    const last = chat.getLastMessage(id)
    return last && last.timestamp ? new Date(last.timestamp).getTime() || 0 : 0
  }
  fillShellSeams({
    chatUnreadTotal: computed(() => chat.totalUnread),
    unreadCountOf: (id) => chat.getUnreadCount(id),
    latestMessageTimeOf: lastTime,
    clearAllUnread: () => chat.clearAllUnread(),
    transfers: computed(() => transfers.transfers),
    newTransferCount: computed(() => transfers.newTransferCount),
    markAllTransfersRead: () => transfers.markAllNewTransfersRead(),
    installTransferCards,
    playChime: () => playChime(),
  })
}
