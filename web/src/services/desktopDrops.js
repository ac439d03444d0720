// Desktop drops reach a page twice: first as the shell's drop event with the real paths, then,
// when the page accepted the drag, as the web view's own DOM drop. Handlers of the DOM drop ask
// here whether it only repeats a shell drop, so that one drop never sends or shares twice.
import { onFileDragDrop } from '../bridge/shellFacilities.js'

export const ECHO_WINDOW_MS = 1000

let lastShellDrop = -Infinity
let enteredPaths = []
let watching = false

export function noteShellDrop(now = Date.now()) {
  lastShellDrop = now
}

export function watchShellDrops() {
  if (watching) return
  watching = true
  onFileDragDrop((event) => {
    if (!event) return
    if (event.type === 'enter') enteredPaths = validPaths(event.paths)
    if (event.type === 'drop') noteShellDrop()
  })
}

const validPaths = (paths) => (Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p) : [])

// The paths of a shell drop. The drop's own list can come back empty when the source
// application is slow to hand its data over at the release; the paths the same drag carried
// when it entered are the files the user let go of, so the drop is not lost.
export function shellDropPaths(event) {
  const own = validPaths(event && event.paths)
  return own.length ? own : enteredPaths
}

export function isEchoOfShellDrop(now = Date.now()) {
  return now - lastShellDrop < ECHO_WINDOW_MS
}

export function resetShellDrops() {
  lastShellDrop = -Infinity
  enteredPaths = []
}

// Files of dropped folders, in the folders' listing order; a path that cannot be examined is
// kept as it is, an empty folder gives nothing.
export async function expandDroppedPaths(ipc, paths) {
  const out = []
  for (const path of paths) {
    if (typeof path !== 'string' || !path) continue
    let stat = null
    try {
      stat = await ipc.invoke('get-file-stat', path)
    } catch {
      stat = null
    }
    if (stat && stat.isDirectory) {
      let files = []
      try {
        files = await ipc.invoke('list-directory-files', path)
      } catch {
        files = []
      }
      for (const file of Array.isArray(files) ? files : []) if (!out.includes(file)) out.push(file)
    } else if (!out.includes(path)) {
      out.push(path)
    }
  }
  return out
}
