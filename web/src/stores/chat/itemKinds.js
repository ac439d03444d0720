// MIME types from names, and the kind of a chat, favorite or transfer item (text, link, image,
// file) that decides how it is shown and copied.
const MIME_TYPES = Object.freeze({
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', svg: 'image/svg+xml', ico: 'image/x-icon', tiff: 'image/tiff',
  mp4: 'video/mp4', mov: 'video/quicktime', avi: 'video/x-msvideo', mkv: 'video/x-matroska',
  webm: 'video/webm', flv: 'video/x-flv', wmv: 'video/x-ms-wmv',
  mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg', flac: 'audio/flac', m4a: 'audio/mp4', aac: 'audio/aac',
  pdf: 'application/pdf', doc: 'application/msword',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xls: 'application/vnd.ms-excel', xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  ppt: 'application/vnd.ms-powerpoint',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  txt: 'text/plain', md: 'text/markdown', markdown: 'text/markdown', csv: 'text/csv',
  html: 'text/html', htm: 'text/html', css: 'text/css', js: 'application/javascript',
  ts: 'application/typescript', json: 'application/json', xml: 'application/xml',
  zip: 'application/zip', rar: 'application/x-rar-compressed', '7z': 'application/x-7z-compressed',
  tar: 'application/x-tar', gz: 'application/gzip',
  apk: 'application/vnd.android.package-archive', ipa: 'application/octet-stream',
})

export function mimeTypeForName(name) {
  const text = typeof name === 'string' ? name.trim().toLowerCase() : ''
  if (text === 'image') return 'image/png'
  const dot = text.lastIndexOf('.')
  const ext = dot >= 0 ? text.slice(dot + 1) : ''
  return MIME_TYPES[ext] || 'application/octet-stream'
}

export function isLinkText(text) {
  return typeof text === 'string' && /^https?:\/\//i.test(text.trim())
}

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'heic', 'heif', 'avif']

export function isImageItem(item) {
  const i = item || {}
  if (typeof i.mimeType === 'string' && i.mimeType.startsWith('image/')) return true
  const name = String(i.name ?? i.fileName ?? i.content ?? '').trim().toLowerCase()
  if (name === 'image') return true
  const dot = name.lastIndexOf('.')
  return dot >= 0 && IMAGE_EXTENSIONS.includes(name.slice(dot + 1))
}

export function classifyItemKind(item) {
  const i = item || {}
  if (i.type === 'text') return isLinkText(i.content ?? i.name) ? 'link' : 'text'
  return isImageItem(i) ? 'image' : 'file'
}
