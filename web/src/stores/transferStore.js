// TransferStore: the main window's transfer history (TransferItem records), newest first.
// Public surface (useTransferStore() returns the one shared reactive store; its first use loads
// the history from the database):
//   transfers, activeTransfers (derived: "uploading" / "downloading"), newTransferCount,
//   newTransferIds (Set), revision (changes when an item comes, goes or changes status, not on
//   progress), getTransferById(id), addTransfer(item), addTransfers(items),
//   updateTransfer(id, patch), updateProgress(id, progress, speed), removeTransfer(id),
//   clearHistory(), clearDeviceTransfers(deviceId), markAllNewTransfersRead(), loadFromDatabase()
// Every operation costs the same whatever the length of the list, apart from the removals and
// the load: the active items are kept apart, so a progress event never walks the list.
// The sending side (sendFilesByPath, sendText, confirmCancelTransfer, the progress and
// received-text listeners) is transfers/transferService.js; the main window's instances of it
// are useTransferService() and useFileSend() of transfers/mainService.js.
// createTransferStore({ipc, storage}) builds an unshared one (tests, nothing else).
import { computed, reactive, ref, toRaw } from 'vue'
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
    transfers: [],
    newTransferCount: 0,
    newTransferIds: new Set(),
  })

  const waiting = []
  let inFlight = 0
  function pump() {
    while (inFlight < WRITES_IN_FLIGHT && waiting.length) {
      const { channel, args, onError } = waiting.shift()
      inFlight += 1
      let call
      try {
        call = Promise.resolve(ipc.invoke(channel, ...args))
      } catch (error) {
        call = Promise.reject(error)
      }
      call.catch(onError).finally(() => {
        inFlight -= 1
        pump()
      })
    }
  }
  const write = (onError) => (channel, ...args) => {
    waiting.push({ channel, args, onError })
    pump()
  }
  const fire = (channel, ...args) => write(logError(`[TransferStore] ${channel} failed:`))(channel, ...args)
  const quiet = write(() => {})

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
      const at = Math.max(0, Math.floor(limit))
      store.transfers.splice(at, list.length - at, ...kept.slice(at))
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

  // `live` is the item as the list holds it (its reactive form).
  function register(item, live) {
    index.set(item.id, live)
    track(live)
    fire('db:transfers:add', item)
    if (item.direction === 'receive') {
      store.newTransferCount += 1
      store.newTransferIds.add(item.id)
    }
  }

  function addTransfer(item) {
    if (!item || item.noHistory) return
    store.transfers.unshift(item)
    register(item, store.transfers[0])
    revision.value += 1
    applyLimit()
  }

  // Several items at once (a list of files), in the order given: the last ends up first, as
  // after one addTransfer each; the limit is applied once.
  function addTransfers(items) {
    const list = (items || []).filter((item) => item && !item.noHistory)
    if (!list.length) return
    store.transfers.unshift(...[...list].reverse())
    list.forEach((item, i) => register(item, store.transfers[list.length - 1 - i]))
    revision.value += 1
    applyLimit()
  }

  function updateTransfer(id, patch) {
    const item = index.get(id)
    if (!item || !patch) return
    const before = item.status
    for (const [key, value] of Object.entries(patch)) if (value !== undefined) item[key] = value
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
    store.transfers = store.transfers.filter((t) => t.id !== id)
    index.delete(id)
    untrack(id)
    revision.value += 1
    fire('db:transfers:delete', id)
  }

  function clearHistory() {
    store.transfers = []
    reindex()
    fire('db:transfers:clearAll')
  }

  function clearDeviceTransfers(deviceId) {
    store.transfers = store.transfers.filter((t) => t.deviceId !== deviceId)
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
      store.transfers = list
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
