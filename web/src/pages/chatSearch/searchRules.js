// The chat search's rules: message kinds, matching, highlighting, the calendar, the texts
// of sizes and days, and where a file row opens.
import { nameSegment } from '../../views/history/historyRules.js'
const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'heic', 'heif']
const VIDEO_EXTENSIONS = ['mp4', 'webm', 'mov', 'avi', 'mkv', 'm4v', 'ogv', 'flv', 'wmv', '3gp']

export const KIND_LABELS = Object.freeze({ text: '文本', link: '链接', image: '图片', video: '视频', file: '文件' })
export const KINDS = Object.freeze(['all', 'text', 'link', 'image', 'video', 'file'])

function extensionOf(name) {
  const text = typeof name === 'string' ? name.toLowerCase() : ''
  const dot = text.lastIndexOf('.')
  return dot >= 0 ? text.slice(dot + 1) : ''
}

export function searchKind(message) {
  if (!message) return 'text'
  const content = typeof message.content === 'string' ? message.content : ''
  if (!message.type || message.type === 'text') {
    if (message.linkMeta && message.linkMeta.url) return 'link'
    return /^https?:\/\//i.test(content) ? 'link' : 'text'
  }
  const mime = typeof message.mimeType === 'string' ? message.mimeType.toLowerCase() : ''
  const ext = extensionOf(content || message.filePath)
  if (mime.startsWith('image/') || IMAGE_EXTENSIONS.includes(ext)) return 'image'
  if (mime.startsWith('video/') || VIDEO_EXTENSIONS.includes(ext)) return 'video'
  return 'file'
}

export function searchableText(message) {
  const parts = [message.content, message.mimeType, message.linkMeta && message.linkMeta.title, message.linkMeta && message.linkMeta.url]
  return parts.filter((p) => typeof p === 'string' && p !== '').join(' ').toLowerCase()
}

function pad(n) {
  return String(n).padStart(2, '0')
}

export function dayKey(time) {
  const d = new Date(time)
  if (Number.isNaN(d.getTime())) return ''
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

// A conversation made ready for searching, once per list: each message with its searchable
// text, kind and day, newest first; every query then only compares texts.
export function searchIndex(messages) {
  return messages
    .map((message) => ({ message, text: searchableText(message), kind: searchKind(message), day: dayKey(message.timestamp), time: Number(message.timestamp) }))
    .sort((a, b) => b.time - a.time)
}

const normalQuery = (query) => (typeof query === 'string' ? query.trim().toLowerCase() : '')
const onDayWithText = (entry, q, day) => (!day || entry.day === day) && (!q || entry.text.includes(q))

// The hits of an index, newest first, and their number per kind (the kind filter aside).
export function searchHits(index, { query = '', type = 'all', day = '' } = {}) {
  const q = normalQuery(query)
  const counts = { all: 0, text: 0, link: 0, image: 0, video: 0, file: 0 }
  const hits = []
  for (const entry of index) {
    if (!onDayWithText(entry, q, day)) continue
    counts.all++
    counts[entry.kind]++
    if (type === 'all' || entry.kind === type) hits.push(entry.message)
  }
  return { hits, counts }
}

export function filterMessages(messages, options = {}) {
  return searchHits(searchIndex(messages), options).hits
}

export function kindCounts(messages, { query = '', day = '' } = {}) {
  return searchHits(searchIndex(messages), { query, day }).counts
}

// The highlighted pieces of a text: every case-insensitive occurrence of the query, taken
// literally, is a marked piece; the rest are plain pieces. The view renders both as text.
export function highlightSegments(text, query) {
  const source = typeof text === 'string' ? text : ''
  const q = typeof query === 'string' ? query.trim() : ''
  if (!q) return source ? [{ text: source, mark: false }] : []
  const lower = source.toLowerCase()
  const needle = q.toLowerCase()
  const pieces = []
  let from = 0
  for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
    if (at > from) pieces.push({ text: source.slice(from, at), mark: false })
    pieces.push({ text: source.slice(at, at + needle.length), mark: true })
    from = at + needle.length
  }
  if (from < source.length) pieces.push({ text: source.slice(from), mark: false })
  return pieces
}

// Sizes in the result rows: bytes below 1024, KB below 1 MiB, MB above, one decimal.
export function searchFileSize(bytes) {
  const n = Number(bytes) || 0
  if (n < 1024) return `${n} B`
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / (1024 * 1024)).toFixed(1)} MB`
}

// The calendar of a month: whole weeks from Monday, each day with its key and its state.
export function calendarDays(year, month, { enabledDays = new Set(), chosen = '', today = dayKey(Date.now()) } = {}) {
  const first = new Date(year, month - 1, 1)
  const lead = (first.getDay() + 6) % 7
  const daysInMonth = new Date(year, month, 0).getDate()
  const total = Math.ceil((lead + daysInMonth) / 7) * 7
  const days = []
  for (let i = 0; i < total; i++) {
    const date = new Date(year, month - 1, 1 - lead + i)
    const key = dayKey(date)
    days.push({
      key,
      day: date.getDate(),
      inMonth: date.getMonth() === month - 1,
      enabled: enabledDays.has(key),
      chosen: key === chosen,
      today: key === today,
      dot: enabledDays.has(key) && key !== chosen,
    })
  }
  return days
}

// The image box of a result: scaled into 180 × 135, never below 60 × 45.
export function resultImageBox(width, height) {
  const w = Number(width)
  const h = Number(height)
  if (!(w > 0) || !(h > 0)) return { maxWidth: 180, maxHeight: 135 }
  const scale = Math.min(180 / w, 135 / h, 1)
  return { width: Math.max(60, Math.round(w * scale)), height: Math.max(45, Math.round(h * scale)) }
}

const LOCALES = { 'zh-CN': 'zh-CN', 'zh-TW': 'zh-TW', en: 'en-US' }

export function localeOf(language) {
  return LOCALES[language] || 'zh-CN'
}

// The header over a day of results: "今天", "昨天" or the date in the interface language.
export function dayHeader(time, language, now = Date.now()) {
  const key = dayKey(time)
  if (key === dayKey(now)) return { label: '今天' }
  const yesterday = new Date(now)
  yesterday.setDate(yesterday.getDate() - 1)
  if (key === dayKey(yesterday)) return { label: '昨天' }
  return { text: new Date(time).toLocaleDateString(localeOf(language), { year: 'numeric', month: 'long', day: 'numeric' }) }
}

export function chosenDayText(key, language) {
  const [y, m, d] = key.split('-').map(Number)
  return new Date(y, m - 1, d).toLocaleDateString(localeOf(language), { month: 'long', day: 'numeric' })
}

// One clock formatter per locale: making one for every row costs more than the row.
const clockFormats = new Map()
export function resultTime(time, language) {
  const locale = localeOf(language)
  if (!clockFormats.has(locale)) clockFormats.set(locale, new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit', hour12: false }))
  return clockFormats.get(locale).format(new Date(time))
}

// The text a result row shows and highlights: a file its name, a link with a title its title
// (the address follows, not highlighted), anything else its content.
export function resultText(message) {
  const kind = searchKind(message)
  const meta = message.linkMeta || {}
  if (kind === 'link' && meta.title) return { text: meta.title, address: meta.url || message.content }
  return { text: typeof message.content === 'string' ? message.content : '' }
}

// The file a file row opens: its path, else the storage folder joined with only the last
// segment of the peer-given name, so that a name like "../../x" stays inside that folder.
// Nothing when neither gives a file.
export function fileRowPath(message, storagePath) {
  if (message && typeof message.filePath === 'string' && message.filePath) return message.filePath
  const root = String(storagePath ?? '').replace(/\/+$/, '')
  const name = nameSegment(message && message.content)
  return root && name ? `${root}/${name}` : ''
}
