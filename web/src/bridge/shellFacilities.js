// Shell facilities that page code uses directly, outside window.electron.
import { callFacility, currentWindowLabel, emit, emitTo, listen, onDragDrop } from './nativeShim.js'

export { listen, emit, emitTo, currentWindowLabel }

export const LOCAL_FILE_PREFIX = '/__local/'

// The web-view URL of a local file: "/__local/" and the absolute path, each segment
// percent-encoded ("#", "?" and "%" in a name must not cut or change the path).
export function localFileUrl(path) {
  if (typeof path !== 'string' || path === '') return ''
  const segments = path.split('/')
  if (segments[0] === '') segments.shift()
  return LOCAL_FILE_PREFIX + segments.map(encodeURIComponent).join('/')
}

// The one window action granted to the pages themselves: the maximize toggle of a double click
// on a drag region. Every other window action goes through the application's channels.
export const windowOps = {
  toggleMaximize: () => callFacility('window:toggle-maximize'),
}

export function openFileDialog({ title, multiple = false, directory = false }) {
  return callFacility('dialog:open', { title, multiple, directory })
}

export function openUrl(url) {
  return callFacility('opener:open-url', { url })
}

export function restartApp() {
  return callFacility('app:restart')
}

export function showSystemNotification(title, body) {
  return callFacility('notification:show', { title, body })
}

// The paths of the last desktop drop, so that a DOM drop handler can find the real path of a
// File (the web view gives File objects no path of their own).
let lastDroppedPaths = []
// Within one drop, each path goes to one File: two dropped files of one name from two folders
// get their own paths (in the drop's order), and a File asked again keeps its path.
let pathOfFile = new WeakMap()
let handedOut = new Set()

export function rememberDroppedPaths(paths) {
  lastDroppedPaths = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : []
  pathOfFile = new WeakMap()
  handedOut = new Set()
}

export function droppedPathFor(fileName, file) {
  if (!fileName) return ''
  if (file && typeof file === 'object' && pathOfFile.has(file)) return pathOfFile.get(file)
  const matches = lastDroppedPaths.filter((p) => p === fileName || p.endsWith('/' + fileName))
  const match = matches.find((p) => !handedOut.has(p)) || matches[0] || ''
  if (match && file && typeof file === 'object') {
    pathOfFile.set(file, match)
    handedOut.add(match)
  }
  return match
}

const dragHandlers = new Set()
let dragSubscription = null

// Desktop drags over this window, with their real paths and pointer positions.
export function onFileDragDrop(handler) {
  dragHandlers.add(handler)
  if (!dragSubscription) {
    dragSubscription = onDragDrop((event) => {
      if (event && (event.type === 'drop' || event.type === 'enter')) rememberDroppedPaths(event.paths)
      for (const h of [...dragHandlers]) {
        try {
          h(event)
        } catch (error) {
          console.error('[Bridge] drag listener failed:', error)
        }
      }
    }).catch((error) => {
      console.error('[Bridge] drag subscription failed:', error)
      dragSubscription = null
      return null
    })
  }
  return () => dragHandlers.delete(handler)
}
