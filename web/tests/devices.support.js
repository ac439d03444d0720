// A recording bridge with events, for the device store and the views built on it.
import { recordingIpc } from './recording.js'
import { createDeviceStore } from '../src/stores/deviceStore.js'

export function eventIpc(answers = {}) {
  const ipc = recordingIpc(answers)
  const listeners = new Map()
  ipc.on = (name, listener) => {
    if (!listeners.has(name)) listeners.set(name, [])
    listeners.get(name).push(listener)
  }
  ipc.removeListener = (name, listener) => {
    const list = listeners.get(name) || []
    const i = list.indexOf(listener)
    if (i >= 0) list.splice(i, 1)
  }
  ipc.removeAllListeners = (name) => listeners.delete(name)
  ipc.emit = (name, payload) => {
    for (const listener of [...(listeners.get(name) || [])]) listener({ sender: 'test' }, payload)
  }
  ipc.invoked = (channel) => ipc.calls.filter((c) => c.kind === 'invoke' && c.channel === channel).map((c) => c.args)
  ipc.sent = (channel) => ipc.calls.filter((c) => c.kind === 'send' && c.channel === channel).map((c) => c.args)
  return ipc
}

export const SELF = { id: 'self-id', ip: '192.0.2.1', port: 38888, name: 'This PC' }

// A store over a recording bridge; `stored` are the database's device rows.
export async function loadedStore({ stored = [], answers = {}, firewall, confirm, clearHistory, storage = window.localStorage, initialise = true } = {}) {
  const ipc = eventIpc({
    'db:kv:get': (key) => (key === 'devices-migrated' ? '1' : null),
    'get-current-device': SELF,
    'db:devices:getAll': stored,
    'check-device-heartbeat': false,
    'start-lan-scan': { success: true, data: [] },
    ...answers,
  })
  const store = createDeviceStore({
    ipc,
    storage,
    firewall: firewall || (async () => false),
    confirm: confirm || (async () => false),
    clearHistory: clearHistory || (async () => {}),
  })
  if (initialise) await store.initialise()
  return { ipc, store }
}
