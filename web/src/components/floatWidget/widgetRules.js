// The quick-send widget's geometry, identities and small rules.
export const COLLAPSED_SIZE = 80
export const EXPANDED_WIDTH = 320
export const DEFAULT_PORT = 38888

const HEADER = 42
const GRID_PADDING = 22
const ROW = 54
const ROW_GAP = 7
const FOOTER = 40
const FRAME = 14

export const TIMINGS = Object.freeze({
  resizeMs: 210,
  collapseMs: 180,
  badgeMs: 1900,
  dragLeaveGraceMs: 140,
  closeMs: 170,
  savePositionMs: 700,
  dragThresholdPx: 2,
})

export function gridRows(deviceCount) {
  const n = Math.max(0, Math.floor(Number(deviceCount) || 0))
  return Math.min(Math.max(Math.ceil(n / 2), 2), 3)
}

// The window size: 80 × 80 collapsed; expanded 320 wide, as tall as its rows of device cards.
export function widgetSize(expanded, deviceCount) {
  if (!expanded) return { width: COLLAPSED_SIZE, height: COLLAPSED_SIZE }
  const rows = gridRows(deviceCount)
  const grid = GRID_PADDING + rows * ROW + (rows - 1) * ROW_GAP
  return { width: EXPANDED_WIDTH, height: HEADER + grid + FOOTER + 2 * FRAME }
}

export function gridScrolls(deviceCount) {
  return Number(deviceCount) >= 6
}

// The stored position {x, y}, or null when it is missing or not two finite numbers.
export function parseStoredPosition(text) {
  if (typeof text !== 'string' || text === '') return null
  let value
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null
  const { x, y } = value
  if (typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return null
  return { x, y }
}

// The point saved for the next opening: the collapsed orb's corner, since an expanded window
// keeps its right edge where the orb was.
export function positionToSave(position, currentWidth) {
  if (!position) return null
  const x = Number(position.x)
  const y = Number(position.y)
  const width = Number(currentWidth)
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null
  return { x: x + ((Number.isFinite(width) ? width : COLLAPSED_SIZE) - COLLAPSED_SIZE), y }
}

export function widgetRequestId(now = Date.now(), random = Math.random) {
  let text = ''
  while (text.length < 6) text += random().toString(36).slice(2)
  return `widget-${now}-${text.slice(0, 6)}`
}

// A device of the database as the widget lists it.
export function widgetDevice(record, knownStatus) {
  const remark = typeof record.remark === 'string' ? record.remark.trim() : ''
  const port = Number(record.port)
  const status = knownStatus || record.status
  const entry = {
    id: String(record.id ?? ''),
    name: String(record.name ?? ''),
    type: record.type || '',
    platform: record.platform || '',
    model: record.model || '',
    ip: record.ip || '',
    port: Number.isInteger(port) && port > 0 ? port : DEFAULT_PORT,
    status: status === 'online' ? 'online' : 'offline',
  }
  if (remark) entry.remark = remark
  return entry
}

// Every device but this one, online first, otherwise in list order.
export function widgetDeviceList(records, ownIp, statuses = new Map()) {
  const list = (Array.isArray(records) ? records : [])
    .filter((r) => r && r.id && (!ownIp || r.ip !== ownIp))
    .map((r) => widgetDevice(r, statuses.get(String(r.id))))
  return [...list.filter((d) => d.status === 'online'), ...list.filter((d) => d.status !== 'online')]
}

// Whether a heartbeat names another set of devices than the list shows.
export function sameDeviceIds(listed, reported) {
  const a = new Set(listed.map((d) => d.id))
  const b = new Set(reported.map((r) => String(r.deviceId)))
  if (a.size !== b.size) return false
  for (const id of a) if (!b.has(id)) return false
  return true
}

// A pointer position hits a rectangle when the raw point or the point divided by the device
// pixel ratio lies in it.
export function hits(rect, position, ratio = 1) {
  if (!rect || !position) return false
  const inside = (x, y) => x >= rect.left && x <= rect.right && y >= rect.top && y <= rect.bottom
  const x = Number(position.x)
  const y = Number(position.y)
  if (inside(x, y)) return true
  const r = Number(ratio) || 1
  return r !== 1 && inside(x / r, y / r)
}

function baseName(path) {
  const parts = String(path ?? '').replace(/\\/g, '/').split('/')
  return parts[parts.length - 1] || String(path ?? '')
}

export const TEXT_SUMMARY_LENGTH = 120

// What the clipboard sheet says about its content.
export function sheetSummary(content) {
  if (content.type === 'files') {
    const paths = content.filePaths
    const first = baseName(paths[0])
    return paths.length > 1 ? { name: first, count: paths.length } : { name: first, count: 1 }
  }
  return { text: [...content.text].slice(0, TEXT_SUMMARY_LENGTH).join('') }
}

export function meanProgress(values) {
  const list = [...values]
  if (list.length === 0) return 0
  return Math.round(list.reduce((sum, v) => sum + v, 0) / list.length)
}

export function clampProgress(value) {
  const n = Number(value)
  if (!Number.isFinite(n)) return 0
  return Math.min(100, Math.max(0, n))
}
