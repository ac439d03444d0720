// Files waiting for the dashboard: the shell fills a list, then navigates with an action; the
// dashboard takes the list (reads and empties it in one step).
const lists = { upload: [], share: [] }

export function setPendingUploadPaths(paths) {
  lists.upload = Array.isArray(paths) ? [...paths] : []
}
export function setPendingSharePaths(paths) {
  lists.share = Array.isArray(paths) ? [...paths] : []
}
export function takePendingUploadPaths() {
  const taken = lists.upload
  lists.upload = []
  return taken
}
export function takePendingSharePaths() {
  const taken = lists.share
  lists.share = []
  return taken
}
