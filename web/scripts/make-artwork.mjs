// Writes the pages' vector artwork into src/assets: the interface icons, the file-type pictures
// and the device silhouettes. Run by a developer after changing a drawing (node
// scripts/make-artwork.mjs); the output is committed, nothing here runs at build time.
import { mkdirSync, writeFileSync, rmSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const assets = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets')

// Interface icons: 24-unit grid, 1.75 strokes in the text colour.
const clock = '<path d="M12 7v5l3 2"/>'
const ring = '<circle cx="12" cy="12" r="9"/>'
const gear =
  '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v2.7M12 18.8v2.7M2.5 12h2.7M18.8 12h2.7M5.3 5.3l1.9 1.9M16.8 16.8l1.9 1.9M5.3 18.7l1.9-1.9M16.8 7.2l1.9-1.9"/><circle cx="12" cy="12" r="6.8"/>'
const bubble = '<path d="M4 5h16v11H9.5L4 20z"/>'
const page = '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5"/>'
const clipboard = '<rect x="5" y="4.5" width="14" height="16.5" rx="2"/><path d="M9 4.5V3h6v1.5"/>'
const padlock = '<rect x="5" y="11" width="14" height="10" rx="2"/>'
const stopwatch = '<circle cx="12" cy="13.5" r="7.5"/><path d="M10 2.5h4M12 2.5V6M18.5 6.5l1.2-1.2"/>'
const pin = '<path d="M9 3h6l-1 6 4 4H6l4-4z"/><path d="M12 13v8"/>'
const check = (d) => `${ring}<path d="${d}"/>`

export const ICONS = {
  '404': '<path d="M5 11V5a2 2 0 0 1 2-2h7l5 5v3"/><path d="M14 3v5h5"/><path d="M3 15l3 2.5 3-2.5 3 2.5 3-2.5 3 2.5 3-2.5"/><path d="M5 19v0a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2"/>',
  'action/devices-search': '<rect x="2.5" y="4" width="14" height="10" rx="1.5"/><path d="M6.5 18h5M9.5 14v4"/><circle cx="17.5" cy="16.5" r="3"/><path d="M19.7 18.7L22 21"/>',
  'action/face-to-face': '<circle cx="7" cy="8" r="3"/><circle cx="17" cy="8" r="3"/><path d="M2 20c0-3 2.2-5 5-5s5 2 5 5"/><path d="M12 20c0-3 2.2-5 5-5s5 2 5 5"/>',
  'action/help': `${ring}<path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7"/><path d="M12 17h.01"/>`,
  'action/history': `<path d="M3.5 12a8.5 8.5 0 1 0 2.6-6.1"/><path d="M4 3.5v4h4"/>${clock}`,
  'action/qr': '<rect x="3" y="3" width="7" height="7" rx="1"/><rect x="14" y="3" width="7" height="7" rx="1"/><rect x="3" y="14" width="7" height="7" rx="1"/><path d="M14 14h3v3h-3zM20.5 14v.01M14 20.5h.01M17.5 20.5H21v-3"/>',
  'action/radar-2': '<circle cx="12" cy="12" r="2"/><path d="M7.8 16.2a6 6 0 0 1 0-8.4M16.2 7.8a6 6 0 0 1 0 8.4M4.9 19.1a10 10 0 0 1 0-14.2M19.1 4.9a10 10 0 0 1 0 14.2"/>',
  'action/radar': `${ring}<circle cx="12" cy="12" r="5"/><path d="M12 12l6.4-6.4"/><circle cx="12" cy="12" r=".8"/>`,
  'action/settings': gear,
  'action/share': '<circle cx="18" cy="5" r="2.5"/><circle cx="6" cy="12" r="2.5"/><circle cx="18" cy="19" r="2.5"/><path d="M8.2 10.8l7.6-4.4M8.2 13.2l7.6 4.4"/>',
  'action/update': '<path d="M19.5 10.5A8 8 0 0 0 5.6 7.2L4 9"/><path d="M4 4.5V9h4.5"/><path d="M4.5 13.5a8 8 0 0 0 13.9 3.3L20 15"/><path d="M20 19.5V15h-4.5"/>',
  all: '<rect x="4" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5"/>',
  'burn-after-reading': '<path d="M12 3c.8 3 5 5.2 5 10a5 5 0 0 1-10 0c0-2.4 1.4-4 2.5-5 0 2 1 3 2 3 0-3-1.2-5.2.5-8z"/>',
  'chevron-left': '<path d="M15 6l-6 6 6 6"/>',
  'chevron-right': '<path d="M9 6l6 6-6 6"/>',
  'clipboard-send': '<rect x="3" y="4.5" width="11" height="16.5" rx="2"/><path d="M6 4.5V3h5v1.5"/><path d="M11 13h10M18 10l3 3-3 3"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/><path d="M13 20h7"/>',
  file: page,
  image: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="10" r="1.75"/><path d="M21 16l-5-5-9 9"/>',
  info: `${ring}<path d="M12 11v5M12 8h.01"/>`,
  key: '<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M16 7l3 3M14 9l2 2"/>',
  link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
  'nav/chat': `${bubble}<path d="M8 9.5h8M8 12.5h5"/>`,
  'nav/devices': '<rect x="2" y="4" width="14" height="10" rx="1.5"/><path d="M6 18h6M9 14v4"/><rect x="17.5" y="8" width="4.5" height="12" rx="1"/>',
  'nav/favorites': '<path d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z"/>',
  'nav/history': `${ring}${clock}`,
  'nav/settings': '<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/><circle cx="15" cy="6" r="2"/><circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>',
  'nav/transfer': '<path d="M7 20V4M3 8l4-4 4 4M17 4v16M13 16l4 4 4-4"/>',
  'pin-off': `${pin}<path d="M3 3l18 18"/>`,
  pin,
  receive: '<path d="M12 3v11.5M7 9.5l5 5 5-5"/><path d="M4 16.5v2.5a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-2.5"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>',
  'send-error': check('M9 9l6 6M15 9l-6 6'),
  'send-loading': '<path d="M12 3a9 9 0 1 0 9 9"/><path d="M12 7v5"/>',
  'send-success': check('M8 12.5l3 3 5-6'),
  send: '<path d="M21 3L10 14"/><path d="M21 3l-7 18-4-7-7-4z"/>',
  'setting/alert-circle': `${ring}<path d="M12 8v5M12 16h.01"/>`,
  'setting/alert-triangle': '<path d="M12 4L2.5 20h19z"/><path d="M12 10v4M12 17h.01"/>',
  'setting/badge': '<rect x="3" y="6" width="14" height="14" rx="3"/><circle cx="18" cy="6" r="3"/>',
  'setting/bell': '<path d="M6 16v-5a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 20.5a2 2 0 0 0 4 0"/>',
  'setting/browser': '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 9h18M6.5 6.5h.01M9 6.5h.01"/>',
  'setting/circle-check': check('M8.5 12l2.5 2.5 4.5-5'),
  'setting/clipboard-sync': `${clipboard}<path d="M9 13a3 3 0 0 1 5.5-1.7M15 14a3 3 0 0 1-5.5 1.7M14.5 9v2.3h-2.3M9.5 18v-2.3h2.3"/>`,
  'setting/clipboard': `${clipboard}<path d="M9 10h6M9 14h6M9 18h3"/>`,
  'setting/clock': `${ring}<path d="M12 7v5h4"/>`,
  'setting/copy': '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/>',
  'setting/device-desktop': '<rect x="3" y="4" width="18" height="12" rx="1.5"/><path d="M8 20h8M12 16v4"/>',
  'setting/download': '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  'setting/eye-off': '<path d="M3 3l18 18"/><path d="M10.6 6.1A9.7 9.7 0 0 1 12 6c5 0 9 6 9 6a16 16 0 0 1-2.6 3.2M6.5 7.6C4.3 9.1 3 12 3 12s4 6 9 6a8.7 8.7 0 0 0 4.2-1.1"/><path d="M9.9 10a3 3 0 0 0 4.2 4.2"/>',
  'setting/file-text': `${page}<path d="M9 13h6M9 17h6M9 9h1"/>`,
  'setting/files': '<path d="M15 3H9a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h9a2 2 0 0 0 2-2V8z"/><path d="M15 3v5h5"/><path d="M7 7H6a2 2 0 0 0-2 2v10a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2v-1"/>',
  'setting/float-widget': '<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="16" cy="10" r="2.5"/>',
  'setting/folder': '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  'setting/gauge': '<path d="M3.5 17a8.5 8.5 0 1 1 17 0"/><path d="M12 17l4-5"/><circle cx="12" cy="17" r="1"/>',
  'setting/info-circle': `${ring}<path d="M11 11h1v5h1M12 8h.01"/>`,
  'setting/language': `${ring}<path d="M3 12h18M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3z"/>`,
  'setting/layout-topbar': '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 9h18"/>',
  'setting/lock-open': `${padlock}<path d="M8 11V7a4 4 0 0 1 7.7-1.5"/><path d="M12 15v2"/>`,
  'setting/lock': `${padlock}<path d="M8 11V7a4 4 0 0 1 8 0v4"/><path d="M12 15v2"/>`,
  'setting/message': bubble,
  'setting/network': '<rect x="9" y="3" width="6" height="5" rx="1"/><rect x="3" y="16" width="6" height="5" rx="1"/><rect x="15" y="16" width="6" height="5" rx="1"/><path d="M12 8v4M6 16v-2.5h12V16"/>',
  'setting/palette': '<path d="M12 3a9 9 0 1 0 0 18c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.3A4.7 4.7 0 0 0 21 9.7C21 5.9 17 3 12 3z"/><circle cx="7.5" cy="11" r="1"/><circle cx="10" cy="7" r="1"/><circle cx="15" cy="7.5" r="1"/>',
  'setting/pencil': '<path d="M15 4l5 5L9 20H4v-5z"/><path d="M12.5 6.5l5 5"/>',
  'setting/plug': '<path d="M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4"/>',
  'setting/refresh': '<path d="M20 12a8 8 0 1 1-2.3-5.7L20 8.5"/><path d="M20 4v4.5h-4.5"/>',
  'setting/route': '<circle cx="6" cy="19" r="2"/><circle cx="18" cy="5" r="2"/><path d="M8 19h8a3 3 0 0 0 0-6H8a3 3 0 0 1 0-6h8"/>',
  'setting/settings': '<circle cx="12" cy="12" r="3"/><path d="M12 3l2 2.5 3-.5.5 3L20 9.5 18.5 12l1.5 2.5-2.5 1.5-.5 3-3-.5L12 21l-2-2.5-3 .5-.5-3L4 14.5 5.5 12 4 9.5 6.5 8 7 5l3 .5z"/>',
  'setting/shield-lock': '<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><rect x="9" y="11" width="6" height="5" rx="1"/><path d="M10.5 11V9.5a1.5 1.5 0 0 1 3 0V11"/>',
  'setting/trash': '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
  text: '<path d="M5 6.5V4h14v2.5M12 4v16M9 20h6"/>',
  'timer-10s': `${stopwatch}<path d="M12 13.5l3.5-4.5"/>`,
  'timer-30s': `${stopwatch}<path d="M12 13.5V19"/>`,
  'timer-90s': `${stopwatch}<path d="M12 13.5l-5-1"/><path d="M12 9a4.5 4.5 0 1 1-4.4 3.6"/>`,
  unbind: '<path d="M9 15l-1.5 1.5a3.5 3.5 0 0 1-5-5L4 10"/><path d="M15 9l1.5-1.5a3.5 3.5 0 0 1 5 5L20 14"/><path d="M8 2.5V5M2.5 8H5M16 21.5V19M21.5 16H19"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4 3.6-7 8-7s8 3 8 7"/>',
  video: '<rect x="3" y="6" width="13" height="12" rx="2"/><path d="M16 10l5-3v10l-5-3z"/>',
  website: `${ring}<path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>`,
  'x-sm': '<path d="M8 8l8 8M16 8l-8 8"/>',
  x: '<path d="M5 5l14 14M19 5L5 19"/>',
}

const strokeSvg = (body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round">${body}</svg>\n`

// File-type pictures: a page with a folded corner in the kind's colour and a white mark.
const sheet = (color) =>
  `<path d="M9 3h20l10 10v30a2 2 0 0 1-2 2H9a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" fill="${color}"/><path d="M29 3v8a2 2 0 0 0 2 2h8z" fill="#fff" fill-opacity=".45"/>`
const label = (text) =>
  `<text x="23" y="35" text-anchor="middle" font-family="DejaVu Sans, Arial, sans-serif" font-size="${text.length > 3 ? 8 : 9.5}" font-weight="700" fill="#fff">${text}</text>`
const mark = (d) => `<path d="${d}" fill="none" stroke="#fff" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>`

export const FILE_KINDS = {
  file: ['#94a3b8', mark('M15 24h16M15 30h16M15 36h10')],
  word: ['#2b6cdf', label('DOC')],
  excel: ['#1f9d55', label('XLS')],
  ppt: ['#e0612b', label('PPT')],
  pdf: ['#e23b3b', label('PDF')],
  image: ['#8b5cf6', mark('M14 37l7-9 5 6 3-4 4 7zM18 22.5h.01')],
  video: ['#ec4899', '<path d="M19 23v12l10-6z" fill="#fff"/>'],
  audio: ['#f59e0b', mark('M21 36V24l9-2v11M21 36a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0zM30 33a2.5 2.5 0 1 1-5 0 2.5 2.5 0 0 1 5 0z')],
  archive: ['#a16207', mark('M21 8v4M25 12v4M21 16v4M25 20v4M21 30h4v6h-4z')],
  text: ['#64748b', label('TXT')],
  code: ['#0ea5e9', mark('M18 25l-5 5 5 5M28 25l5 5-5 5')],
  apk: ['#3ddc84', label('APK')],
  ipa: ['#6366f1', label('IPA')],
  md: ['#334155', label('MD')],
  dmg: ['#71717a', label('DMG')],
  exe: ['#0f766e', label('EXE')],
  json: ['#ca8a04', label('{ }')],
  link: ['#0891b2', mark('M20.5 31.5l5-5M19 27.5l-2 2a3.5 3.5 0 0 0 5 5l2-2M27 30.5l2-2a3.5 3.5 0 0 0-5-5l-2 2')],
}

const fileSvg = ([color, inner]) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 46 48" width="46" height="48">${sheet(color)}${inner}</svg>\n`

// Plain text is drawn in the text colour: four strokes of alternating length.
const PLAIN_TEXT = strokeSvg('<path d="M4 6h16M4 10.5h11M4 15h16M4 19.5h11"/>')

// Device silhouettes: black on transparent (the pages invert them in dark mode), no vendor marks.
const solid = (body) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64"><g fill="#000" fill-rule="evenodd">${body}</g></svg>\n`
const screenIn = (x, y, w, h, r, ix, iy, iw, ih, ir) =>
  `<path d="${rrect(x, y, w, h, r)}${rrect(ix, iy, iw, ih, ir)}"/>`
function rrect(x, y, w, h, r) {
  return `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1-${r} ${r}h-${w - 2 * r}a${r} ${r} 0 0 1-${r}-${r}v-${h - 2 * r}a${r} ${r} 0 0 1 ${r}-${r}z`
}

export const DEVICES = {
  desktop_mac: screenIn(6, 10, 52, 34, 4, 10, 14, 44, 26, 1) + '<path d="M27 44h10l2 8h-14z"/><rect x="20" y="52" width="24" height="3" rx="1.5"/>',
  desktop_windows: screenIn(5, 10, 54, 34, 1.5, 9, 14, 46, 26, 0.5) + '<rect x="29" y="44" width="6" height="8"/><rect x="18" y="52" width="28" height="3" rx=".5"/>',
  laptop_mac: screenIn(12, 14, 40, 28, 3, 15, 17, 34, 22, 1) + '<path d="M4 44h56v2a4 4 0 0 1-4 4H8a4 4 0 0 1-4-4z"/>',
  laptop_windows: screenIn(11, 14, 42, 28, 1, 14, 17, 36, 22, 0.5) + '<path d="M5 44h54l-3 6H8z"/>',
  linux: screenIn(6, 10, 52, 34, 2, 10, 14, 44, 26, 1) + '<path d="M15 20l6 5-6 5-1.6-1.9L17.3 25l-3.9-3.1zM23 29h10v2.5H23z"/><rect x="27" y="44" width="10" height="7"/><rect x="20" y="51" width="24" height="3" rx="1"/>',
  phone_android: screenIn(18, 4, 28, 56, 5, 21, 10, 22, 44, 2) + '<circle cx="32" cy="7" r="1.4"/>',
  phone_harmony: screenIn(18, 4, 28, 56, 7, 21, 11, 22, 42, 4) + '<rect x="28" y="6.2" width="8" height="2.2" rx="1.1"/>',
  phone_iphone: `<path d="${rrect(18, 4, 28, 56, 6)}${rrect(21, 7, 22, 50, 4)}"/><rect x="27" y="7" width="10" height="3.5" rx="1.75"/>`,
  tablet_android: screenIn(8, 6, 48, 52, 3, 12, 11, 40, 42, 1) + '<circle cx="32" cy="8.5" r="1.2"/>',
  tablet_harmony: screenIn(8, 6, 48, 52, 6, 12, 10, 40, 44, 3.5) + '<rect x="28" y="7.4" width="8" height="1.6" rx=".8"/>',
  tablet_ios: screenIn(8, 6, 48, 52, 5, 11, 9, 42, 46, 2.5),
  macmini: `<path d="${rrect(6, 24, 52, 16, 4)}"/><rect x="10" y="41" width="44" height="2" rx="1"/><path d="M47 31a1.5 1.5 0 1 0 3 0 1.5 1.5 0 0 0-3 0z" fill="#fff"/>`,
}

function write(relative, text) {
  const file = join(assets, relative)
  mkdirSync(dirname(file), { recursive: true })
  writeFileSync(file, text)
}

rmSync(join(assets, 'icons'), { recursive: true, force: true })
rmSync(join(assets, 'file-types'), { recursive: true, force: true })
rmSync(join(assets, 'devices'), { recursive: true, force: true })
for (const [name, body] of Object.entries(ICONS)) write(`icons/${name}.svg`, strokeSvg(body))
for (const [kind, drawing] of Object.entries(FILE_KINDS)) write(`file-types/${kind}.svg`, fileSvg(drawing))
write('file-types/plain-text.svg', PLAIN_TEXT)
for (const [key, body] of Object.entries(DEVICES)) write(`devices/${key}.svg`, solid(body))
console.log(`${Object.keys(ICONS).length} icons, ${Object.keys(FILE_KINDS).length + 1} file kinds, ${Object.keys(DEVICES).length} devices`)
