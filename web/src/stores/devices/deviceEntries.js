// The shapes of device entries as the pages hold them: dates, the page cache, what goes to the
// native side, the platform label, and the IPv4 check of the bind-by-IP dialog.

export const BOUND_CACHE_KEY = 'velmaren_pc_bound_devices_cache'
export const OBSOLETE_DISCOVERED_KEY = 'cached-discovered-devices'
export const DEFAULT_PEER_PORT = 38888

// A date from a Date, milliseconds or a date text; the fallback when none of them is valid.
export function toDate(value, fallback) {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? fallback : value
  if (typeof value === 'number' || (typeof value === 'string' && value !== '')) {
    const date = new Date(typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : value)
    if (!Number.isNaN(date.getTime())) return date
  }
  return fallback
}

export function toMillis(value) {
  const date = toDate(value, null)
  return date ? date.getTime() : value
}

// A stored or cached record as a bound entry: boundAt from boundAt, else lastSeen, else now.
export function boundEntryFrom(record, now, status) {
  const r = record && typeof record === 'object' ? record : {}
  const lastSeen = toDate(r.lastSeen, now)
  const entry = { ...r, boundAt: toDate(r.boundAt, toDate(r.lastSeen, now)), lastSeen }
  if (status !== undefined) entry.status = status
  return entry
}

export function readBoundCache(storage, now) {
  try {
    const list = JSON.parse(storage.getItem(BOUND_CACHE_KEY) ?? 'null')
    if (!Array.isArray(list)) return []
    return list.filter((d) => d && typeof d === 'object').map((d) => boundEntryFrom(d, now))
  } catch {
    return []
  }
}

export function writeBoundCache(storage, list) {
  try {
    storage.setItem(BOUND_CACHE_KEY, JSON.stringify(list))
  } catch {
    // A full or refused page storage only costs the fast start.
  }
}

// The native side reads the two dates as milliseconds; a date text would be taken as missing and
// the last-seen time replaced by the time of the write.
export function databaseRecord(entry) {
  const record = { ...entry }
  if (record.lastSeen !== undefined) record.lastSeen = toMillis(record.lastSeen)
  if (record.boundAt !== undefined) record.boundAt = toMillis(record.boundAt)
  delete record.isBound
  return record
}

export function nativePushEntry(d) {
  return {
    id: d.id,
    name: d.name,
    remark: d.remark,
    ip: d.ip,
    port: d.port,
    platform: d.platform,
    type: d.type,
    status: d.status || 'offline',
  }
}

// For the details window: the two dates as milliseconds.
export function detailsEntry(device) {
  const d = { ...(device || {}) }
  if (d.lastSeen !== undefined) d.lastSeen = toMillis(d.lastSeen)
  if (d.boundAt !== undefined) d.boundAt = toMillis(d.boundAt)
  delete d.isBound
  return d
}

export function platformLabel(platform) {
  const text = typeof platform === 'string' ? platform : ''
  if (!text) return '未知'
  const p = text.toLowerCase()
  if (p.includes('harmony') || p.includes('hongmeng') || p.includes('hmos')) return 'HarmonyOS'
  if (p.includes('android')) return 'Android'
  if (p.includes('ios')) return 'iOS'
  if (p.includes('darwin')) return 'macOS'
  if (p.includes('win32') || p.includes('windows')) return 'Windows'
  if (p.includes('linux')) return 'Linux'
  return text
}

// Four dot-separated decimal parts of 0 to 255, written without leading zeros, signs or blanks.
export function isDottedIPv4(text) {
  if (typeof text !== 'string') return false
  const parts = text.split('.')
  if (parts.length !== 4) return false
  return parts.every((part) => /^\d{1,3}$/.test(part) && Number(part) <= 255 && String(Number(part)) === part)
}

// The looser check of the details window: four groups of one to three digits.
export function looksLikeIPv4(text) {
  return typeof text === 'string' && /^\d{1,3}(\.\d{1,3}){3}$/.test(text)
}
