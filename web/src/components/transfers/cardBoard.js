// The transfer cards' state: one card per file transfer that is moving, its outcome when it
// ends, the closing timers (held while the pointer is over a card), user dismissals and the
// swipe. The view (TransferCards.vue) only draws what this holds. Only as many cards are shown
// as the view has room for (`room`): a finished card makes way for a new transfer, and a
// transfer that finds no room waits for one (it is dropped when it ends while waiting; its
// record is in the history). Received files are announced once per burst (burstAnnouncer.js).
// Every step costs the same however many transfers wait or have been seen.
import { reactive } from 'vue'
import { formatPeerError } from '../../protocol/peerErrors.js'
import { settingOn } from '../../stores/transfers/settingsMemo.js'
import { LIST_GAP_MS } from '../../stores/transfers/historyLimit.js'
import { transferFailureText } from '../../stores/transfers/transferIds.js'
import { createBurstAnnouncer } from './burstAnnouncer.js'

export const CARD_TIMINGS = Object.freeze({
  doneMs: 3000,
  otherMs: 2000,
  afterHoverMs: 1500,
  removeMs: 200,
  // A finished card gives way to a waiting transfer at most this often, so a list of thousands
  // of short files changes the cards a few times a second, not once per file.
  paceMs: 400,
  swipeDismissPx: 80,
  bottomPx: 24,
  gapPx: 12,
})

const ACTIVE = ['uploading', 'downloading']
const autoWriteOn = () => settingOn('autoWriteReceivedToClipboard')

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
  room = () => Infinity,
  announcer = createBurstAnnouncer({ ipc, hasFocus, autoWrite: autoWriteOn }),
  now = () => Date.now(),
}) {
  // When bytes last moved with each peer: a peer that goes away in the middle of a transfer (or
  // of a list) has not been stopped by a firewall, and no firewall help is offered for it.
  const movedAt = new Map()
  const movedLately = (deviceId) => deviceId !== undefined && now() - (movedAt.get(deviceId) ?? -Infinity) < LIST_GAP_MS
  const cards = reactive([])
  const shown = new Map()
  const waiting = new Set()
  const dismissed = new Set()
  const hovered = new Set()
  const timers = new Map()
  const delays = new Map()
  let previous = new Map()

  const byId = (id) => shown.get(id)
  const peerName = (item) => devices().getDisplayNameById(item.deviceId, item.deviceName || '') || item.deviceName || ''
  const staying = () => cards.reduce((n, c) => n + (c.leaving ? 0 : 1), 0)

  let lastCreated = -Infinity
  let paceTimer = null
  const paced = () => now() - lastCreated < CARD_TIMINGS.paceMs
  function paceLater() {
    if (paceTimer) return
    paceTimer = setTimeout(() => {
      paceTimer = null
      fillRoom()
    }, Math.max(0, lastCreated + CARD_TIMINGS.paceMs - now()))
  }

  // Room for one more card: a free place, else (at the pace) the oldest finished card that is
  // not under the pointer leaves for it.
  function makeRoom() {
    if (staying() < room()) return true
    const done = cards.find((c) => !c.leaving && c.status !== 'active' && !hovered.has(c.transferId))
    if (!done) return false
    if (paced()) {
      paceLater()
      return false
    }
    remove(done)
    return true
  }

  function place(item) {
    if (makeRoom()) createCard(item)
    else waiting.add(item.id)
  }

  // Room goes to the transfers that wait, in the order they came.
  function fillRoom() {
    for (const id of waiting) {
      const item = previous.get(id)
      // A card that left for lack of room comes back once it is gone.
      if (item && shown.has(id) && shown.get(id).leaving && !dismissed.has(id)) return
      if (!item || shown.has(id) || dismissed.has(id)) {
        waiting.delete(id)
        continue
      }
      if (!makeRoom()) return
      waiting.delete(id)
      createCard(item)
    }
  }

  function createCard(item) {
    const receive = item.direction === 'receive'
    cards.push({
      transferId: item.id,
      deviceId: item.deviceId,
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
    shown.set(item.id, cards[cards.length - 1])
    lastCreated = now()
  }

  function remove(card) {
    if (card.leaving) return
    card.leaving = true
    clearTimeout(timers.get(card.transferId))
    timers.delete(card.transferId)
    setTimeout(() => {
      const i = cards.indexOf(card)
      if (i >= 0) cards.splice(i, 1)
      if (shown.get(card.transferId) === card) shown.delete(card.transferId)
      hovered.delete(card.transferId)
      delays.delete(card.transferId)
      fillRoom()
    }, CARD_TIMINGS.removeMs)
  }

  function dismiss(id) {
    const card = byId(id)
    if (!card) return
    // While its transfer is still moving, no new card comes back for it.
    if (previous.has(id)) dismissed.add(id)
    remove(card)
  }

  // The view's room changed (the window was resized, the page under the cards changed). Cards
  // beyond the new room leave, the newest first: a finished one for good, a moving one back to
  // the waiting transfers, to come back as room frees.
  function roomChanged() {
    let excess = staying() - room()
    for (let i = cards.length - 1; i >= 0 && excess > 0; i -= 1) {
      const card = cards[i]
      if (card.leaving) continue
      if (card.status === 'active' && previous.has(card.transferId)) waiting.add(card.transferId)
      remove(card)
      excess -= 1
    }
    fillRoom()
  }

  function startClosing(card, delay) {
    clearTimeout(timers.get(card.transferId))
    timers.set(card.transferId, setTimeout(() => dismiss(card.transferId), delay))
  }

  function finish(id, outcome) {
    const card = byId(id)
    if (!card || card.leaving || timers.has(id) || card.status !== 'active') return
    card.status = outcome.status
    card.cancelledByPeer = !!outcome.cancelledByPeer
    if (outcome.status === 'failed') card.error = outcome.error || ''
    if (outcome.status === 'done') card.progress = 100
    card.speed = 0
    const delay = outcome.status === 'done' ? CARD_TIMINGS.doneMs : CARD_TIMINGS.otherMs
    delays.set(id, delay)
    if (!hovered.has(id)) startClosing(card, delay)
    if (waiting.size) fillRoom()
  }

  function syncActive() {
    const now = new Map()
    for (const item of store.activeTransfers) {
      if (item.type !== 'file' || !ACTIVE.includes(item.status)) continue
      now.set(item.id, item)
      if (dismissed.has(item.id) || waiting.has(item.id)) continue
      const card = byId(item.id)
      if (!card) {
        place(item)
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
      waiting.delete(id)
      const item = store.getTransferById(id)
      finish(id, outcomeOf(item))
      if (item && item.status === 'completed' && item.direction === 'receive') announcer.received(id, item.name)
    }
    previous = now
  }

  function onProgress(p) {
    if (!p || typeof p.id !== 'string') return
    const item = store.getTransferById(p.id)
    if (item && p.status === 'transferring' && Number(p.transferred) > 0) movedAt.set(item.deviceId, now())
    if (p.status === 'completed' && item && item.type === 'file' && item.direction === 'receive') {
      announcer.received(p.id, p.fileName || item.name)
    }
    // A receive that failed before it was ever shown still gets its card, ended.
    if (p.status === 'failed' && !byId(p.id) && item && item.type === 'file' && item.direction === 'receive' && makeRoom()) createCard(item)
    const card = byId(p.id)
    if (!card || card.status !== 'active' || card.leaving) return
    card.progress = Number(p.progress) || 0
    card.speed = Number(p.speed) || 0
    if (p.fileName && p.fileName !== card.name) card.name = p.fileName
    if (p.filePath && p.filePath !== card.filePath) card.filePath = p.filePath
    if (p.status === 'completed') finish(p.id, { status: 'done' })
    else if (p.status === 'failed') {
      const raw = p.error && typeof p.error === 'object' ? p.error.code ?? p.error.message : p.error
      finish(p.id, { status: 'failed', error: transferFailureText(raw, card.direction, formatPeerError) })
      if (isNetworkFailure(String(raw ?? '')) && !movedLately(card.deviceId)) onNetworkFailure(String(raw ?? ''), '文件传输')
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
    clearTimeout(paceTimer)
    paceTimer = null
    for (const t of timers.values()) clearTimeout(t)
    timers.clear()
    announcer.dispose()
    movedAt.clear()
    cards.splice(0, cards.length)
    shown.clear()
    waiting.clear()
  }

  return {
    cards, syncActive, onProgress, finish, dismiss, pointerEnter, pointerLeave, swipeEnd, roomChanged, dispose,
    isDismissed: (id) => dismissed.has(id),
    waitingCount: () => waiting.size,
  }
}

// Bottoms of the cards in creation order: the first `base` px up (24 unless the page's controls
// take that place, cardBand), each next one 12 px above the previous card's top.
export function stackBottoms(heights, base = CARD_TIMINGS.bottomPx) {
  const out = []
  let bottom = base
  for (const h of heights) {
    out.push(bottom)
    bottom += (Number(h) || 0) + CARD_TIMINGS.gapPx
  }
  return out
}

// How many cards the window has room for: they stay in its lower half (so the page above them
// stays reachable), at least one.
export const CARD_ROOM = Object.freeze({ share: 0.5, defaultHeightPx: 84 })

export function roomFor(windowHeight, cardHeight = CARD_ROOM.defaultHeightPx) {
  const height = Number(cardHeight) > 0 ? Number(cardHeight) : CARD_ROOM.defaultHeightPx
  const space = (Number(windowHeight) || 0) * CARD_ROOM.share - CARD_TIMINGS.bottomPx + CARD_TIMINGS.gapPx
  return Math.max(1, Math.floor(space / (height + CARD_TIMINGS.gapPx)))
}

// The column the cards stand in (CSS of TransferCards.vue): left edge and width, in px.
export const CARD_COLUMN = Object.freeze({ left: 84, width: 236 })
// Elements a page marks with this attribute are its controls: no card is ever drawn over them.
export const KEEP_OFF_ATTRIBUTE = 'data-cards-keep-off'

// Where the cards may stand in a window `windowHeight` px high whose controls that reach into
// the cards' column are `obstacles` (rectangles in window coordinates: {top, bottom, left, right}):
// the lowest stretch of the column's lower half that is clear of every control by the gap between
// cards and holds at least one card. Gives `base`, the first card's bottom in px above the
// window's bottom edge, and `room`, how many cards fit there (0 when no stretch holds one: the
// transfers wait until the window or the page leaves room).
export function cardBand(windowHeight, obstacles = [], cardHeight = CARD_ROOM.defaultHeightPx, column = CARD_COLUMN) {
  const height = Number(windowHeight) || 0
  const card = Number(cardHeight) > 0 ? Number(cardHeight) : CARD_ROOM.defaultHeightPx
  const { gapPx, bottomPx } = CARD_TIMINGS
  const top = height * (1 - CARD_ROOM.share)
  const right = column.left + column.width
  const blocked = obstacles
    .filter((r) => r && r.right > column.left && r.left < right && r.bottom > r.top && r.bottom > top && r.top < height)
    .map((r) => [r.top - gapPx, r.bottom + gapPx])
    .sort((x, y) => y[1] - x[1])
  // From the bottom up: each stretch between the controls, the lowest one that holds a card wins.
  let low = height - bottomPx
  for (let i = 0; i <= blocked.length; i += 1) {
    const next = i < blocked.length ? blocked[i] : [-Infinity, top]
    const high = Math.max(top, Math.min(next[1], low))
    const space = low - high
    if (space >= card) return { base: height - low, room: Math.floor((space + gapPx) / (card + gapPx)) }
    low = Math.min(low, next[0])
    if (low <= top) break
  }
  return { base: bottomPx, room: 0 }
}
