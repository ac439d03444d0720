// Markdown in the pages: whether a text looks like Markdown, its rendering (sanitised, the only
// HTML the pages ever bind), and the link under a click.
import MarkdownIt from 'markdown-it'
import footnote from 'markdown-it-footnote'
import deflist from 'markdown-it-deflist'
import mark from 'markdown-it-mark'
import sub from 'markdown-it-sub'
import sup from 'markdown-it-sup'
import taskLists from 'markdown-it-task-lists'
import DOMPurify from 'dompurify'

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

let renderer = null

function markdownRenderer() {
  if (renderer) return renderer
  const md = new MarkdownIt({ html: false, breaks: true, linkify: true, typographer: true })
    .use(footnote)
    .use(deflist)
    .use(mark)
    .use(sub)
    .use(sup)
    .use(taskLists, { enabled: true, label: true, labelAfter: true })
  const defaultLinkOpen = md.renderer.rules.link_open || ((tokens, idx, options, env, self) => self.renderToken(tokens, idx, options))
  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    tokens[idx].attrSet('target', '_blank')
    tokens[idx].attrSet('rel', 'noopener noreferrer')
    return defaultLinkOpen(tokens, idx, options, env, self)
  }
  renderer = md
  return md
}

// The sanitiser keeps its default rules; only the link target that the renderer itself sets is
// let through, so that links leave through the shell's opener instead of replacing the page.
const SANITIZE = { ADD_ATTR: ['target'] }

export function renderMarkdown(text) {
  if (typeof text !== 'string' || text.trim() === '') return ''
  return DOMPurify.sanitize(markdownRenderer().render(text), SANITIZE)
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
