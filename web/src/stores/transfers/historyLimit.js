// How many transfers the history keeps, and what leaves it when it grows past that.
import { readSettings } from '../../settings/appSettings.js'

export const DEFAULT_HISTORY_LIMIT = 500

export function historyLimit(storage = window.localStorage) {
  const record = readSettings(storage)
  const limit = record && record.historyLimit
  return typeof limit === 'number' && Number.isFinite(limit) ? limit : DEFAULT_HISTORY_LIMIT
}

// `list` is newest first: the items beyond the limit are the oldest.
export function splitHistory(list, limit) {
  const keep = Math.max(0, Math.floor(limit))
  if (list.length <= keep) return { kept: list, pruned: [] }
  return { kept: list.slice(0, keep), pruned: list.slice(keep) }
}

// Only a file this device received goes with its record; sent files are the user's own.
export const ownsReceivedFile = (item) =>
  !!item && item.direction === 'receive' && item.type === 'file' && typeof item.filePath === 'string' && item.filePath !== ''
