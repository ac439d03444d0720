// The shell's small rules, apart from the component: the tray list, the pushes, the recent
// transfers, the quit shortcut, the daily check, the badge texts, the base name of a path.
import { deviceDisplayName } from '../../../kit/deviceKinds.js'
import { t } from '../../../i18n/language.js'

export const TRAY_LIMIT = 8
export const RECENT_LIMIT = 8
export const DAY_MS = 86_400_000

export function trayDeviceItems(devices, pinned, latestMessageTimeOf, unreadCountOf) {
  const ordered = [...devices].sort((a, b) => {
    const pa = pinned.has(a.id) ? 0 : 1
    const pb = pinned.has(b.id) ? 0 : 1
    if (pa !== pb) return pa - pb
    const ta = Number(latestMessageTimeOf(a.id)) || 0
    const tb = Number(latestMessageTimeOf(b.id)) || 0
    if (ta !== tb) return tb - ta
    return String(a.name ?? '').localeCompare(String(b.name ?? ''))
  })
  return ordered.slice(0, TRAY_LIMIT).map((d) => ({
    id: d.id,
    name: deviceDisplayName(d),
    status: d.status,
    unreadCount: Number(unreadCountOf(d.id)) || 0,
  }))
}

export function boundDevicePush(devices) {
  return devices.map((d) => ({ id: d.id, name: deviceDisplayName(d), ip: d.ip, port: d.port }))
}

export function recentTransferEntries(transfers) {
  return transfers
    .filter((x) => x && (x.status === 'completed' || x.status === 'failed'))
    .sort((a, b) => (Number(b.timestamp) || 0) - (Number(a.timestamp) || 0))
    .slice(0, RECENT_LIMIT)
    .map((x) => ({
      id: x.id,
      name: x.name,
      direction: x.direction || 'send',
      deviceName: x.deviceName || t('未知设备'),
      timestamp: x.timestamp,
      filePath: x.filePath,
      type: x.type,
      mimeType: x.mimeType,
      content: x.content,
    }))
}

export function isQuitShortcut(event) {
  return !!event && !!(event.ctrlKey || event.metaKey) && typeof event.key === 'string' && event.key.toLowerCase() === 'q'
}

export function dailyCheckDue(lastCheckText, now) {
  const last = Number.parseInt(lastCheckText ?? '', 10)
  return now - (Number.isFinite(last) ? last : 0) >= DAY_MS
}

export function badgeText(count) {
  const n = Number(count) || 0
  if (n <= 0) return ''
  return n > 99 ? '99+' : String(n)
}

export function baseName(path) {
  const text = String(path ?? '')
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'))
  return cut >= 0 ? text.slice(cut + 1) : text
}

export function parsePinned(value) {
  if (value === null || value === undefined) return new Set()
  try {
    const list = typeof value === 'string' ? JSON.parse(value) : value
    return new Set(Array.isArray(list) ? list.filter((id) => typeof id === 'string') : [])
  } catch {
    return new Set()
  }
}
