// Display texts for sizes, speeds, countdowns and times, shared by the chat, transfer,
// history and favorite views.
import { t } from '../../i18n/language.js'

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']

export function formatFileSize(bytes) {
  const n = Number(bytes)
  if (!(n > 0)) return '0 B'
  const unit = Math.min(Math.floor(Math.log(n) / Math.log(1024)), 4)
  const value = n / 1024 ** unit
  return `${unit === 0 ? Math.round(value) : value.toFixed(1)} ${UNITS[unit]}`
}

export function formatSpeed(bytesPerSecond) {
  const n = Number(bytesPerSecond)
  return n > 0 ? `${formatFileSize(n)}/s` : ''
}

const two = (n) => String(n).padStart(2, '0')

export function formatCountdown(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0))
  if (s >= 60) return `${Math.floor(s / 60)}:${two(s % 60)}`
  return `0:${two(s)}`
}

const asDate = (value) => {
  if (value === null || value === undefined || value === '') return null
  const d = value instanceof Date ? value : new Date(value)
  return Number.isNaN(d.getTime()) ? null : d
}

const hourMinute = (d) => `${two(d.getHours())}:${two(d.getMinutes())}`

// One formatter for every call: toLocaleTimeString builds a new one each time, which cost a
// long conversation a third of a millisecond per row.
let clockFormat = null

export function formatClockTime(value) {
  const d = asDate(value)
  if (!d) return ''
  clockFormat ||= new Intl.DateTimeFormat('zh-CN', { hour: '2-digit', minute: '2-digit', hour12: false })
  return clockFormat.format(d)
}

function midnights(now) {
  const today = new Date(now)
  today.setHours(0, 0, 0, 0)
  const yesterday = new Date(today)
  yesterday.setDate(yesterday.getDate() - 1)
  return [today.getTime(), yesterday.getTime()]
}

export function formatListTime(value, now = Date.now()) {
  const d = asDate(value)
  if (!d) return ''
  const [today, yesterday] = midnights(now)
  if (d.getTime() >= today) return hourMinute(d)
  if (d.getTime() >= yesterday) return t('昨天')
  return `${d.getMonth() + 1}/${d.getDate()}`
}

export function formatDayTime(value, now = Date.now()) {
  const d = asDate(value)
  if (!d) return ''
  const [today, yesterday] = midnights(now)
  const time = hourMinute(d)
  if (d.getTime() >= today) return t('今天 {time}', { time })
  if (d.getTime() >= yesterday) return t('昨天 {time}', { time })
  return `${d.getMonth() + 1}/${d.getDate()} ${time}`
}

export function formatRelativeTime(value, now = Date.now()) {
  const d = asDate(value)
  if (!d) return ''
  const age = Math.max(0, now - d.getTime())
  const minute = 60_000
  const hour = 60 * minute
  const day = 24 * hour
  if (age < minute) return t('刚刚')
  if (age < hour) return t('{n}分钟前', { n: Math.floor(age / minute) })
  if (age < day) return t('{n}小时前', { n: Math.floor(age / hour) })
  if (age < 2 * day) return t('昨天')
  if (age < 7 * day) return t('{n}天前', { n: Math.floor(age / day) })
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${hourMinute(d)}`
}
