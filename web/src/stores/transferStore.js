// TransferStore: the main window's transfer history (TransferItem records), newest first.
// Public surface (useTransferStore() returns the one shared reactive store; its first use loads
// the history from the database):
//   transfers, activeTransfers (derived: "uploading" / "downloading"), newTransferCount,
//   newTransferIds (Set), revision (changes when an item comes, goes or changes status, not on
//   progress), getTransferById(id), addTransfer(item), addTransfers(items),
//   updateTransfer(id, patch), updateProgress(id, progress, speed), removeTransfer(id),
//   clearHistory(), clearDeviceTransfers(deviceId), markAllNewTransfersRead(), loadFromDatabase()
// Every operation costs the same whatever the length of the list, apart from one native copy of
// it when an item comes or goes, the removals and the load: the active items are kept apart, so
// a progress event never walks the list. The database writes wait in one queue and go as one
// batch per call ("db:transfers:writeBatch", one commit), one call at a time, so that a folder of
// thousands of files costs the database a commit per batch instead of several per file.
// The sending side (sendFilesByPath, sendText, confirmCancelTransfer, the progress and
// received-text listeners) is transfers/transferService.js; the main window's instances of it
// are useTransferService() and useFileSend() of transfers/mainService.js.
// createTransferStore({ipc, storage}) builds an unshared one (tests, nothing else).
import { computed, markRaw, reactive, ref, toRaw } from 'vue'
import { arrivingSenders, limitOf, mayDeleteFile, splitHistory } from './transfers/historyLimit.js'
import { createSettingsMemo } from './transfers/settingsMemo.js'
import { isF2fTransfer } from './transfers/transferIds.js'

const FINAL = ['completed', 'failed', 'cancelled']
const ACTIVE = ['uploading', 'downloading']

const logError = (what) => (error) => console.error(what, error)
// Database writes in flight at once; the rest wait their turn in order. Each write holds the
// database while it commits, as the transfers themselves need it for every file: one at a time
// leaves it free between writes, and a list of thousands of files does not hand the shell
// thousands of calls at the same moment.
const WRITES_IN_FLIGHT = 1
// The record writes that wait together go as one call and one commit, at most this many.
const BATCH_LIMIT = 500
// A call starts at least this long after the one before it: the files of a list that arrive
// meanwhile gather into one batch, each record written once as it ended, instead of a commit
// (a sync of the database's log, under the lock the receiving transfers need too) per file.
export const WRITE_GAP_MS = 200
const logBatchError = logError('[TransferStore] db:transfers:writeBatch failed:')
const BATCHED = new Set(['db:transfers:add', 'db:transfers:update', 'db:transfers:delete'])

// Copies the defined members of `patch` onto `target`.
function assignDefined(target, patch) {
  for (const [key, value] of Object.entries(patch)) if (value !== undefined) target[key] = value
}

function toDate(value) {
  const d = value instanceof Date ? value : new Date(value ?? Date.now())
  return Number.isNaN(d.getTime()) ? new Date() : d
}

export function createTransferStore({ ipc = window.electron.ipcRenderer, storage = window.localStorage, now = () => Date.now() } = {}) {
  const index = new Map()
  const active = new Map()
  const activeRevision = ref(0)
  const revision = ref(0)
  const settings = createSettingsMemo(storage)
  let loadStarted = false

  const store = reactive({
    transfers: markRaw([]),
    newTransferCount: 0,
    newTransferIds: new Set(),
  })

  // The writes wait here in order. While a record's add still waits, what would follow it is
  // folded in: a stored patch joins the record (written once, as it ends), and a delete of a
  // record that never reached the database drops both.
  const waiting = []
  const waitingAdds = new Map()
  let inFlight = 0
  function call(channel, args) {
    try {
      return Promise.resolve(ipc.invoke(channel, ...args))
    } catch (error) {
      return Promise.reject(error)
    }
  }
  function nextCall() {
    while (waiting.length && waiting[0].dropped) waiting.shift()
    if (!waiting.length) return null
    if (!BATCHED.has(waiting[0].channel)) return { entries: [waiting.shift()] }
    const entries = []
    while (waiting.length && entries.length < BATCH_LIMIT && (waiting[0].dropped || BATCHED.has(waiting[0].channel))) {
      const entry = waiting.shift()
      if (entry.dropped) continue
      if (entry.channel === 'db:transfers:add' && waitingAdds.get(entry.args[0].id) === entry) waitingAdds.delete(entry.args[0].id)
      entries.push(entry)
    }
    return { entries }
  }
  let lastCallAt = -Infinity
  let gapTimer = null
  function pump() {
    while (inFlight < WRITES_IN_FLIGHT && !gapTimer) {
      const wait = lastCallAt + WRITE_GAP_MS - now()
      if (wait > 0 && waiting.length) {
        gapTimer = setTimeout(() => {
          gapTimer = null
          pump()
        }, wait)
        return
      }
      const next = nextCall()
      if (!next) return
      const { entries } = next
      lastCallAt = now()
      inFlight += 1
      const sent = entries.length === 1
        ? call(entries[0].channel, entries[0].args)
        : call('db:transfers:writeBatch', [entries.map((e) => [e.channel, ...e.args])])
      const loud = entries.find((e) => e.onError)
      const onError = entries.length === 1 ? loud && loud.onError : loud && logBatchError
      sent.catch((error) => {
        if (onError) onError(error)
      }).finally(() => {
        inFlight -= 1
        pump()
      })
    }
  }
  function enqueue(channel, args, onError, fresh = false) {
    const id = args[0]
    if (channel === 'db:transfers:update' && waitingAdds.has(id)) {
      assignDefined(waitingAdds.get(id).args[0], args[1] || {})
      return
    }
    if (channel === 'db:transfers:delete' && waitingAdds.has(id) && waitingAdds.get(id).fresh) {
      waitingAdds.get(id).dropped = true
      waitingAdds.delete(id)
      return
    }
    const entry = { channel, args, onError, fresh }
    if (channel === 'db:transfers:add') {
      if (waitingAdds.has(args[0].id)) waitingAdds.get(args[0].id).fresh = false
      waitingAdds.set(args[0].id, entry)
    }
    waiting.push(entry)
    pump()
  }
  const fire = (channel, ...args) => enqueue(channel, args, logError(`[TransferStore] ${channel} failed:`))
  const quiet = (channel, ...args) => enqueue(channel, args, null)
  // The record as it stands when added: later changes in memory reach the database only as the
  // stored patches do.
  const storeNew = (item, fresh) => enqueue('db:transfers:add', [{ ...item }], logError('[TransferStore] db:transfers:add failed:'), fresh)

  // The list itself is not made reactive: a change replaces it whole (one native copy, one
  // trigger) and moves `revision`, instead of a proxy step per element shifted, which cost a
  // list of hundreds as much per received file. Its items are reactive one by one, so a card
  // or a row still follows its own item.
  function setList(items) {
    store.transfers = markRaw(items)
  }

  function track(item) {
    const moving = ACTIVE.includes(item.status)
    if (moving === active.has(item.id)) return
    if (moving) active.set(item.id, item)
    else active.delete(item.id)
    activeRevision.value += 1
  }
  function untrack(id) {
    if (active.delete(id)) activeRevision.value += 1
  }

  function reindex() {
    index.clear()
    active.clear()
    for (const item of store.transfers) {
      index.set(item.id, item)
      if (ACTIVE.includes(item.status)) active.set(item.id, item)
    }
    activeRevision.value += 1
    revision.value += 1
  }

  function applyLimit() {
    try {
      const list = toRaw(store.transfers)
      const limit = limitOf(settings())
      if (list.length <= limit) return
      const { kept, pruned } = splitHistory(list, limit)
      if (!pruned.length) return
      setList(kept)
      for (const item of pruned) index.delete(item.id)
      revision.value += 1
      const t = now()
      // Which senders are still sending is asked only when an old enough file is leaving.
      const arriving = pruned.some((item) => mayDeleteFile(item, t)) ? arrivingSenders(list, t) : null
      for (const item of pruned) {
        quiet('db:transfers:delete', item.id)
        if (arriving && mayDeleteFile(item, t, arriving)) quiet('delete-file', item.filePath)
      }
    } catch (error) {
      console.error('[TransferStore] Failed to prune in-memory transfers:', error)
    }
  }

  // The item's reactive form goes into the list and the index; the add stores the item itself.
  function register(item) {
    const live = reactive(item)
    const fresh = !index.has(item.id)
    index.set(item.id, live)
    track(live)
    storeNew(toRaw(item), fresh)
    if (item.direction === 'receive') {
      store.newTransferCount += 1
      store.newTransferIds.add(item.id)
    }
    return live
  }

  function addTransfer(item) {
    if (!item || item.noHistory) return
    setList([register(item), ...toRaw(store.transfers)])
    revision.value += 1
    applyLimit()
  }

  // Several items at once (a list of files), in the order given: the last ends up first, as
  // after one addTransfer each; the limit is applied once.
  function addTransfers(items) {
    const list = (items || []).filter((item) => item && !item.noHistory)
    if (!list.length) return
    const lives = list.map(register)
    setList([...lives.reverse(), ...toRaw(store.transfers)])
    revision.value += 1
    applyLimit()
  }

  function updateTransfer(id, patch) {
    const item = index.get(id)
    if (!item || !patch) return
    const before = item.status
    assignDefined(item, patch)
    if (item.status !== before) {
      track(item)
      revision.value += 1
    }
    if (FINAL.includes(patch.status) && !item.noHistory) fire('db:transfers:update', id, patch)
  }

  function updateProgress(id, progress, speed) {
    const item = index.get(id)
    if (!item) return
    item.progress = progress
    item.speed = speed
  }

  function removeTransfer(id) {
    setList(toRaw(store.transfers).filter((t) => t.id !== id))
    index.delete(id)
    untrack(id)
    revision.value += 1
    fire('db:transfers:delete', id)
  }

  function clearHistory() {
    setList([])
    reindex()
    fire('db:transfers:clearAll')
  }

  function clearDeviceTransfers(deviceId) {
    setList(toRaw(store.transfers).filter((t) => t.deviceId !== deviceId))
    reindex()
    fire('db:transfers:clearDevice', deviceId)
  }

  function markAllNewTransfersRead() {
    store.newTransferCount = 0
    store.newTransferIds = new Set()
  }

  async function migrate() {
    const done = await ipc.invoke('db:kv:get', 'transfers-migrated')
    if (done) return
    const text = storage.getItem('transfer-history')
    let old = null
    try {
      old = text === null ? null : JSON.parse(text)
    } catch {
      old = null
    }
    if (Array.isArray(old) && old.length) await ipc.invoke('db:migrate:fromLocalStorage', { transfers: old })
    storage.removeItem('transfer-history')
    await ipc.invoke('db:kv:set', 'transfers-migrated', '1')
  }

  async function loadFromDatabase() {
    loadStarted = true
    try {
      await migrate()
      const records = await ipc.invoke('db:transfers:getAll')
      const list = (Array.isArray(records) ? records : []).map((record) => {
        const item = { ...record, timestamp: toDate(record.timestamp), isF2f: isF2fTransfer(record) }
        if (ACTIVE.includes(item.status)) {
          item.status = 'failed'
          quiet('db:transfers:update', item.id, { status: 'failed' })
        }
        return item
      })
      list.sort((a, b) => b.timestamp - a.timestamp)
      setList(list.map((item) => reactive(item)))
      reindex()
      applyLimit()
    } catch (error) {
      console.error('[TransferStore] Failed to load from database:', error)
    }
  }

  Object.assign(store, {
    activeTransfers: computed(() => {
      void activeRevision.value
      return [...active.values()]
    }),
    revision,
    getTransferById: (id) => index.get(id),
    addTransfer,
    addTransfers,
    updateTransfer,
    updateProgress,
    removeTransfer,
    clearHistory,
    clearDeviceTransfers,
    markAllNewTransfersRead,
    loadFromDatabase,
    start() {
      if (!loadStarted) loadFromDatabase()
      return store
    },
  })
  return store
}

let shared = null

export function useTransferStore() {
  if (!shared) shared = createTransferStore().start()
  return shared
}
