// Desktop drops reach a page twice: first as the shell's drop event with the real paths, then,
// when the page accepted the drag, as the web view's own DOM drop. Handlers of the DOM drop ask
// here whether it only repeats a shell drop, so that one drop never sends or shares twice.
import { onFileDragDrop } from '../../bridge/shellFacilities.js'

export const ECHO_WINDOW_MS = 1000

let lastShellDrop = -Infinity
let watching = false

export function noteShellDrop(now = Date.now()) {
  lastShellDrop = now
}

export function watchShellDrops() {
  if (watching) return
  watching = true
  onFileDragDrop((event) => {
    if (event && event.type === 'drop') noteShellDrop()
  })
}

export function isEchoOfShellDrop(now = Date.now()) {
  return now - lastShellDrop < ECHO_WINDOW_MS
}

export function resetShellDrops() {
  lastShellDrop = -Infinity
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
