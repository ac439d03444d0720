// Web addresses inside free text: the first one, whether a text holds one, whether it is one.
// The characters that end an address are those that cannot stand unescaped in a URL.
const LINK = /(?:https?:\/\/|www\.)[^\s<>"{}|\\^`[\]]+/i

export function extractFirstLink(text) {
  if (typeof text !== 'string') return undefined
  const match = LINK.exec(text)
  if (!match) return undefined
  const found = match[0]
  return /^www\./i.test(found) ? 'https://' + found : found
}

export function containsLink(text) {
  return typeof text === 'string' && LINK.test(text)
}

export function isOnlyLink(text) {
  if (typeof text !== 'string') return false
  const trimmed = text.trim()
  const match = LINK.exec(trimmed)
  return !!match && match.index === 0 && match[0].length === trimmed.length
}
