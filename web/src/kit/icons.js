// The interface icons by name ("nav/chat", "setting/lock", ...): one SVG file each under
// assets/icons, drawn as a mask in the text colour.
const FILES = import.meta.glob('../assets/icons/**/*.svg', { query: '?url', import: 'default', eager: true })

const PREFIX = '../assets/icons/'

export const ICON_URLS = Object.freeze(
  Object.fromEntries(Object.entries(FILES).map(([path, url]) => [path.slice(PREFIX.length, -'.svg'.length), url])),
)

export function iconUrl(name) {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(ICON_URLS, name) ? ICON_URLS[name] : ''
}
