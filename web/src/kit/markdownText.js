// Markdown-related rules light enough for any page's start: whether a text looks like Markdown,
// and the link under a click in rendered content. The renderer itself is in markdown.js.
const MARKDOWN_PATTERNS = [
  /^#{1,6}\s/m, // heading
  /^\s*>\s/m, // quote
  /^\s*[-*+]\s/m, // bullet
  /^\s*\d+\.\s/m, // numbered item
  /(```|~~~)[\s\S]*?\1/, // fenced block
  /\*\*[^*\n]+\*\*|__[^_\n]+__/, // bold
  /~~[^~\n]+~~/, // strike-through
  /`[^`\n]+`/, // inline code
  /!?\[[^\]\n]*\]\([^)\n]*\)/, // image or link
  /^\|.*\|$/m, // table row
  /^\s*[-*+]\s\[[ xX]\]\s/m, // task item
  /\^\[[^\]\n]+\]/, // inline footnote
  /^\[\^[^\]\n]+\]:/m, // footnote definition
  /==[^=\n]+==/, // mark
  /(^|[^~])~[^~\s][^~\n]*~(?!~)/, // subscript
  /\^[^^\s][^^\n]*\^/, // superscript
]

export function looksLikeMarkdown(text) {
  const trimmed = typeof text === 'string' ? text.trim() : ''
  if (trimmed.length < 2) return false
  return MARKDOWN_PATTERNS.some((pattern) => pattern.test(trimmed))
}

export function linkFromClick(event) {
  let node = event && event.target
  if (!node || node.nodeType !== 1) return undefined
  const anchor = typeof node.closest === 'function' ? node.closest('a[href]') : null
  if (!anchor) return undefined
  const href = anchor.getAttribute('href') || anchor.href || ''
  if (!href || href.startsWith('#')) return undefined
  return href
}

const WEB_SCHEMES = ['http:', 'https:']

export function isWebLink(href) {
  try {
    return WEB_SCHEMES.includes(new URL(href).protocol)
  } catch {
    return false
  }
}

// A click on a link in page content: a web link opens in the system browser through
// "open-external"; other schemes (file:, javascript:, the app's own) go nowhere. Links with a
// new-window target are left to the shell's opener, which handles them itself.
export function openClickedLink(event, ipc = window.electron.ipcRenderer) {
  const href = linkFromClick(event)
  if (!href) return false
  const anchor = event.target.closest('a[href]')
  if (anchor && anchor.getAttribute('target') === '_blank') return false
  event.preventDefault()
  if (!isWebLink(href)) return false
  ipc.send('open-external', href)
  return true
}
