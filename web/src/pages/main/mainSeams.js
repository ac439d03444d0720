// The main window's stores handed to the app shell through its seams: the bound devices, the
// counts for the badge and tray, the transfer list for the menu, the transfer cards, the chime
// player. Called once by the page's entry, before the shell is drawn.
import { watch, watchEffect } from 'vue'
import { useRouter } from 'vue-router'
import { installTransferCards, setCardFirewallHelp } from '../../components/transfers/installTransferCards.js'
import { handleFirewallConnectionFailure, isNetworkFailure } from '../../services/firewallHelp.js'
import { fillShellSeams } from './shell/seams.js'
import { playChime } from '../../services/chimePlayer.js'
import { useChatStore } from '../../stores/chatStore.js'
import { useDeviceStore } from '../../stores/deviceStore.js'
import { useTransferStore } from '../../stores/transferStore.js'
import { useTransferService } from '../../stores/transfers/mainService.js'

export function installMainStores() {
  const devices = useDeviceStore()
  watch(devices.boundDevices, (list) => fillShellSeams({ boundDevices: list }), { immediate: true, flush: 'sync' })
  const chat = useChatStore()
  const transfers = useTransferStore()
  useTransferService()
  setCardFirewallHelp({ isNetworkFailure, handle: (error, action) => handleFirewallConnectionFailure(error, action) })
  const lastTime = (id) => {
    const last = chat.getLastMessage(id)
    return last && last.timestamp ? new Date(last.timestamp).getTime() || 0 : 0
  }
  fillShellSeams({
    unreadCountOf: (id) => chat.getUnreadCount(id),
    latestMessageTimeOf: lastTime,
    clearAllUnread: () => chat.clearAllUnread(),
    markAllTransfersRead: () => transfers.markAllNewTransfersRead(),
    // Called inside the shell's set-up, so the router and the shell's lifetime are at hand.
    installTransferCards: () => {
      const router = useRouter()
      const navigate = (path, query) => router.push({ path, query }).catch((error) => console.error('[TransferCards] Navigation failed:', error))
      installTransferCards({ store: transfers, navigate })
    },
    playChime: () => playChime(),
  })
  // The counts and the list, copied into the seams whenever they change.
  watchEffect(
    () => fillShellSeams({
      chatUnreadTotal: chat.totalUnread, transfers: transfers.transfers, transfersRevision: transfers.revision.value, newTransferCount: transfers.newTransferCount,
    }),
    { flush: 'sync' },
  )
}
