// How chat text reaches the screen. Chat text is never markup: it is cut into literal pieces
// and web addresses, which the bubble renders as text nodes and link elements, so that nothing
// a peer writes is ever parsed as HTML. Only http(s) runs become links.
import { isWebLink } from '../../kit/markdownText.js'

const WEB_RUN = /https?:\/\/\S+/gi

export function chatTextSegments(text) {
  const source = typeof text === 'string' ? text : ''
  const segments = []
  let last = 0
  for (const match of source.matchAll(WEB_RUN)) {
    if (match.index > last) segments.push({ text: source.slice(last, match.index) })
    segments.push({ text: match[0], url: match[0] })
    last = match.index + match[0].length
  }
  if (last < source.length) segments.push({ text: source.slice(last) })
  return segments
}

// The address a click on a chat link may open: only a web address goes out.
export function openableChatLink(url) {
  return typeof url === 'string' && isWebLink(url) ? url : null
}

export const LONG_TEXT_LINES = 50
export const LONG_TEXT_CHARS = 1000

// A long text is shown cut: its first 50 lines when it has more, else its first 1000 characters.
export function cutLongText(text) {
  const source = typeof text === 'string' ? text : ''
  const lines = source.split('\n')
  if (lines.length > LONG_TEXT_LINES) return { text: lines.slice(0, LONG_TEXT_LINES).join('\n'), cut: true }
  if (source.length > LONG_TEXT_CHARS) return { text: source.slice(0, LONG_TEXT_CHARS), cut: true }
  return { text: source, cut: false }
}
