// The ids the pages give transfers, and which ids belong elsewhere (chat, face-to-face).
const randomPart = (length) => Math.random().toString(36).slice(2, 2 + length)

export const generateId = (now = Date.now()) => `transfer_${now}_${randomPart(9)}`
// Clipboard sync sends one copy to each device within the same millisecond; its ids never repeat.
export { clipboardFileId, clipboardTextId } from '../../services/clipboardSyncIds.js'
export const receivedTextId = (now = Date.now()) => `text_recv_${now}_${randomPart(9)}`

export const CHAT_TRANSFER_PREFIX = 'chat-transfer-'
export const isChatTransferId = (id) => typeof id === 'string' && id.startsWith(CHAT_TRANSFER_PREFIX)
export const isClipboardId = (id) => typeof id === 'string' && id.startsWith('clipboard-')

// An item or an id counts as face-to-face by its flag or by its id's prefix.
export function isF2fTransfer(itemOrId) {
  if (itemOrId && typeof itemOrId === 'object' && itemOrId.isF2f === true) return true
  const id = typeof itemOrId === 'string' ? itemOrId : itemOrId && (itemOrId.id ?? itemOrId.transferId)
  return typeof id === 'string' && (id.startsWith('f2f-') || id.startsWith('f2f_'))
}

// The last segment of a path in either separator style.
export function lastSegment(path) {
  if (typeof path !== 'string' || !path) return ''
  const parts = path.replace(/\\/g, '/').split('/')
  return parts[parts.length - 1] || ''
}

export function utf8Length(text) {
  return new TextEncoder().encode(String(text ?? '')).length
}

export function shortened(text, max) {
  const s = String(text ?? '')
  return s.length > max ? `${s.slice(0, max)}…` : s
}

// The failure text of a transfer in the user's words: the peer's codes as the sender reads them,
// except a full disk on this device, which ends a file this device was receiving.
export const RECEIVER_DISK_FULL = '磁盘空间不足'
export function transferFailureText(error, direction, format) {
  if (direction === 'receive' && error === 'IO_DISK_FULL') return RECEIVER_DISK_FULL
  return format(error)
}
