// Shortening a name in the middle so that it fits a width, keeping a short extension.
export const ELLIPSIS = '…'
const MAX_EXTENSION = 10
const MIN_AVAILABLE = 8

export function splitExtension(text) {
  const dot = text.lastIndexOf('.')
  if (dot <= 0 || text.length - dot > MAX_EXTENSION) return { stem: text, ext: '' }
  return { stem: text.slice(0, dot), ext: text.slice(dot) }
}

// The longest n in [0, max] with fits(n) (fits is monotone: true up to some length).
function longest(max, fits) {
  let lo = 0
  let hi = max
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2)
    if (fits(mid)) lo = mid
    else hi = mid - 1
  }
  return lo
}

// measure(text) gives the text's width in pixels; null means: leave the display as it is.
export function middleTruncate(text, width, measure) {
  if (!text) return ''
  if (!(width > 0)) return null
  if (measure(text) <= width) return text
  const { stem, ext } = splitExtension(text)
  const available = width - measure(ELLIPSIS) - measure(ext)
  if (available < MIN_AVAILABLE) return ELLIPSIS + ext
  const headLength = longest(stem.length, (n) => measure(stem.slice(0, n)) <= available / 2)
  const left = available - measure(stem.slice(0, headLength))
  const maxTail = stem.length - headLength
  const tailLength = longest(maxTail, (n) => n === 0 || measure(stem.slice(stem.length - n)) <= left)
  return stem.slice(0, headLength) + ELLIPSIS + (tailLength ? stem.slice(stem.length - tailLength) : '') + ext
}
