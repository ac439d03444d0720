// The favorites' own rules: group colours, the dialog's size and type texts, the filters of
// the view, and what a saved form becomes.
import { looksLikeMarkdown } from '../../kit/markdownText.js'
import { containsLink, extractFirstLink } from './linkRules.js'

export const favoriteColors = Object.freeze([
  { key: 'blue', label: '蓝色', hex: '#3b82f6' },
  { key: 'green', label: '绿色', hex: '#22c55e' },
  { key: 'teal', label: '黄色', hex: '#facc15' },
  { key: 'cyan', label: '青色', hex: '#06b6d4' },
  { key: 'lime', label: '青柠', hex: '#84cc16' },
  { key: 'orange', label: '橙色', hex: '#f97316' },
  { key: 'amber', label: '琥珀', hex: '#f59e0b' },
  { key: 'red', label: '红色', hex: '#ef4444' },
  { key: 'rose', label: '紫罗兰', hex: '#7c3aed' },
  { key: 'purple', label: '紫色', hex: '#a855f7' },
  { key: 'indigo', label: '靛蓝', hex: '#6366f1' },
  { key: 'pink', label: '粉色', hex: '#ec4899' },
  { key: 'gray', label: '灰色', hex: '#6b7280' },
])

const BY_KEY = Object.fromEntries(favoriteColors.map((c) => [c.key, c]))

export function isKnownColor(key) {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(BY_KEY, key)
}

// A colour the table does not know is drawn grey.
export function colorHex(key) {
  return (BY_KEY[isKnownColor(key) ? key : 'gray'] || BY_KEY.gray).hex
}

export function nextGroupColor(usedColors) {
  const used = new Set(Array.isArray(usedColors) ? usedColors : [])
  const free = favoriteColors.find((c) => !used.has(c.key))
  if (free) return free.key
  const count = Array.isArray(usedColors) ? usedColors.length : 0
  return (favoriteColors[count % favoriteColors.length] || BY_KEY.blue).key
}

export function makeId(prefix, now = Date.now(), random = Math.random) {
  return `${prefix}${now}-${random().toString(36).slice(2, 8).padEnd(6, '0')}`
}

// The dialog's size text: base 1024, at most two decimals.
export function dialogFileSize(bytes) {
  const n = Number(bytes)
  if (!Number.isFinite(n) || n <= 0) return '0 B'
  const units = ['B', 'KB', 'MB', 'GB']
  const unit = Math.min(Math.floor(Math.log(n) / Math.log(1024)), units.length - 1)
  const value = Math.round((n / 1024 ** unit) * 100) / 100
  return `${value} ${units[unit]}`
}

const IMAGE_TYPES = { jpg: 'image/jpeg', jpeg: 'image/jpeg', svg: 'image/svg+xml', ico: 'image/x-icon' }
for (const ext of ['png', 'gif', 'webp', 'bmp', 'tiff', 'heic', 'heif']) IMAGE_TYPES[ext] = 'image/' + ext

// The MIME type of a chosen file, from its extension.
export function dialogMimeType(name) {
  const text = typeof name === 'string' ? name : ''
  const dot = text.lastIndexOf('.')
  const ext = dot >= 0 ? text.slice(dot + 1).toLowerCase() : ''
  return IMAGE_TYPES[ext] || 'application/octet-stream'
}

export function lastPathSegment(path) {
  const parts = String(path || '').split(/[\\/]/).filter(Boolean)
  return parts.length ? parts[parts.length - 1] : ''
}

// The type tabs of the view.
export const TYPE_TABS = Object.freeze([
  { key: 'all', label: '全部' },
  { key: 'text', label: '文本' },
  { key: 'link', label: '链接' },
  { key: 'media', label: '图片与视频' },
  { key: 'file', label: '其他文件' },
])

const mimeOf = (item) => (typeof item.mimeType === 'string' ? item.mimeType : '')

export function matchesTypeTab(item, tab) {
  if (!item) return false
  const mime = mimeOf(item)
  switch (tab) {
    case 'text':
      return item.type === 'text' || item.type === 'custom'
    case 'link':
      return item.type === 'link'
    case 'media':
      return item.type === 'image' || mime.startsWith('video/')
    case 'file':
      return item.type === 'file' && !mime.startsWith('image/') && !mime.startsWith('video/')
    default:
      return true
  }
}

export function searchFavoriteList(favorites, text) {
  const query = typeof text === 'string' ? text.trim().toLowerCase() : ''
  if (!query) return favorites.slice()
  const field = (v) => (typeof v === 'string' ? v.toLowerCase() : '')
  return favorites.filter((f) => field(f.title).includes(query) || field(f.content).includes(query) || field(f.note).includes(query))
}

// The shown list: a search ignores the group chips; the type tab always applies.
export function shownFavorites(favorites, { search = '', group = 'all', tab = 'all' } = {}) {
  let list
  if (typeof search === 'string' && search.trim()) list = searchFavoriteList(favorites, search)
  else if (group === 'all') list = favorites.slice()
  else if (group === 'ungrouped') list = favorites.filter((f) => !f.groupId)
  else list = favorites.filter((f) => f.groupId === group)
  return list.filter((f) => matchesTypeTab(f, tab))
}

export function isVideoFavorite(item) {
  return !!item && mimeOf(item).startsWith('video/')
}

// What "保存"/"收藏" makes of the form: null when there is nothing to save, else the kind of
// write ('link-edit', 'edit', 'add') and its fields.
export function favoriteFromForm(form, { editing = null, groups = [] } = {}) {
  const content = typeof form.content === 'string' ? form.content : ''
  const trimmed = content.trim()
  const type = form.type || 'custom'
  const isFile = type === 'file' || type === 'image'
  if (!isFile && !trimmed && type === 'custom') return null
  if (isFile && !form.filePath) return null
  const markdown = looksLikeMarkdown(trimmed)
  const group = form.groupId ? groups.find((g) => g.id === form.groupId) : null
  const color = group && group.color ? group.color : 'blue'
  const groupId = group ? group.id : ''
  if (editing && editing.type === 'link') {
    return { kind: 'link-edit', fields: { note: form.note || '', groupId, color } }
  }
  let finalType = editing ? editing.type : type
  let linkMeta = editing ? editing.linkMeta : form.linkMeta
  if (!markdown && (finalType === 'text' || finalType === 'custom') && containsLink(trimmed)) {
    finalType = 'link'
    linkMeta = { url: extractFirstLink(trimmed) || trimmed }
  }
  const mimeType = markdown ? 'text/markdown' : form.mimeType
  const common = { title: content.slice(0, 50), content, note: form.note || '', groupId, color, type: finalType, linkMeta, mimeType }
  if (editing) return { kind: 'edit', fields: common }
  if (isFile) common.title = (form.fileName || content).slice(0, 50)
  return {
    kind: 'add',
    fields: {
      ...common,
      filePath: form.filePath,
      fileSize: form.fileSize,
      sourceDeviceId: form.sourceDeviceId,
      sourceDeviceName: form.sourceDeviceName,
      direction: form.direction,
      originalMessageId: form.originalMessageId,
      originalTransferId: form.originalTransferId,
    },
  }
}
