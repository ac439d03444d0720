// How many transfers the history keeps, what leaves it when it grows past that, and which of
// the files that go with leaving records may be deleted.
export const DEFAULT_HISTORY_LIMIT = 500
// A received file younger than this stays on disk when its record leaves the history.
export const RECENT_FILE_MS = 24 * 60 * 60 * 1000
// Files of one list arrive one after another: a sender whose last file came this recently is
// taken to be still sending the same list.
export const LIST_GAP_MS = 60 * 1000

const FINAL = ['completed', 'failed', 'cancelled']

export function limitOf(record) {
  const limit = record && record.historyLimit
  return typeof limit === 'number' && Number.isFinite(limit) ? limit : DEFAULT_HISTORY_LIMIT
}

// `list` is newest first: the finished items beyond the limit are the oldest and leave; an item
// still waiting or moving stays until it ends, so that its outcome has a record.
export function splitHistory(list, limit) {
  const keep = Math.max(0, Math.floor(limit))
  if (list.length <= keep) return { kept: list, pruned: [] }
  const kept = list.slice(0, keep)
  const pruned = []
  for (let i = keep; i < list.length; i += 1) (FINAL.includes(list[i].status) ? pruned : kept).push(list[i])
  return { kept, pruned }
}

// Only a file this device received goes with its record; sent files are the user's own.
export const ownsReceivedFile = (item) =>
  !!item && item.direction === 'receive' && item.type === 'file' && typeof item.filePath === 'string' && item.filePath !== ''

const timeOf = (item) => {
  const t = item && item.timestamp instanceof Date ? item.timestamp.getTime() : new Date(item && item.timestamp).getTime()
  return Number.isNaN(t) ? null : t
}

// Senders whose list is still arriving: one of their files is moving now, or their last file
// came within LIST_GAP_MS. `items` is the history as it stands (newest first).
export function arrivingSenders(items, now) {
  const senders = new Set()
  for (const item of items) {
    if (!item || item.direction !== 'receive') continue
    const t = timeOf(item)
    if (item.status === 'downloading' || (t !== null && now - t < LIST_GAP_MS)) senders.add(item.deviceId)
  }
  return senders
}

// Whether the received file of a leaving record may be deleted: it is older than a day (an
// unreadable time counts as recent) and its sender is not still sending its list.
export function mayDeleteFile(item, now, arriving = new Set()) {
  if (!ownsReceivedFile(item)) return false
  const t = timeOf(item)
  if (t === null || now - t < RECENT_FILE_MS) return false
  return !arriving.has(item.deviceId)
}
