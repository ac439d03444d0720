// The details window's rules apart from its component: the device as it arrives, the dates as
// shown, the title, and the two editors' checks.
import { deviceDisplayName } from '../../kit/deviceKinds.js'
import { t } from '../../i18n/language.js'
import { looksLikeIPv4, toDate } from '../../stores/devices/deviceEntries.js'

export const REMARK_LIMIT = 20
export const IP_LIMIT = 15

const LOCALES = { 'zh-CN': 'zh-CN', 'zh-TW': 'zh-TW', en: 'en-US' }

export function arrivedDevice(device, now = new Date()) {
  if (!device || typeof device !== 'object') return null
  const d = { ...device, lastSeen: toDate(device.lastSeen, now) }
  const boundAt = toDate(device.boundAt, null)
  if (boundAt) d.boundAt = boundAt
  else delete d.boundAt
  return d
}

export function formatDetailsDate(value, language) {
  const date = toDate(value, null)
  if (!date) return t('未记录')
  return new Intl.DateTimeFormat(LOCALES[language] || 'zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' }).format(date)
}

export function windowTitle(device) {
  const name = device ? deviceDisplayName(device) || device.name || t('设备详情') : t('设备详情')
  return `${name} - ${t('设备详情')}`
}

// null when the address may be saved, else the message that refuses it.
export function ipRefusal(text) {
  if (!text) return 'IP 地址不能为空'
  return looksLikeIPv4(text) ? null : 'IP 地址格式不正确'
}
