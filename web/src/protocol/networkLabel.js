// What the network headers say of the native side's "get-wifi-info" answer: the network's name,
// "以太网" (the name it gives a wired link) in the shown language, or that none is connected.
// Worked out when shown rather than when read, so that a change of language shows at once.
import { t } from '../i18n/language.js'

// `ssid`: the answer's name, null while not read yet; `failed`: the answer could not be had.
export function networkLabel(ssid, { failed = false } = {}) {
  if (failed) return t('网络信息不可用')
  if (ssid === null || ssid === undefined) return t('获取中...')
  if (!ssid) return t('未连接WiFi')
  return ssid === '以太网' ? t('以太网') : ssid
}
