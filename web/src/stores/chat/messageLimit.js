// How many messages each conversation keeps, and which messages leave a list that grew past it.
import { APP_SETTINGS_KEY } from '../../settings/storageKeys.js'

export const DEFAULT_MESSAGE_LIMIT = 500

export function chatMessageLimit(storage = window.localStorage) {
  const text = storage.getItem(APP_SETTINGS_KEY)
  if (text === null) return DEFAULT_MESSAGE_LIMIT
  try {
    const record = JSON.parse(text)
    const limit = record && record.chatMessageLimit
    return typeof limit === 'number' && Number.isFinite(limit) ? limit : DEFAULT_MESSAGE_LIMIT
  } catch (error) {
    console.error('[ChatStore] Failed to get chat message limit setting:', error)
    return DEFAULT_MESSAGE_LIMIT
  }
}

// The list kept (the newest `limit`) and the messages that left it, both oldest first.
export function splitOverLimit(list, limit) {
  const keep = Math.max(0, Math.floor(limit))
  if (list.length <= keep) return { kept: list, evicted: [] }
  const cut = list.length - keep
  return { kept: list.slice(cut), evicted: list.slice(0, cut) }
}

// A received file message whose stored file goes with it; sent files are the user's own.
export const ownsReceivedFile = (message) =>
  !!message && message.direction === 'receive' && message.type === 'file' && typeof message.filePath === 'string' && message.filePath !== ''
