// TransferStore: the main window's transfer history (TransferItem records), newest first.
// Public surface (useTransferStore() returns the one shared reactive store; its first use loads
// the history from the database):
//   transfers, activeTransfers (derived: "uploading" / "downloading"), newTransferCount,
//   newTransferIds (Set), getTransferById(id), addTransfer(item), updateTransfer(id, patch),
//   updateProgress(id, progress, speed), removeTransfer(id), clearHistory(),
//   clearDeviceTransfers(deviceId), markAllNewTransfersRead(), loadFromDatabase()
// The sending side (sendFilesByPath, sendText, confirmCancelTransfer, the progress and
// received-text listeners) is transfers/transferService.js; the main window's instances of it
// are useTransferService() and useFileSend() of transfers/mainService.js.
// createTransferStore({ipc, storage}) builds an unshared one (tests, nothing else).
import { computed, reactive } from 'vue'
import { historyLimit, ownsReceivedFile, splitHistory } from './transfers/historyLimit.js'
import { isF2fTransfer } from './transfers/transferIds.js'

const FINAL = ['completed', 'failed', 'cancelled']
const ACTIVE = ['uploading', 'downloading']

const logError = (what) => (error) => console.error(what, error)

function toDate(value) {
  const d = value instanceof Date ? value : new Date(value ?? Date.now())
  return Number.isNaN(d.getTime()) ? new Date() : d
}

export function createTransferStore({ ipc = window.electron.ipcRenderer, storage = window.localStorage } = {}) {
  const index = new Map()
  let loadStarted = false

  const store = reactive({
    transfers: [],
    newTransferCount: 0,
    newTransferIds: new Set(),
  })

  const fire = (channel, ...args) => ipc.invoke(channel, ...args).catch(logError(`[TransferStore] ${channel} failed:`))
  const quiet = (channel, ...args) => ipc.invoke(channel, ...args).catch(() => {})

  function reindex() {
    index.clear()
    for (const item of store.transfers) index.set(item.id, item)
  }

  function applyLimit() {
    try {
      const { kept, pruned } = splitHistory(store.transfers, historyLimit(storage))
      if (!pruned.length) return
      store.transfers = kept
      reindex()
      for (const item of pruned) {
        quiet('db:transfers:delete', item.id)
        if (ownsReceivedFile(item)) quiet('delete-file', item.filePath)
      }
    } catch (error) {
      console.error('[TransferStore] Failed to prune in-memory transfers:', error)
    }
  }

  function addTransfer(item) {
    if (!item || item.noHistory) return
    store.transfers.unshift(item)
    const live = store.transfers[0]
    index.set(item.id, live)
    fire('db:transfers:add', item)
    if (item.direction === 'receive') {
      store.newTransferCount += 1
      store.newTransferIds.add(item.id)
    }
    applyLimit()
  }

  function updateTransfer(id, patch) {
    const item = index.get(id)
    if (!item || !patch) return
    for (const [key, value] of Object.entries(patch)) if (value !== undefined) item[key] = value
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
    fire('db:transfers:delete', id)
  }

  function clearHistory() {
    store.transfers = []
    index.clear()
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
    activeTransfers: computed(() => store.transfers.filter((t) => ACTIVE.includes(t.status))),
    getTransferById: (id) => index.get(id),
    addTransfer,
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
