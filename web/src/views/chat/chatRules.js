// The chat page's rules: the order and preview line of the device list, the shown window of
// messages, time separators, picture sizes, countdowns and the reduced message forms that go to
// the popup and the search window.
import { deviceDisplayName } from '../../kit/deviceKinds.js'
import { isImageFile, isVideoFile } from '../../kit/fileKinds.js'

export const PAGE_STEP = 30
export const SEPARATOR_GAP_MS = 1800 * 1000
export const SIDEBAR_MIN = 200
export const SIDEBAR_MAX = 450
export const SIDEBAR_DEFAULT = 280

const time = (value) => {
  const n = value instanceof Date ? value.getTime() : Number(new Date(value ?? 0).getTime())
  return Number.isFinite(n) ? n : 0
}

export function makeMessageId(prefix, now = Date.now(), random = Math.random) {
  return `${prefix}${now}-${random().toString(36).slice(2, 8).padEnd(6, '0')}`
}

export function filterDevices(devices, text) {
  const q = typeof text === 'string' ? text.trim().toLowerCase() : ''
  if (!q) return devices.slice()
  return devices.filter((d) => deviceDisplayName(d).toLowerCase().includes(q) || String(d.name || '').toLowerCase().includes(q))
}

// Pinned first, then the newest last message, then the newest pairing, then the name.
export function orderDevices(devices, pinned, lastMessageTime) {
  return devices.slice().sort((a, b) => {
    const pa = pinned.has(a.id) ? 1 : 0
    const pb = pinned.has(b.id) ? 1 : 0
    if (pa !== pb) return pb - pa
    const la = lastMessageTime(a.id) || 0
    const lb = lastMessageTime(b.id) || 0
    if (la !== lb) return lb - la
    const ba = time(a.boundAt)
    const bb = time(b.boundAt)
    if (ba !== bb) return bb - ba
    return deviceDisplayName(a).localeCompare(deviceDisplayName(b))
  })
}

export function previewLine(message) {
  if (!message) return { text: '暂无消息', translate: true }
  if (message.type === 'text') {
    const content = String(message.content || '')
    return { text: content.length > 20 ? content.slice(0, 20) + '...' : content }
  }
  const name = message.content || ''
  if (isImageFile(message.mimeType, name)) return { text: '[图片]', translate: true }
  if (isVideoFile(message.mimeType, name)) return { text: '[视频]', translate: true }
  return { text: '[文件]', translate: true, suffix: ' ' + name }
}

export function lastSendFailed(message) {
  return !!message && message.direction === 'send' && (message.sendStatus === 'failed' || message.transferStatus === 'failed')
}

export function parsePinnedIds(value) {
  try {
    const list = JSON.parse(value)
    return Array.isArray(list) ? new Set(list.filter((x) => typeof x === 'string')) : null
  } catch {
    return null
  }
}

export function storedSidebarWidth(text) {
  const n = Number(text)
  return Number.isFinite(n) && n >= SIDEBAR_MIN && n <= SIDEBAR_MAX ? n : SIDEBAR_DEFAULT
}

export function clampSidebar(width) {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, width))
}

// Whether a time separator precedes `message`, shown after `previous` (none: it is the first shown).
export function separatorAfter(previous, message) {
  return !previous || time(message.timestamp) - time(previous.timestamp) > SEPARATOR_GAP_MS
}

// Which messages precede a time separator among the shown ones.
export function separatorBefore(shown) {
  return shown.map((m, i) => separatorAfter(i === 0 ? null : shown[i - 1], m))
}

// The shown messages (the last `count` of `total`) cut into blocks of PAGE_STEP counted from the
// conversation's first message, so that a block keeps its messages while older pages are added
// above it: [{ from, to }] in order, `to` exclusive.
// The block a message index falls in, named by the index of its first message.
export const blockKey = (index) => index - (index % PAGE_STEP)

export function shownBlocks(total, count) {
  const start = Math.max(0, total - Math.max(0, count))
  const blocks = []
  for (let from = blockKey(start); from < total; from += PAGE_STEP) {
    blocks.push({ from: Math.max(from, start), to: Math.min(from + PAGE_STEP, total) })
  }
  return blocks
}

// What the panel keys a message's picture size, load failure and missing mark by.
export const messageFileKey = (m) => m.filePath || m.id

// Which blocks of a long conversation keep their rows in the page. A block within NEAR_SCREENS
// screens of the viewport (at least NEAR_MIN_PX) keeps them, or gets them back; one beyond twice
// that gives them up for a placeholder of its height, so that the page holds only the rows around
// the viewport however far the user scrolled. Between the two a block stays as it is, so that a
// block on the edge does not come and go at each step.
// blocks: [{ key, top, height, far }] in the list's coordinates; returns the keys that change:
// { toFar: [{ key, height }], toNear: [key] }.
export const NEAR_SCREENS = 2
export const NEAR_MIN_PX = 1200

export function blockChanges(blocks, scrollTop, viewport) {
  const near = Math.max(viewport * NEAR_SCREENS, NEAR_MIN_PX)
  const toFar = []
  const toNear = []
  for (const b of blocks) {
    const above = scrollTop - (b.top + b.height)
    const below = b.top - (scrollTop + viewport)
    const distance = Math.max(above, below, 0)
    if (b.far && distance <= near) toNear.push(b.key)
    else if (!b.far && distance > 2 * near && b.height > 0) toFar.push({ key: b.key, height: b.height })
  }
  return { toFar, toNear }
}

export function grownWindow(current, total) {
  return Math.min(total, current + PAGE_STEP)
}

// The shown size of a picture: its natural size scaled into 280 × 300, or nothing known.
export function bubbleImageSize(width, height) {
  const w = Number(width)
  const h = Number(height)
  if (!(w > 0) || !(h > 0)) return null
  const scale = Math.min(280 / w, 300 / h, 1)
  return { width: Math.round(w * scale), height: Math.round(h * scale) }
}

export function countdownMap(messages, now = Date.now()) {
  const map = {}
  for (const m of messages) {
    if (!m.autoDestruct || !m.autoDestructAt) continue
    const left = Math.ceil((Number(m.autoDestructAt) - now) / 1000)
    if (left > 0) map[m.id] = left
  }
  return map
}

export function sameMap(a, b) {
  const ka = Object.keys(a)
  if (ka.length !== Object.keys(b).length) return false
  return ka.every((k) => a[k] === b[k])
}

export function searchForm(m) {
  return {
    id: m.id,
    type: m.type,
    content: m.content,
    direction: m.direction,
    timestamp: time(m.timestamp),
    fileSize: m.fileSize,
    mimeType: m.mimeType,
    filePath: m.filePath,
    imageWidth: m.imageWidth,
    imageHeight: m.imageHeight,
    linkMeta: m.linkMeta,
  }
}

export function popupForm(m) {
  return {
    id: m.id,
    type: m.type,
    content: m.content,
    direction: m.direction,
    timestamp: time(m.timestamp),
    fileSize: m.fileSize,
    mimeType: m.mimeType,
    filePath: m.filePath,
    imageWidth: m.imageWidth,
    imageHeight: m.imageHeight,
    transferStatus: m.transferStatus,
    transferProgress: m.transferProgress,
    transferSpeed: m.transferSpeed,
    transferredBytes: m.transferredBytes,
    sendStatus: m.sendStatus,
    error: m.error,
  }
}

export function baseName(path) {
  const parts = String(path || '').split(/[\\/]/).filter(Boolean)
  return parts.length ? parts[parts.length - 1] : 'unknown'
}

// A path from a file: URL or a percent-encoded path, for "show-item-in-folder".
export function folderPath(path) {
  let p = String(path || '')
  if (p.startsWith('file://')) p = p.slice('file://'.length)
  try {
    return decodeURIComponent(p)
  } catch {
    return p
  }
}

// A message that may be copied from under its bubble.
export function canCopy(message, { missing = false, imageFailed = false } = {}) {
  if (message.type === 'text') return true
  if (!message.filePath || missing) return false
  if (message.transferStatus && message.transferStatus !== 'completed') return false
  return !(isImageFile(message.mimeType, message.content) && imageFailed)
}
