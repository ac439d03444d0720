// The history list's rules: the one path of a received file, filtering, the four sort orders,
// the device filter and paging, and which entries are active or media.
import { isImageFile } from '../../kit/fileKinds.js'

export const PAGE_SIZE = 30
export const VIEW_MODE_KEY = 'pc-qelt-history-view-mode'
export const SORT_FIELD_KEY = 'pc-qelt-history-sort-field'
export const SORT_DIR_KEY = 'pc-qelt-history-sort-dir'
export const EXPLICIT_SORT_KEY = 'pc-qelt-explicit-sort-time'
export const SORT_FIELDS = Object.freeze(['time', 'size', 'name', 'type'])

const UNSAFE_IN_NAME = /[/\\:*?"<>|]/g

// The device's folder under the storage folder, named as the receiving side names it.
export function deviceFolderName(deviceId) {
  const name = String(deviceId ?? '').replace(UNSAFE_IN_NAME, '_').trim()
  return name === '' || name === '.' || name === '..' ? 'unknown' : name
}

// The last segment of a peer-given name; a name that ends in nothing, "." or ".." has none.
export function nameSegment(name) {
  const parts = String(name ?? '').split(/[/\\]/)
  const last = parts[parts.length - 1].trim()
  return last === '' || last === '.' || last === '..' ? '' : last
}

// The one path of an item's file: its recorded path, or for a received file the storage
// folder, the device's folder and the name's last segment; else none. Opening and revealing use
// this path, so a hostile name can never point outside its device folder.
export function resolvedFilePath(item, storagePath) {
  if (!item) return ''
  if (typeof item.filePath === 'string' && item.filePath) return item.filePath
  if (item.direction !== 'receive' || item.type === 'text') return ''
  const root = String(storagePath ?? '').replace(/\/+$/, '')
  const name = nameSegment(item.name)
  if (!root || !name) return ''
  if (item.deviceId) return `${root}/${deviceFolderName(item.deviceId)}/${name}`
  return `${root}/${name}`
}

// The one file deleting a record may take with it: a sent file's recorded path, or the recorded
// path of a received file whose transfer completed. A received record without a path, or one
// that failed or was cancelled, deletes no file: a path made from its name would point at
// another transfer's file of the same name in the device's folder.
export function deletableFilePath(item) {
  if (!item || item.type === 'text') return ''
  const recorded = typeof item.filePath === 'string' ? item.filePath : ''
  if (item.direction === 'receive' && item.status !== 'completed') return ''
  return recorded
}

export function deviceTypeForCategory(category) {
  if (category === 'phone') return 'smartphone'
  if (category === 'tablet') return 'tablet_mac'
  return 'computer'
}

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' })
export const compareText = (a, b) => collator.compare(String(a ?? ''), String(b ?? ''))

export function typeKey(item) {
  if (item.type === 'text') return 'text'
  if (item.mimeType) return String(item.mimeType).toLowerCase()
  const name = String(item.name ?? '')
  const dot = name.lastIndexOf('.')
  if (dot > 0 && dot < name.length - 1) return name.slice(dot + 1).toLowerCase()
  return 'other'
}

const FIELD_COMPARE = {
  size: (a, b) => (Number(a.size) || 0) - (Number(b.size) || 0),
  name: (a, b) => compareText(a.name, b.name),
  type: (a, b) => compareText(typeKey(a), typeKey(b)),
}

// Time order, or a field order with the items that came after the user's choice on top.
export function sortItems(items, field, dir, explicitSortTime) {
  const sign = dir === 'asc' ? 1 : -1
  const byTime = (a, b) => (Number(a.timestamp) || 0) - (Number(b.timestamp) || 0) || compareText(a.id, b.id)
  if (!FIELD_COMPARE[field]) return [...items].sort((a, b) => sign * byTime(a, b))
  const since = Number(explicitSortTime) || 0
  const fresh = items.filter((i) => (Number(i.timestamp) || 0) > since).sort((a, b) => -byTime(a, b))
  const rest = items.filter((i) => !((Number(i.timestamp) || 0) > since))
  rest.sort((a, b) => sign * (FIELD_COMPARE[field](a, b) || byTime(a, b)))
  return [...fresh, ...rest]
}

// The next field and direction after a click on a sort field.
export function nextSort(current, dir, chosen) {
  if (chosen === current) return { field: chosen, dir: dir === 'asc' ? 'desc' : 'asc' }
  return { field: chosen, dir: 'desc' }
}

export function matchesTab(item, tab) {
  if (tab === 'send') return item.direction === 'send'
  if (tab === 'receive') return item.direction === 'receive'
  return true
}

export function matchesSearch(item, query, currentDeviceName) {
  const q = String(query ?? '').trim().toLowerCase()
  if (!q) return true
  const has = (v) => typeof v === 'string' && v.toLowerCase().includes(q)
  return has(item.name) || has(item.deviceName) || has(currentDeviceName) || (item.type === 'text' && has(item.content))
}

export function filterItems(items, { deviceId = '', tab = 'all', query = '', deviceNameOf = () => '' } = {}) {
  return items.filter(
    (i) => (!deviceId || i.deviceId === deviceId) && matchesTab(i, tab) && matchesSearch(i, query, deviceNameOf(i)),
  )
}

export function tabCounts(items, deviceId = '') {
  const mine = items.filter((i) => !deviceId || i.deviceId === deviceId)
  return {
    all: mine.length,
    send: mine.filter((i) => i.direction === 'send' && i.status === 'completed').length,
    receive: mine.filter((i) => i.direction === 'receive' && i.status === 'completed').length,
  }
}

// Bound devices and the devices known only from history, newest first.
export function deviceFilterEntries(boundDevices, items, displayName) {
  const entries = new Map()
  for (const d of boundDevices) {
    if (!d || !d.id) continue
    entries.set(d.id, { id: d.id, name: displayName(d), type: d.type, time: Number(d.boundAt) || 0 })
  }
  for (const item of items) {
    if (!item.deviceId || entries.has(item.deviceId) && !entries.get(item.deviceId).historyOnly) {
      continue
    }
    const ts = Number(item.timestamp) || 0
    const known = entries.get(item.deviceId)
    if (known) known.time = Math.max(known.time, ts)
    else {
      entries.set(item.deviceId, {
        id: item.deviceId,
        name: item.deviceName || '未知设备',
        type: deviceTypeForCategory(item.deviceType),
        time: ts,
        historyOnly: true,
      })
    }
  }
  return [...entries.values()].sort((a, b) => b.time - a.time)
}

// The page size that shows the item at this index of the sorted list.
export function pageCountFor(index) {
  return Math.max(1, Math.ceil((index + 1) / PAGE_SIZE)) * PAGE_SIZE
}

const ACTIVE_STATUSES = ['uploading', 'downloading']
export const isActiveTransfer = (item) => ACTIVE_STATUSES.includes(item.status)

// A completed image or video whose file this computer can open.
export const isMediaItem = (item, path) =>
  item.status === 'completed' && !!path && item.type !== 'text' &&
  (isImageFile(item.mimeType, item.name) || String(item.mimeType || '').startsWith('video/'))

export const HISTORY_PATH = '/history'

// Whether the page marks the new transfers read now: only while the history is the shown route,
// on opening it (even with none new) and whenever new ones arrive while it stays shown.
export function marksNewRead(shownPath, newCount, opened) {
  if (shownPath !== HISTORY_PATH) return false
  return opened || newCount > 0
}

// What a list row says of an item's state: failed with its error, cancelled by whom, moving
// which way, or done which way.
export function historyRowStatus(item) {
  const status = item && item.status
  const sent = item && item.direction === 'send'
  if (status === 'failed') return { kind: 'failed', label: '传输失败', error: String((item && item.error) || '') || '传输失败' }
  if (status === 'cancelled') return { kind: 'cancelled', label: item.cancelledByPeer ? '对方已取消' : '已取消' }
  if (isActiveTransfer(item)) return { kind: 'moving', label: sent ? '发送中' : '接收中' }
  return { kind: 'done', label: sent ? '已发送' : '已接收' }
}
