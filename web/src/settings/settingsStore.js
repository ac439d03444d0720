// The one live copy of the "app-settings" record in a window. It reads the record once, is
// reactive for every reader, follows the writes of other windows through the storage event, and
// every writer changes only the members it names: a write starts from the record as it is stored
// at that moment (another window may have written since), never from a copy someone kept.
import { reactive, readonly } from 'vue'
import { APP_SETTINGS_KEY } from './storageKeys.js'

// The parsed record, or null when the text is absent or is not a JSON object.
export function parseRecord(text) {
  if (text === null || text === undefined) return null
  try {
    const value = JSON.parse(text)
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null
  } catch {
    return null
  }
}

// Changes the members of `patch` in the stored record (a member set to undefined is removed) and
// writes it; an absent or unreadable record counts as empty. Returns the record written. A failed
// write (a full storage) throws and leaves the stored record as it was.
export function patchStoredRecord(storage, patch) {
  const next = { ...(parseRecord(storage.getItem(APP_SETTINGS_KEY)) || {}) }
  for (const [member, value] of Object.entries(patch)) {
    if (value === undefined) delete next[member]
    else next[member] = value
  }
  storage.setItem(APP_SETTINGS_KEY, JSON.stringify(next))
  return next
}

export function createSettingsStore({ storage = window.localStorage, win = typeof window !== 'undefined' ? window : null } = {}) {
  const record = reactive({})
  const status = reactive({ present: false, readable: true })

  function show(next) {
    for (const member of Object.keys(record)) if (!(member in next)) delete record[member]
    Object.assign(record, next)
  }

  function take(text) {
    const parsed = parseRecord(text)
    status.present = text !== null
    status.readable = text === null || parsed !== null
    show(parsed || {})
  }

  const load = () => take(storage.getItem(APP_SETTINGS_KEY))

  // Another window wrote the record, removed it, or cleared the whole storage (key null). The
  // event carries the text written; events come in the order of the writes.
  function onStorage(event) {
    if (event.storageArea && event.storageArea !== storage) return
    if (event.key === null) take(null)
    else if (event.key === APP_SETTINGS_KEY) take(event.newValue ?? null)
  }

  function update(patch) {
    const next = patchStoredRecord(storage, patch)
    status.present = true
    status.readable = true
    show(next)
    return next
  }

  // First start: the whole record, written only while none is stored. Returns whether it wrote.
  function create(first) {
    if (storage.getItem(APP_SETTINGS_KEY) !== null) {
      load()
      return false
    }
    storage.setItem(APP_SETTINGS_KEY, JSON.stringify(first))
    status.present = true
    status.readable = true
    show({ ...first })
    return true
  }

  load()
  if (win) win.addEventListener('storage', onStorage)

  return {
    // The record as stored, reactive; read-only: writers go through `update`.
    record: readonly(record),
    // `in` rather than hasOwnProperty: reactivity tracks it, so a member that appears later is seen.
    get: (member, fallback) => (member in record ? record[member] : fallback),
    present: () => status.present,
    readable: () => status.readable,
    update,
    set: (member, value) => update({ [member]: value }),
    remove: (member) => update({ [member]: undefined }),
    create,
    // After something outside the store changed the storage in this window (a reset clears it).
    reload: load,
    dispose: () => win && win.removeEventListener('storage', onStorage),
  }
}

// One store per storage area: every module of a window that names the same storage shares it.
const stores = new WeakMap()

export function settingsStore(storage = window.localStorage) {
  let store = stores.get(storage)
  if (!store) {
    store = createSettingsStore({ storage })
    stores.set(storage, store)
  }
  return store
}
