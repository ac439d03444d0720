// Markdown in the pages: its rendering (sanitised, the only HTML the pages ever bind), with the
// light rules of markdownText.js. Only the pages that render import this module: the renderer is
// the largest part of a page's script.
import MarkdownIt from 'markdown-it'
import footnote from 'markdown-it-footnote'
import deflist from 'markdown-it-deflist'
import mark from 'markdown-it-mark'
import sub from 'markdown-it-sub'
import sup from 'markdown-it-sup'
import taskLists from 'markdown-it-task-lists'
import DOMPurify from 'dompurify'

export { looksLikeMarkdown, linkFromClick, isWebLink, openClickedLink } from './markdownText.js'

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
