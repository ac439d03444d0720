// A peer's address as the pages compare it: the bare IPv4 or IPv6 text.
const MAPPED_IPV4 = /^::ffff:(\d{1,3}(?:\.\d{1,3}){3})$/i

export function normalizePeerAddress(address) {
  let text = typeof address === 'string' ? address.trim() : String(address ?? '').trim()
  if (text.startsWith('[') && text.endsWith(']')) text = text.slice(1, -1)
  // An interface suffix ("fe80::1%eth0"); a text that starts with "%" has none.
  const percent = text.indexOf('%')
  if (percent > 0) text = text.slice(0, percent)
  const mapped = MAPPED_IPV4.exec(text)
  return mapped ? mapped[1] : text
}
