// The wording of the paste confirmation, apart from its component.
export function baseName(path) {
  if (typeof path !== 'string' || path === '') return ''
  const parts = path.replace(/\\/g, '/').split('/')
  return parts[parts.length - 1] || path
}

export const PASTE_TITLES = Object.freeze({ image: '发送图片', files: '发送文件', text: '发送文本' })

// The header's icon source: an image by its type, files by the first name, text as plain text.
export function pasteIconSource(data) {
  if (!data) return { mimeType: 'text/plain', fileName: '' }
  if (data.type === 'image') return { mimeType: 'image/png', fileName: '' }
  if (data.type === 'files') return { mimeType: '', fileName: baseName((data.filePaths || [])[0]) }
  return { mimeType: 'text/plain', fileName: '' }
}

// The one name shown for an image or a single file; none for several files or a text.
export function pasteSingleName(data) {
  if (!data) return ''
  const paths = Array.isArray(data.filePaths) ? data.filePaths : []
  if (data.type === 'image' || (data.type === 'files' && paths.length === 1)) return baseName(paths[0])
  return ''
}

// The subtitle: a count (none for an image) and the source text after it.
export function pasteSubtitle(data) {
  if (!data) return { count: null, text: '' }
  if (data.type === 'image') return { count: null, text: '确认发送此图片？' }
  if (data.type === 'files') return { count: (data.filePaths || []).length, text: '个文件' }
  return { count: [...String(data.text ?? '')].length, text: '个字符' }
}

export const TEXT_FADE_AFTER = 100
