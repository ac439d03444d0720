// The settings page's tables and value rules, apart from its components.
import { DEFAULT_STORAGE_PATH } from '../../settings/appSettings.js'

export const TABS = Object.freeze([
  { id: 'general', name: '常规选项', icon: 'setting/settings', description: '配置您的设备参数、界面外观与系统偏好' },
  { id: 'network', name: '网络与连接', icon: 'setting/network', description: '管理局域网设备自动发现与 IP 同步设置' },
  { id: 'files', name: '文件与数据', icon: 'setting/files', description: '管理文件保存路径、文件删除行为及传输历史限制' },
  { id: 'notification', name: '消息通知', icon: 'setting/bell', description: '管理系统推送通知内容详情以及声音提醒方式' },
  { id: 'security', name: '安全与隐私', icon: 'setting/shield-lock', description: '控制消息与传输的端对端加密设置、局域网隐身模式' },
  { id: 'clipboard', name: '剪贴板同步', icon: 'setting/clipboard', description: '开启跨设备剪贴板文本、图片及文件的实时同步' },
  { id: 'about', name: '关于与更新', icon: 'setting/info-circle', description: '查看关于岚舟的版本信息、隐私政策及更新状态' },
])

// The tabs that a `tab` query may open on the page's first creation.
const QUERY_TABS = ['general', 'files', 'notification', 'security', 'clipboard', 'about']

export function initialTab(query) {
  return QUERY_TABS.includes(query) ? query : 'general'
}

export const DISCOVERY_INTERVALS = Object.freeze([10, 30, 60, 120])
export const HISTORY_LIMITS = Object.freeze([100, 200, 300, 500, 1000, 2000, 3000, 5000, 8000, 10000])
export const CHAT_LIMITS = Object.freeze([100, 200, 300, 500, 1000, 2000, 3000, 5000])
export const DEFAULT_INTERVAL = 30
export const DEFAULT_HISTORY_LIMIT = 1000
export const DEFAULT_CHAT_LIMIT = 500

// The slider position of a stored value: its own stop, else the default's stop.
export function stopIndex(list, value, fallback) {
  const i = list.indexOf(Number(value))
  return i >= 0 ? i : list.indexOf(fallback)
}

// Seconds under a minute, minutes from one on (not translated).
export function intervalLabel(seconds) {
  const s = Number(seconds)
  return s < 60 ? `${s} 秒` : `${s / 60} 分钟`
}

export function parseInterval(text) {
  const n = Number.parseInt(String(text ?? ''), 10)
  return Number.isFinite(n) && String(n) === String(text ?? '').trim() ? n : DEFAULT_INTERVAL
}

// A stored network switch (auto discovery, IP updates): only "true" is on; anything empty keeps
// the default, which is on.
export function parseNetworkSwitch(text) {
  if (text === null || text === undefined || text === '') return true
  return text === 'true'
}

export const NOTIFICATION_DETAILS = Object.freeze([
  { value: 'all', label: '显示发信人和内容' },
  { value: 'sender', label: '仅显示发信人' },
  { value: 'none', label: '完全隐藏详情' },
])

export const THEME_CHOICES = Object.freeze([
  { value: 'auto', label: '跟随系统' },
  { value: 'light', label: '浅色' },
  { value: 'dark', label: '深色' },
])

// The device's names and looks from "get-current-device".
export function deviceDefaults(device) {
  const d = device && typeof device === 'object' ? device : {}
  return {
    defaultName: d.defaultName || d.name || 'My Device',
    name: d.name || 'My Device',
    platform: d.platform || 'Windows',
    type: d.type || 'desktop_windows',
    model: d.model || '',
  }
}

export const FALLBACK_BUILD_DATE = '20260907'

export function versionInfo(reply) {
  const r = reply && typeof reply === 'object' ? reply : {}
  return { version: String(r.version ?? ''), buildDate: r.buildDate ? String(r.buildDate) : FALLBACK_BUILD_DATE }
}

export const HTTP_PORT = 38888

// The page's values as read from a record; members that are missing take their defaults.
export function valuesFromRecord(record, { deviceName, language }) {
  const r = record && typeof record === 'object' ? record : {}
  return {
    deviceName: typeof r.deviceName === 'string' && r.deviceName ? r.deviceName : deviceName,
    storagePath: typeof r.storagePath === 'string' && r.storagePath ? r.storagePath : DEFAULT_STORAGE_PATH,
    autoStart: r.autoStart !== undefined ? !!r.autoStart : true,
    clipboardSync: r.clipboardSync === true,
    clipboardFileSync: r.clipboardFileSync === true,
    e2eEnabled: r.e2eEnabled !== false,
    allowInsecureData: r.allowInsecureData === true,
    autoWriteReceivedToClipboard: r.autoWriteReceivedToClipboard === true,
    skipClipboardHistory: r.skipClipboardHistory === true,
    stealthMode: r.stealthMode === true,
    preventSleep: r.preventSleep === true,
    notificationSound: r.notificationSound !== false,
    notificationDetails: ['all', 'sender', 'none'].includes(r.notificationDetails) ? r.notificationDetails : 'all',
    showUnreadBadge: r.showUnreadBadge !== false,
    deletePermanently: r.deletePermanently === true,
    historyLimit: typeof r.historyLimit === 'number' ? r.historyLimit : DEFAULT_HISTORY_LIMIT,
    chatMessageLimit: typeof r.chatMessageLimit === 'number' ? r.chatMessageLimit : DEFAULT_CHAT_LIMIT,
    autoUpdate: r.autoUpdate === true,
    language: typeof r.language === 'string' && r.language ? r.language : language,
  }
}

// The record that the page writes: exactly its own members, the port it serves on.
export function recordFromValues(v) {
  return {
    deviceName: v.deviceName,
    storagePath: v.storagePath,
    httpPort: HTTP_PORT,
    autoStart: !!v.autoStart,
    clipboardSync: !!v.clipboardSync,
    clipboardFileSync: !!v.clipboardFileSync,
    e2eEnabled: !!v.e2eEnabled,
    allowInsecureData: !!v.allowInsecureData,
    autoWriteReceivedToClipboard: !!v.autoWriteReceivedToClipboard,
    skipClipboardHistory: !!v.skipClipboardHistory,
    stealthMode: !!v.stealthMode,
    preventSleep: !!v.preventSleep,
    deletePermanently: !!v.deletePermanently,
    historyLimit: v.historyLimit,
    chatMessageLimit: v.chatMessageLimit,
    notificationSound: !!v.notificationSound,
    notificationDetails: v.notificationDetails,
    showUnreadBadge: !!v.showUnreadBadge,
    autoUpdate: !!v.autoUpdate,
    language: v.language,
  }
}

// The largest number of messages that one device holds ("db:chat:getAll" answers
// {device id: [message, ...]}).
export function largestConversation(byDevice) {
  if (!byDevice || typeof byDevice !== 'object') return 0
  const lists = Array.isArray(byDevice) ? [byDevice] : Object.values(byDevice)
  return Math.max(0, ...lists.map((list) => (Array.isArray(list) ? list.length : 0)))
}

export const PERSONAL_KEY_MAX = 128
