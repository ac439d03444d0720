// Where the radar puts its devices and how a dragged card finds its new place: slots from
// 12 o'clock clockwise, at least four of them, on a circle of 41 % around the centre.
export const RADAR_ORDER_KEY = 'radar_device_order'
export const MIN_SLOTS = 4
export const DRAG_THRESHOLD_PX = 5
export const RADAR_MAX_SIDE = 600

export function slotCount(n) {
  return Math.max(n, MIN_SLOTS)
}

export function slotAngle(index, n) {
  return -Math.PI / 2 + (index * 2 * Math.PI) / slotCount(n)
}

// The card's centre in percent of the radar square, and whether its label sits above it.
export function slotPlace(index, n) {
  const a = slotAngle(index, n)
  return { left: 50 + 41 * Math.cos(a), top: 50 + 41 * Math.sin(a), labelAbove: Math.sin(a) > 0.3 }
}

// Where the send card of a device at `place` stands in a radar square of `side` px: its top left
// corner in px and the side it opens on. It opens under the card (over it in the lower part of
// the circle), 12 px away; when that would cover the centre's drop zone ("选择文件", the middle
// 32 % of the square), it opens beside the card instead, on the side with more room.
export const SEND_CARD_WIDTH = 260
const GAP = 12

export function sendCardPlace(place, side, card, height) {
  const cx = (place.left / 100) * side
  const cy = (place.top / 100) * side
  const zone = { left: side * 0.34, top: side * 0.34, right: side * 0.66, bottom: side * 0.66 }
  const covers = (r) => r.left < zone.right && r.left + SEND_CARD_WIDTH > zone.left && r.top < zone.bottom && r.top + height > zone.top
  const stacked = place.labelAbove
    ? { left: cx - SEND_CARD_WIDTH / 2, top: cy - card / 2 - GAP - height, side: 'above' }
    : { left: cx - SEND_CARD_WIDTH / 2, top: cy + card / 2 + GAP, side: 'below' }
  if (!covers(stacked)) return stacked
  // Beside the card, level with it, clear of the zone vertically where it can be.
  const top = place.labelAbove ? Math.max(zone.bottom + GAP, cy + card / 2 - height) : Math.min(zone.top - GAP - height, cy - card / 2)
  const right = { left: cx + card / 2 + GAP, top, side: 'right' }
  const left = { left: cx - card / 2 - GAP - SEND_CARD_WIDTH, top, side: 'left' }
  return cx >= side / 2 ? right : left.left >= 0 ? left : right
}

export function radarSide(availableWidth, windowHeight) {
  return Math.max(0, Math.min(availableWidth, windowHeight - 220, RADAR_MAX_SIDE))
}

// Card and icon sizes by device count; a wide window gets the larger set.
export function cardSizes(n, wide) {
  const step = n > 12 ? 0 : n > 8 ? 1 : n > 6 ? 2 : 3
  const cards = wide ? [46, 52, 60, 72] : [42, 46, 52, 60]
  const icons = wide ? [20, 22, 26, 30] : [18, 20, 22, 26]
  return { card: cards[step], icon: icons[step] }
}

export function readRadarOrder(storage = window.localStorage) {
  try {
    const ids = JSON.parse(storage.getItem(RADAR_ORDER_KEY))
    return Array.isArray(ids) ? ids.filter((id) => typeof id === 'string') : []
  } catch {
    return []
  }
}

export function writeRadarOrder(ids, storage = window.localStorage) {
  storage.setItem(RADAR_ORDER_KEY, JSON.stringify(ids))
}

// Ordered devices first in their stored order, then the rest by the time they were bound.
export function sortRadarDevices(devices, order) {
  const position = new Map(order.map((id, i) => [id, i]))
  return [...devices].sort((a, b) => {
    const pa = position.get(a.id)
    const pb = position.get(b.id)
    if (pa !== undefined && pb !== undefined) return pa - pb
    if (pa !== undefined) return -1
    if (pb !== undefined) return 1
    return (Number(a.boundAt) || 0) - (Number(b.boundAt) || 0)
  })
}

// The pointer's angle around the centre, clockwise from 12 o'clock, in [0, 2π).
export function pointerAngle(x, y, cx, cy) {
  const a = Math.atan2(y - cy, x - cx) + Math.PI / 2
  const full = 2 * Math.PI
  return ((a % full) + full) % full
}

// The index a dragged card moves to: it needs to pass 0.6 of a slot before it jumps.
export function reorderTarget(angle, current, n) {
  if (n <= 0) return current
  const slots = slotCount(n)
  const step = (2 * Math.PI) / slots
  let delta = angle / step - current
  while (delta >= slots / 2) delta -= slots
  while (delta < -slots / 2) delta += slots
  let target = current
  if (delta > 0.6) target = (current + Math.floor(delta + 0.4)) % n
  else if (delta < -0.6) {
    target = (((current + Math.ceil(delta - 0.4)) % n) + n) % n
  }
  return target >= n ? n - 1 : target
}

export function moveInOrder(ids, from, to) {
  const next = [...ids]
  const [moved] = next.splice(from, 1)
  next.splice(to, 0, moved)
  return next
}

// A context menu drawn at the pointer, kept 8 px inside the window.
export function placeMenu(x, y, width, height, winWidth, winHeight) {
  let left = x
  let top = y
  if (left + width > winWidth) left = winWidth - width - 8
  if (top + height > winHeight) top = winHeight - height - 8
  if (left < 0) left = 8
  if (top < 0) top = 8
  return { left, top }
}
