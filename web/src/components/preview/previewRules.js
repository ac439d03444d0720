// The image viewer's arithmetic and the shape of the items it is given.
import { LOCAL_FILE_PREFIX } from '../../bridge/shellFacilities.js'

export const MIN_SCALE = 0.05
export const MAX_SCALE = 10
export const BUTTON_ZOOM = 1.25
export const ROTATE_STEP = -90
export const PLAYBACK_RATES = Object.freeze([3, 2, 1.5, 1.25, 1, 0.5])

const VIDEO_EXTENSIONS = ['mp4', 'webm', 'mov', 'avi', 'mkv', 'm4v', 'ogv', 'ogg']

export function clampScale(scale) {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale))
}

export function zoomIn(scale) {
  return clampScale(scale * BUTTON_ZOOM)
}
export function zoomOut(scale) {
  return clampScale(scale / BUTTON_ZOOM)
}
export function wheelZoom(scale, deltaY) {
  return clampScale(scale * (deltaY < 0 ? 1.1 : 0.9))
}

export function rotateLeft(rotation) {
  return rotation + ROTATE_STEP
}

// The box that holds an image of w × h turned by the given degrees.
export function rotatedBox(width, height, degrees) {
  const rad = (degrees * Math.PI) / 180
  const cos = Math.abs(Math.cos(rad))
  const sin = Math.abs(Math.sin(rad))
  return { width: Math.round(width * cos + height * sin), height: Math.round(width * sin + height * cos) }
}

export function imageTransform({ x = 0, y = 0, scale = 1, rotation = 0 }) {
  return `translate(${x}px, ${y}px) scale(${scale}) rotate(${rotation}deg)`
}

function decodeSegments(path) {
  return path
    .split('/')
    .map((s) => {
      try {
        return decodeURIComponent(s)
      } catch {
        return s
      }
    })
    .join('/')
}

// The local path behind a preview URL: a file: URL, the pages' "/__local/" path, or that path
// as a full URL of the pages' origin.
export function pathFromUrl(url) {
  if (typeof url !== 'string' || !url) return ''
  if (url.startsWith('file://')) return decodeSegments(url.slice('file://'.length).replace(/^localhost/, ''))
  let pathname = url.split(/[?#]/)[0]
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(url)) {
    try {
      pathname = new URL(url).pathname
    } catch {
      return ''
    }
  }
  if (!pathname.startsWith(LOCAL_FILE_PREFIX)) return ''
  return '/' + decodeSegments(pathname.slice(LOCAL_FILE_PREFIX.length))
}

function urlExtension(url) {
  const bare = String(url || '').split(/[?#]/)[0].toLowerCase()
  const dot = bare.lastIndexOf('.')
  return dot >= 0 && dot > bare.lastIndexOf('/') ? bare.slice(dot + 1) : ''
}

export function normalizePreviewItem(item) {
  const image = item && typeof item === 'object' ? item : {}
  const url = typeof image.url === 'string' ? image.url : ''
  const mimeType = typeof image.mimeType === 'string' ? image.mimeType : ''
  const filePath = image.filePath || pathFromUrl(url)
  let type = image.type
  if (type !== 'image' && type !== 'video') {
    type = mimeType.toLowerCase().startsWith('video/') || VIDEO_EXTENSIONS.includes(urlExtension(url)) ? 'video' : 'image'
  }
  return { ...image, url, name: image.name || '', mimeType, filePath, type }
}

export function formatMediaTime(seconds) {
  const s = Number(seconds)
  if (!Number.isFinite(s) || s <= 0) return '0:00'
  const whole = Math.floor(s)
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}
