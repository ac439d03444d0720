// The transfer cards' state: one card per file transfer that is moving, its outcome when it
// ends, the closing timers (held while the pointer is over a card), user dismissals and the
// swipe. The view (TransferCards.vue) only draws what this holds.
import { reactive } from 'vue'
import { formatPeerError } from '../../protocol/peerErrors.js'
import { readSettings } from '../../settings/appSettings.js'
import { playNotificationChime, showAppNotification } from '../../services/notifications.js'

export const CARD_TIMINGS = Object.freeze({
  doneMs: 3000,
  otherMs: 2000,
  afterHoverMs: 1500,
  removeMs: 200,
  swipeDismissPx: 80,
  bottomPx: 24,
  gapPx: 12,
})

const ACTIVE = ['uploading', 'downloading']
const autoWriteOn = () => {
  const record = readSettings()
  return !!record && record.autoWriteReceivedToClipboard === true
}

export function outcomeOf(item) {
  if (!item) return { status: 'failed' }
  if (item.status === 'completed') return { status: 'done' }
  if (item.status === 'cancelled') return { status: 'cancelled', cancelledByPeer: !!item.cancelledByPeer }
  return { status: 'failed', error: item.error }
}

// isNetworkFailure and onNetworkFailure: the firewall help's test and its check ("文件传输").
export function createCardBoard({
  ipc,
  store,
  devices,
  hasFocus = () => document.hasFocus(),
  isNetworkFailure = () => false,
  onNetworkFailure = () => {},
}) {
  const cards = reactive([])
  const dismissed = new Set()
  const hovered = new Set()
  const timers = new Map()
  const delays = new Map()
  let previous = new Map()

  const byId = (id) => cards.find((c) => c.transferId === id)
  const peerName = (item) => devices().getDisplayNameById(item.deviceId, item.deviceName || '') || item.deviceName || ''

  function createCard(item) {
    const receive = item.direction === 'receive'
    cards.push({
      transferId: item.id,
      name: item.name,
      progress: item.progress || 0,
      speed: item.speed || 0,
      status: 'active',
      direction: receive ? 'receive' : 'send',
      deviceName: peerName(item),
      autoWriteToClipboard: receive ? autoWriteOn() : false,
      mimeType: item.mimeType,
      filePath: item.filePath,
      cancelledByPeer: false,
      error: '',
      leaving: false,
      dragX: 0,
    })
  }

  function remove(card) {
    if (card.leaving) return
    card.leaving = true
    clearTimeout(timers.get(card.transferId))
    timers.delete(card.transferId)
    setTimeout(() => {
      const i = cards.indexOf(card)
      if (i >= 0) cards.splice(i, 1)
      hovered.delete(card.transferId)
      delays.delete(card.transferId)
    }, CARD_TIMINGS.removeMs)
  }

  function dismiss(id) {
    const card = byId(id)
    if (!card) return
    // While its transfer is still moving, no new card comes back for it.
    if (previous.has(id)) dismissed.add(id)
    remove(card)
  }

  function startClosing(card, delay) {
    clearTimeout(timers.get(card.transferId))
    timers.set(card.transferId, setTimeout(() => dismiss(card.transferId), delay))
  }

  function announce(card) {
    if (card.direction !== 'receive' || hasFocus()) return
    playNotificationChime({ ipc })
    if (autoWriteOn()) return
    showAppNotification('接收到新文件', card.name, () => {
      ipc.send('navigate-to-history', { transferId: card.transferId })
      ipc.invoke('window-show').catch(() => {})
    }, { ipc })
  }

  function finish(id, outcome) {
    const card = byId(id)
    if (!card || card.leaving || timers.has(id) || card.status !== 'active') return
    if (outcome.status === 'done') announce(card)
    card.status = outcome.status
    card.cancelledByPeer = !!outcome.cancelledByPeer
    if (outcome.status === 'failed') card.error = outcome.error || ''
    if (outcome.status === 'done') card.progress = 100
    card.speed = 0
    const delay = outcome.status === 'done' ? CARD_TIMINGS.doneMs : CARD_TIMINGS.otherMs
    delays.set(id, delay)
    if (!hovered.has(id)) startClosing(card, delay)
  }

  function syncActive() {
    const now = new Map()
    for (const item of store.activeTransfers) {
      if (item.type !== 'file' || !ACTIVE.includes(item.status)) continue
      now.set(item.id, item)
      if (dismissed.has(item.id)) continue
      const card = byId(item.id)
      if (!card) {
        createCard(item)
        continue
      }
      if (card.status !== 'active') continue
      card.progress = item.progress || 0
      card.speed = item.speed || 0
      const name = devices().getDisplayNameById(item.deviceId, '')
      if (name) card.deviceName = name
      if (item.name) card.name = item.name
      if (item.mimeType) card.mimeType = item.mimeType
      if (item.filePath) card.filePath = item.filePath
    }
    for (const id of previous.keys()) {
      if (now.has(id)) continue
      dismissed.delete(id)
      finish(id, outcomeOf(store.getTransferById(id)))
    }
    previous = now
  }

  function onProgress(p) {
    if (!p || typeof p.id !== 'string') return
    const card = byId(p.id)
    if (!card || card.status !== 'active' || card.leaving) return
    card.progress = Number(p.progress) || 0
    card.speed = Number(p.speed) || 0
    if (p.fileName && p.fileName !== card.name) card.name = p.fileName
    if (p.filePath && p.filePath !== card.filePath) card.filePath = p.filePath
    if (p.status === 'completed') finish(p.id, { status: 'done' })
    else if (p.status === 'failed') {
      const raw = p.error && typeof p.error === 'object' ? p.error.code ?? p.error.message : p.error
      finish(p.id, { status: 'failed', error: formatPeerError(raw) })
      if (isNetworkFailure(String(raw ?? ''))) onNetworkFailure(String(raw ?? ''), '文件传输')
    } else if (p.status === 'cancelled') finish(p.id, { status: 'cancelled', cancelledByPeer: !!p.cancelledByPeer })
  }

  function pointerEnter(id) {
    hovered.add(id)
    clearTimeout(timers.get(id))
    timers.delete(id)
  }

  function pointerLeave(id) {
    hovered.delete(id)
    const card = byId(id)
    if (!card || card.status === 'active' || card.leaving || timers.has(id)) return
    startClosing(card, delays.get(id) || CARD_TIMINGS.afterHoverMs)
  }

  // A release after a drag of dx pixels (negative: to the left).
  function swipeEnd(id, dx) {
    const card = byId(id)
    if (!card) return
    if (dx <= -CARD_TIMINGS.swipeDismissPx) dismiss(id)
    else card.dragX = 0
  }

  function dispose() {
    for (const t of timers.values()) clearTimeout(t)
    timers.clear()
    cards.splice(0, cards.length)
  }

  return { cards, syncActive, onProgress, finish, dismiss, pointerEnter, pointerLeave, swipeEnd, dispose, isDismissed: (id) => dismissed.has(id) }
}

// Bottoms of the cards in creation order: the first 24 px up, each next one 12 px above the
// previous card's top.
export function stackBottoms(heights) {
  const out = []
  let bottom = CARD_TIMINGS.bottomPx
  for (const h of heights) {
    out.push(bottom)
    bottom += (Number(h) || 0) + CARD_TIMINGS.gapPx
  }
  return out
}
