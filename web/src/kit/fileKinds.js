// What kind of file a name or MIME type denotes: the file-type picture, and whether the pages
// treat it as an image or a video.
const PICTURES = import.meta.glob('../assets/file-types/*.svg', { query: '?url', import: 'default', eager: true })

export const FILE_KINDS = Object.freeze([
  'file', 'word', 'excel', 'ppt', 'pdf', 'image', 'video', 'audio', 'archive', 'text',
  'code', 'apk', 'ipa', 'md', 'dmg', 'exe', 'json', 'link', 'plain-text',
])

const EXTENSIONS = {}
for (const [kind, list] of Object.entries({
  word: 'doc docx docm',
  excel: 'xls xlsx xlsm csv',
  ppt: 'ppt pptx pptm',
  pdf: 'pdf',
  image: 'jpg jpeg png gif bmp webp svg ico tiff avif',
  video: 'mp4 avi mkv mov wmv flv webm',
  audio: 'mp3 wav flac aac ogg wma m4a',
  archive: 'zip rar 7z tar gz bz2 xz',
  text: 'txt log rtf',
  md: 'md',
  apk: 'apk',
  ipa: 'ipa',
  dmg: 'dmg',
  exe: 'exe msi',
  json: 'json',
  code: 'js ts jsx tsx html css xml py java c cpp h vue yaml yml sh sql',
})) {
  for (const ext of list.split(' ')) EXTENSIONS[ext] = kind
}

const lastPart = (name) => {
  const parts = name.toLowerCase().split('.')
  return parts.length > 1 ? parts[parts.length - 1] : ''
}

export function fileTypeKind(mimeType, fileName) {
  const name = typeof fileName === 'string' ? fileName : ''
  const mime = typeof mimeType === 'string' ? mimeType.toLowerCase() : ''
  if (name) {
    if (name.trim().toLowerCase() === 'image') return 'image'
    const kind = EXTENSIONS[lastPart(name)]
    if (kind) return kind
  }
  if (mime.startsWith('image/')) return 'image'
  if (mime.startsWith('video/')) return 'video'
  if (mime.startsWith('audio/')) return 'audio'
  if (mime.includes('markdown')) return 'md'
  if (mime.includes('pdf')) return 'pdf'
  if (['zip', 'rar', '7z', 'tar', 'gz'].some((w) => mime.includes(w))) return 'archive'
  if (mime.includes('word') || mime.includes('document')) return 'word'
  if (['excel', 'sheet', 'spreadsheet'].some((w) => mime.includes(w))) return 'excel'
  if (mime.includes('powerpoint') || mime.includes('presentation')) return 'ppt'
  if (mime === 'text/uri-list') return 'link'
  if (mime.includes('json')) return 'json'
  if (['javascript', 'html', 'css', 'xml', 'typescript'].some((w) => mime.includes(w))) return 'code'
  if (mime.includes('vnd.android.package-archive')) return 'apk'
  if (mime === 'text/plain' || mime === 'text' || mime === 'plain-text') {
    return EXTENSIONS[lastPart(name)] === 'text' ? 'text' : 'plain-text'
  }
  return 'file'
}

export function fileTypePicture(kind) {
  return PICTURES[`../assets/file-types/${kind}.svg`] || PICTURES['../assets/file-types/file.svg']
}

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'heic', 'heif', 'avif']
const VIDEO_EXTENSIONS = ['mp4', 'webm', 'mov', 'avi', 'mkv', 'm4v', 'ogv', 'flv', 'wmv', '3gp']

const endsInOne = (text, extensions) => extensions.some((ext) => text.endsWith('.' + ext) || text === ext)

export function isImageFile(mimeType, fileName) {
  const first = typeof mimeType === 'string' ? mimeType : ''
  const lowerFirst = first.toLowerCase()
  if (lowerFirst.startsWith('image/') && !lowerFirst.includes('svg')) return true
  if (first && !first.includes('/')) {
    const bare = lowerFirst.trim()
    if (bare === 'image' || endsInOne(bare, IMAGE_EXTENSIONS)) return true
  }
  const name = typeof fileName === 'string' ? fileName.trim().toLowerCase() : ''
  return name === 'image' || (name !== '' && endsInOne(name, IMAGE_EXTENSIONS))
}

export function isVideoFile(mimeType, fileName) {
  const first = typeof mimeType === 'string' ? mimeType.toLowerCase() : ''
  if (first.startsWith('video/')) return true
  if (first && !first.includes('/') && endsInOne(first.trim(), VIDEO_EXTENSIONS)) return true
  const name = typeof fileName === 'string' ? fileName.trim().toLowerCase() : ''
  return name !== '' && endsInOne(name, VIDEO_EXTENSIONS)
}

export function hostnameOf(text) {
  try {
    return new URL(text).hostname || text
  } catch {
    return text
  }
}
