// Share links as the drawer handles them: the pickup code, the defaults for new links, the
// search, the browser summary of a download request, and making links for a list of paths.
import { t } from '../../i18n/language.js'

export const SHARE_SETTINGS_KEY = 'share-drawer-settings'

// The code a browser types on the share page: the id's last four characters.
export function pickupCode(shareId) {
  return String(shareId ?? '').slice(-4).toLowerCase()
}

export function readShareDefaults(storage = window.localStorage) {
  try {
    const stored = JSON.parse(storage.getItem(SHARE_SETTINGS_KEY))
    if (stored && typeof stored === 'object') {
      return { oneTime: stored.oneTime !== false, requireApproval: stored.requireApproval !== false }
    }
  } catch {
    // unreadable: the defaults
  }
  return { oneTime: true, requireApproval: true }
}

export function writeShareDefaults(defaults, storage = window.localStorage) {
  storage.setItem(SHARE_SETTINGS_KEY, JSON.stringify({ oneTime: !!defaults.oneTime, requireApproval: !!defaults.requireApproval }))
}

export function filterShares(shares, query) {
  const q = String(query ?? '').trim().toLowerCase()
  if (!q) return shares
  return shares.filter((s) => String(s.fileName ?? '').toLowerCase().includes(q))
}

const WINDOWS_NAMES = { '10.0': '10/11', '6.3': '8.1', '6.2': '8', '6.1': '7' }

function systemPart(ua) {
  if (/iPad/.test(ua)) return 'iPad'
  if (/iPhone/.test(ua)) return 'iPhone'
  if (/Android/.test(ua)) {
    const m = /Android[ /](\d+)/.exec(ua)
    return m ? `Android ${m[1]}` : 'Android'
  }
  const win = /Windows NT (\d+(?:\.\d+)?)/.exec(ua)
  if (win) return `Windows ${WINDOWS_NAMES[win[1]] || win[1]}`
  if (/Mac OS X/.test(ua)) {
    const m = /Mac OS X (\d+(?:[._]\d+)*)/.exec(ua)
    return m ? `macOS ${m[1].replace(/_/g, '.')}` : 'macOS'
  }
  if (/Linux/.test(ua)) return 'Linux'
  return ''
}

function browserPart(ua) {
  const tokens = [
    [/Edg\/(\d+)/, 'Edge'],
    [/OPR\/(\d+)/, 'Opera'],
    [/Chrome\/(\d+)/, 'Chrome'],
    [/Firefox\/(\d+)/, 'Firefox'],
    [/Version\/(\d+)[^\s]*.*Safari/, 'Safari'],
  ]
  for (const [pattern, name] of tokens) {
    const m = pattern.exec(ua)
    if (m) return `${name} ${m[1]}`
  }
  return /Safari/.test(ua) ? 'Safari' : ''
}

// "macOS 14.2 · Safari 17"; a browser's own text, shown only as text.
export function browserSummary(userAgent) {
  const ua = String(userAgent ?? '')
  const parts = [systemPart(ua), browserPart(ua)].filter(Boolean)
  return parts.length ? parts.join(' · ') : t('未知浏览器')
}

// One link per path with the current defaults. A path whose link cannot be made shows the
// native text and the others go on; the count is of links made, so the toast never claims
// links that do not exist.
export async function createShareLinks(ipc, paths, defaults, onError = () => {}) {
  let made = 0
  let lastUrl = ''
  for (const path of paths) {
    const reply = await ipc.invoke('create-share-link', path, !!defaults.oneTime, !!defaults.requireApproval)
    if (reply && reply.success && reply.url) {
      made += 1
      lastUrl = reply.url
    } else if (reply && reply.error) {
      onError(String(reply.error))
    }
  }
  return { made, lastUrl }
}

export function shareToastText(made, copied) {
  if (made === 1) return copied ? t('分享链接已生成，已复制到剪贴板') : t('分享链接已生成')
  return copied
    ? t('已生成 {count} 个分享链接，最新链接已复制到剪贴板', { count: made })
    : t('已生成 {count} 个分享链接', { count: made })
}

// "m:ss" of a countdown in seconds.
export function countdownText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}
