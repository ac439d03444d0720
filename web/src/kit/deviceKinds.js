// How the pages classify and name devices: the icon of a device, its display name and model
// text, and the normalised kind that the views group by.
import { t } from '../i18n/language.js'

const DEVICE_PICTURES = import.meta.glob('../assets/devices/*.svg', { query: '?url', import: 'default', eager: true })

const pictureOf = (key) => DEVICE_PICTURES[`../assets/devices/${key}.svg`]

export const DEVICE_ICON_KEYS = Object.freeze([
  'desktop_mac',
  'desktop_windows',
  'laptop_mac',
  'laptop_windows',
  'linux',
  'phone_android',
  'phone_harmony',
  'phone_iphone',
  'tablet_android',
  'tablet_harmony',
  'tablet_ios',
  'macmini',
])

export const DEVICE_TYPE_LABELS = Object.freeze({
  smartphone: '手机',
  tablet_mac: '平板',
  laptop_mac: '笔记本',
  desktop_mac: '台式电脑',
  desktop_windows: 'Windows 台式机',
  laptop_windows: 'Windows 笔记本',
  computer: '电脑',
})

const COMPUTER_TYPES = ['laptop_mac', 'desktop_mac', 'laptop_windows', 'desktop_windows', 'computer']

const lower = (value) => (typeof value === 'string' ? value.toLowerCase() : '')
const isHarmony = (p) => p.includes('harmony') || p.includes('hongmeng') || p.includes('hmos')
const isMac = (p) => p.includes('mac') || p.includes('darwin')
const isWindows = (p) => p.includes('windows') || p.includes('win')

export function deviceIconKey(type, platform, model, name) {
  const p = lower(platform)
  const m = lower(model)
  const n = lower(name)
  if (['macmini', 'mac mini'].some((w) => m.includes(w) || n.includes(w))) return 'macmini'
  if (type === 'smartphone' || type === 'phone') {
    if (p.includes('ios') || p.includes('iphone')) return 'phone_iphone'
    return isHarmony(p) ? 'phone_harmony' : 'phone_android'
  }
  if (type === 'tablet_mac' || type === 'tablet') {
    if (p.includes('ios') || p.includes('ipad')) return 'tablet_ios'
    return isHarmony(p) ? 'tablet_harmony' : 'tablet_android'
  }
  if (['laptop_mac', 'desktop_mac', 'laptop_windows', 'desktop_windows'].includes(type)) return type
  if (['computer', 'pc', 'desktop', 'laptop'].includes(type)) {
    if (p.includes('linux')) return 'linux'
    if (isMac(p)) return 'desktop_mac'
    return type === 'laptop' ? 'laptop_windows' : 'desktop_windows'
  }
  if (p.includes('linux')) return 'linux'
  if (p.includes('ipad')) return 'tablet_ios'
  if (p.includes('ios') || p.includes('iphone')) return 'phone_iphone'
  if (isHarmony(p)) return 'phone_harmony'
  if (isMac(p)) return 'desktop_mac'
  if (isWindows(p)) return 'desktop_windows'
  return 'phone_android'
}

export function deviceIconUrl(type, platform, model, name) {
  return pictureOf(deviceIconKey(type, platform, model, name)) || pictureOf('phone_android')
}

// Zero-width characters and control characters never make a name.
const INVISIBLE = /[\u200B-\u200D\uFEFF\u0000-\u001F\u007F]/g

const cleanName = (value) => (typeof value === 'string' ? value.replace(INVISIBLE, '').trim() : '')

// What a peer is called when it has no name of its own.
export const REMOTE_DEVICE_NAME = '远程设备'

export function deviceDisplayName(device) {
  if (!device) return ''
  return cleanName(device.remark) || cleanName(device.name)
}

export function deviceTypeLabel(type) {
  return DEVICE_TYPE_LABELS[type] || '未知设备'
}

export function deviceModelText(device) {
  if (!device) return '未提供'
  const model = typeof device.model === 'string' ? device.model.trim() : ''
  if (model) return model
  const label = t(deviceTypeLabel(device.type))
  return device.platform ? `${device.platform} · ${label}` : label
}

function kindFromType(type) {
  if (type === 'smartphone' || type === 'phone') return 'smartphone'
  if (type === 'tablet_mac' || type === 'tablet') return 'tablet_mac'
  if (COMPUTER_TYPES.includes(type)) return type
  return ''
}

export function normalizeDeviceKind(device, fallbackType) {
  const d = device || {}
  const passed = { model: d.model, name: d.name }
  const byType = kindFromType(d.type)
  if (byType) return { type: byType, platform: d.platform, ...passed }
  const platform = typeof d.platform === 'string' ? d.platform.trim() : ''
  const p = platform.toLowerCase()
  let type = ''
  if (p.includes('ipad')) type = 'tablet_mac'
  else if (p.includes('ios') || p.includes('iphone') || isHarmony(p)) type = 'smartphone'
  else if (isMac(p)) type = 'desktop_mac'
  else if (isWindows(p)) type = 'desktop_windows'
  else if (p.includes('linux')) type = 'computer'
  if (type) return { type, platform, ...passed }
  return { type: kindFromType(fallbackType) || 'computer', platform: '', ...passed }
}

export function deviceCategory(type) {
  if (type === 'smartphone') return 'phone'
  if (type === 'tablet_mac') return 'tablet'
  if (COMPUTER_TYPES.includes(type)) return 'computer'
  return undefined
}
