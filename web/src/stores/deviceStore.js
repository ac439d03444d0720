// The main window's device store: the bound and the discovered devices and their online state.
//
// Public surface (useDeviceStore() returns one shared store per page; the first call starts the
// one-time load):
//   boundDevices, discoveredDevices        refs of entry lists (bound: stored order); the
//                                          discovered list is replaced whole, never edited
//   allDevices, onlineDevices              computed: bound (isBound true) + unbound discovered;
//                                          bound and "online"
//   isScanning, scanProgress               refs
//   bindDevice(device)                     active pairing; rejects with an Error whose message says why
//   unbindDevice(id)                       removes a bound device, no question asked
//   unbindAndClear(id, clearData)          the same, and clears its chats, transfers and files
//   addDevice(device), updateDeviceStatus(id, ip, status), updateDeviceMeta(id, meta)
//   getDeviceById(id), getDisplayNameById(id, fallback)
//   startDiscovery(), stopDiscovery(), probeByIP(ip, port)
//   ready                                  a promise of the one-time load
// Beside it: deviceService (stores/devices/deviceService.js), useDeviceUnbind
// (stores/devices/deviceUnbind.js), openDeviceDetails (stores/devices/openDeviceDetails.js).
// An unbinding with its data clears the device's records in the chat and transfer stores.
// The main page's entry hands `boundDevices` to the app shell (rail badge, tray list, bound-device push).
import { computed, ref, shallowRef, watch } from 'vue'
import { appConfirm } from '../kit/appConfirm.js'
import { deviceDisplayName } from '../kit/deviceKinds.js'
import { t } from '../i18n/language.js'
import { handleFirewallConnectionFailure } from '../services/firewallHelp.js'
import { useChatStore } from './chatStore.js'
import { useTransferStore } from './transferStore.js'
import {
  DEFAULT_PEER_PORT,
  OBSOLETE_DISCOVERED_KEY,
  boundEntryFrom,
  databaseRecord,
  nativePushEntry,
  readBoundCache,
  writeBoundCache,
} from './devices/deviceEntries.js'

const TAG = '[DeviceStore]'
const LEGACY_BOUND_KEY = 'bound-devices'
const MIGRATED_KEY = 'devices-migrated'
const CLEAR_DATA_TEXT = '同时清空与该设备的聊天记录、传输记录和对应文件'

// An unbinding with its data also clears the device's conversation and transfer records.
async function clearStoredHistory(id) {
  useChatStore().clearMessages(id)
  useTransferStore().clearDeviceTransfers(id)
}

const isOff = (value) => value === false || value === 'false'

export function createDeviceStore({
  ipc,
  storage = window.localStorage,
  now = () => new Date(),
  firewall = handleFirewallConnectionFailure,
  confirm = appConfirm,
  clearHistory = clearStoredHistory,
} = {}) {
  const boundDevices = ref(readBoundCache(storage, now()))
  // A scan hands over hundreds of rows that are only read: plain objects in a list that is
  // replaced whole, so no row is made reactive.
  const discoveredDevices = shallowRef([])
  const isScanning = ref(false)
  const scanProgress = ref(0)
  let ownIp = ''
  let ownId = ''
  let started = null
  let listening = false

  try {
    storage.removeItem(OBSOLETE_DISCOVERED_KEY)
  } catch {
    // Nothing to clean.
  }

  watch(boundDevices, (list) => writeBoundCache(storage, list), { deep: true, flush: 'sync' })

  const allDevices = computed(() => {
    const bound = boundDevices.value.map((d) => ({ ...d, isBound: true }))
    const ids = new Set(bound.map((d) => d.id))
    return [...bound, ...discoveredDevices.value.filter((d) => !ids.has(d.id)).map((d) => ({ ...d, isBound: false }))]
  })
  const onlineDevices = computed(() => allDevices.value.filter((d) => d.isBound && d.status === 'online'))

  const findBound = (id) => boundDevices.value.find((d) => d.id === id)

  async function save() {
    try {
      await ipc.invoke('db:devices:upsertBatch', boundDevices.value.map(databaseRecord))
    } catch (error) {
      console.error(`${TAG} Failed to save devices:`, error)
    }
  }

  async function push() {
    try {
      await ipc.invoke('update-bound-devices', boundDevices.value.map(nativePushEntry))
    } catch (error) {
      console.error(`${TAG} Failed to push bound devices:`, error)
    }
  }

  async function notifyListChanged() {
    try {
      await ipc.invoke('notify-device-list-changed')
    } catch (error) {
      console.error(`${TAG} Failed to notify the device list change:`, error)
    }
  }

  async function refreshOwnIdentity() {
    if (ownIp && ownId) return
    try {
      const info = (await ipc.invoke('get-current-device')) || {}
      ownIp = typeof info.ip === 'string' ? info.ip : ''
      ownId = String(info.id || info.deviceId || '')
    } catch {
      // Kept as they were; the next refresh asks again.
    }
  }

  const isSelf = (d) => !d || !d.ip || d.ip === ownIp || (!!ownId && d.id === ownId)

  function updateDeviceStatus(id, ip, status) {
    let entry = findBound(id)
    if (!entry && ip) {
      entry = boundDevices.value.find((d) => d.ip === ip)
      if (entry) entry.id = id
    }
    if (!entry) return
    if (ip && ip !== entry.ip) return
    if (entry.status === status) return
    const old = entry.status
    entry.status = status
    entry.lastSeen = now()
    save()
    push()
    console.log(`${TAG} Device ${entry.name}: ${old} -> ${status}`)
    ipc.send('chat-popup-status-update', { deviceId: entry.id, status })
  }

  function addDevice(device) {
    const d = device || {}
    const entry = (d.id && findBound(d.id)) || (d.ip && boundDevices.value.find((x) => x.ip === d.ip))
    if (entry) {
      if (d.name) entry.name = d.name
      if (d.remark !== undefined && d.remark !== null) entry.remark = d.remark
      if (d.model !== undefined && d.model !== null) entry.model = d.model
      entry.ip = d.ip
      entry.port = d.port
      if (d.type) entry.type = d.type
      if (d.platform) entry.platform = d.platform
      entry.status = d.status || 'online'
      entry.lastSeen = now()
      if (d.id && d.id !== entry.id) entry.id = d.id
    } else {
      boundDevices.value.push({ ...d, status: d.status || 'online', boundAt: d.boundAt || now(), lastSeen: now() })
    }
    save()
    push()
  }

  function updateDeviceMeta(id, meta = {}) {
    const index = boundDevices.value.findIndex((d) => d.id === id)
    if (index < 0) return
    const entry = { ...boundDevices.value[index] }
    const m = meta || {}
    if (m.remark !== undefined) {
      if (m.remark === '' || m.remark === null) delete entry.remark
      else entry.remark = m.remark
    }
    if (m.model !== undefined) {
      if (m.model === '' || m.model === null) delete entry.model
      else entry.model = m.model
    }
    if (typeof m.name === 'string' && m.name.trim()) entry.name = m.name.trim()
    if (m.accentColor !== undefined) entry.accentColor = m.accentColor
    if (typeof m.ip === 'string' && m.ip.trim()) entry.ip = m.ip.trim()
    const list = [...boundDevices.value]
    list[index] = entry
    boundDevices.value = list
    save()
    push()
  }

  function getDeviceById(id) {
    return allDevices.value.find((d) => d.id === id)
  }

  function getDisplayNameById(id, fallback = '') {
    const d = findBound(id)
    return d ? deviceDisplayName(d) : fallback
  }

  async function unbindDevice(id) {
    console.log(`${TAG} Unbinding device:`, id)
    boundDevices.value = boundDevices.value.filter((d) => d.id !== id)
    try {
      await ipc.invoke('db:devices:delete', id)
    } catch (error) {
      console.error(`${TAG} Failed to delete device:`, error)
    }
    await notifyListChanged()
    await push()
  }

  async function unbindAndClear(id, clearData) {
    await unbindDevice(id)
    if (!clearData) return
    await clearHistory(id)
    try {
      await ipc.invoke('delete-device-files', id)
    } catch {
      // The files stay; nothing else depends on them.
    }
  }

  function mergeDiscovered(device) {
    if (isSelf(device)) return
    const entry = { ...device, status: 'online', lastSeen: now() }
    const list = discoveredDevices.value
    const index = list.findIndex((d) => d.ip === entry.ip || (entry.id && d.id === entry.id))
    discoveredDevices.value = index < 0 ? [...list, entry] : list.map((d, i) => (i === index ? { ...d, ...entry } : d))
  }

  async function startDiscovery() {
    await refreshOwnIdentity()
    try {
      await ipc.invoke('start-lan-scan')
    } catch (error) {
      console.error(`${TAG} Discovery error:`, error)
    }
  }

  function stopDiscovery() {
    isScanning.value = false
  }

  async function probeByIP(ip, port) {
    await refreshOwnIdentity()
    try {
      const reply = await ipc.invoke('probe-ip', String(ip ?? '').trim(), port)
      if (!reply || reply.success !== true || !reply.device) {
        const reason = reply && (reply.error || reply.message)
        if (reason) await firewall(reason, '探测设备 IP')
        return null
      }
      const device = { ...reply.device, status: 'online', lastSeen: now() }
      mergeDiscovered(device)
      return device
    } catch (error) {
      console.error(`${TAG} probeByIP error:`, error)
      await firewall(error, '探测设备 IP')
      return null
    }
  }

  async function bindDevice(device) {
    const given = device || {}
    console.log(`${TAG} Binding device:`, given.name)
    const self = (await ipc.invoke('get-current-device')) || {}
    if (given.ip && given.ip === self.ip) throw new Error('Cannot bind to self')
    let reply
    try {
      reply = await ipc.invoke('send-pair-request', given.ip, given.port)
    } catch (error) {
      await firewall(error, '绑定设备', true)
      throw error instanceof Error ? error : new Error(String(error))
    }
    console.log(`${TAG} Pair request result:`, JSON.stringify(reply))
    const r = reply || {}
    if (r.success !== true || r.accepted !== true) {
      const reason = r.reason || 'Pair request was rejected'
      if (r.error || r.success !== true) await firewall(r.error || reason, '绑定设备', true)
      throw new Error(reason)
    }
    try {
      await afterPair(given, r)
    } catch (error) {
      console.error(`${TAG} Post-pair processing error (binding already saved in main):`, error)
    }
  }

  async function afterPair(given, reply) {
    const peer = reply.device || given
    const id = peer.id || given.id
    const conflict = boundDevices.value.find((d) => d.ip === given.ip && d.id !== id)
    if (conflict) {
      let clearData
      try {
        clearData = await confirm(
          t('绑定失败：检测到 IP 冲突，该 IP 已绑定了设备「{name}」。是否立即解绑原设备？', { name: conflict.name }),
          t('设备绑定冲突'),
          {
            danger: true,
            closeOnClickModal: false,
            confirmButtonText: '解绑原设备',
            cancelButtonText: '我知道了',
            checkboxText: CLEAR_DATA_TEXT,
            checkboxDefaultChecked: false,
            returnChecked: true,
          },
        )
      } catch {
        throw new Error('IP conflict with existing bound device')
      }
      console.log(`${TAG} User confirmed unbinding conflicting device during active pairing: ${conflict.id}, clearData: ${!!clearData}`)
      try {
        await unbindAndClear(conflict.id, !!clearData)
      } catch {
        throw new Error('IP conflict with existing bound device')
      }
    }
    const existing = findBound(id)
    if (existing) {
      existing.ip = given.ip
      existing.port = given.port
      existing.name = peer.name || given.name
      existing.model = peer.model || existing.model
      existing.status = 'online'
      existing.lastSeen = now()
      await save()
      await push()
      return
    }
    const entry = {
      ...given,
      id,
      name: peer.name || given.name,
      model: peer.model || given.model,
      type: peer.type || given.type,
      platform: peer.platform || given.platform,
      status: 'online',
      boundAt: now(),
      lastSeen: now(),
    }
    if (given.remark) entry.remark = given.remark
    else delete entry.remark
    delete entry.isBound
    boundDevices.value.push(entry)
    await save()
    await notifyListChanged()
    await push()
  }

  async function initialHeartbeat() {
    await Promise.all(
      boundDevices.value
        .filter((d) => d.ip)
        .map(async (d) => {
          try {
            const online = await ipc.invoke('check-device-heartbeat', d.ip, d.port || DEFAULT_PEER_PORT)
            updateDeviceStatus(d.id, d.ip, online === true ? 'online' : 'offline')
          } catch (error) {
            console.error(`${TAG} Initial heartbeat check failed:`, d.ip, error)
          }
        }),
    )
  }

  async function onDeviceIpUpdate(payload) {
    const p = payload || {}
    try {
      if (isOff(await ipc.invoke('db:kv:get', 'set-auto-update-device-ip'))) return
    } catch {
      // An unreadable setting allows the update.
    }
    const entry = findBound(p.deviceId)
    if (!entry) return
    if (p.ip && p.ip !== entry.ip) {
      console.log(`${TAG} Device ${entry.name} IP updated: ${entry.ip} -> ${p.ip}`)
      entry.ip = p.ip
    }
    if (p.port && p.port !== entry.port) entry.port = p.port
  }

  async function onScanEnd(payload) {
    scanProgress.value = 100
    isScanning.value = false
    await refreshOwnIdentity()
    if (!payload || !Array.isArray(payload.devices)) return
    const seen = now()
    discoveredDevices.value = payload.devices
      .filter((d) => d && !(d.ip && d.ip === ownIp) && !(ownId && d.id === ownId))
      .map((d) => ({ ...d, status: 'online', lastSeen: seen }))
  }

  async function onUnboundEvent(payload) {
    const p = payload || {}
    console.log(`${TAG} Received device-unbound-event:`, p)
    await unbindAndClear(p.deviceId, p.clearData === true)
  }

  const EVENTS = {
    'heartbeat-status-update': (list) => {
      if (!Array.isArray(list)) return
      for (const item of list) if (item) updateDeviceStatus(item.deviceId, item.ip, item.online === true ? 'online' : 'offline')
    },
    'device-ip-update': onDeviceIpUpdate,
    'device-name-update': (p) => {
      const entry = p && findBound(p.deviceId)
      if (!entry || !p.name || entry.name === p.name) return
      console.log(`${TAG} Device "${entry.name}" name updated to: "${p.name}"`)
      entry.name = p.name
    },
    'device-bound-passive': async (p) => {
      console.log(`${TAG} Passively bound by remote device:`, p)
      if (!p || p.autoAdd !== true || !p.device) return
      addDevice({ ...p.device, status: 'online', lastSeen: now() })
      await notifyListChanged()
    },
    'scan-progress': (p) => {
      const total = Number(p && p.total) || 0
      if (!total) return
      scanProgress.value = Math.min(99, Math.floor(((Number(p.probed) || 0) / total) * 100))
    },
    'scan-start': () => {
      scanProgress.value = 0
      isScanning.value = true
    },
    'scan-end': onScanEnd,
    'device-meta-updated': (p) => p && updateDeviceMeta(p.deviceId, { remark: p.remark, ip: p.ip }),
    'device-unbound-event': onUnboundEvent,
  }

  function listen() {
    if (listening) return
    listening = true
    for (const [name, reaction] of Object.entries(EVENTS)) {
      ipc.on(name, (_event, payload) => {
        Promise.resolve()
          .then(() => reaction(payload))
          .catch((error) => console.error(`${TAG} Handling "${name}" failed:`, error))
      })
    }
    refreshOwnIdentity()
    console.log(`${TAG} Heartbeat listener set up`)
  }

  async function migrate() {
    const done = await ipc.invoke('db:kv:get', MIGRATED_KEY)
    if (done) return
    let legacy = []
    try {
      const parsed = JSON.parse(storage.getItem(LEGACY_BOUND_KEY) ?? 'null')
      if (Array.isArray(parsed)) legacy = parsed
    } catch {
      legacy = []
    }
    if (legacy.length) await ipc.invoke('db:devices:upsertBatch', legacy)
    storage.removeItem(LEGACY_BOUND_KEY)
    await ipc.invoke('db:kv:set', MIGRATED_KEY, '1')
  }

  async function load() {
    const self = (await ipc.invoke('get-current-device')) || {}
    const records = await ipc.invoke('db:devices:getAll')
    const at = now()
    const list = (Array.isArray(records) ? records : []).filter((r) => r && r.ip !== self.ip).map((r) => boundEntryFrom(r, at, 'offline'))
    boundDevices.value = list
    console.log(`${TAG} Loaded ${list.length} bound devices, all set to offline`)
  }

  async function runInitialisation() {
    try {
      await migrate()
      await load()
    } catch (error) {
      console.error(`${TAG} Failed to load bound devices:`, error)
    }
    listen()
    try {
      await ipc.invoke('set-file-transfer-window')
    } catch (error) {
      console.error(`${TAG} Failed to set up file transfer:`, error)
    }
    await push()
    try {
      await initialHeartbeat()
    } catch (error) {
      console.error(`${TAG} Initial heartbeat failed:`, error)
    }
    startDiscovery().catch(() => {})
  }

  function initialise() {
    if (!started) started = runInitialisation()
    return started
  }

  return {
    boundDevices,
    discoveredDevices,
    allDevices,
    onlineDevices,
    isScanning,
    scanProgress,
    bindDevice,
    unbindDevice,
    unbindAndClear,
    addDevice,
    updateDeviceStatus,
    updateDeviceMeta,
    getDeviceById,
    getDisplayNameById,
    startDiscovery,
    stopDiscovery,
    probeByIP,
    initialise,
    get ready() {
      return initialise()
    },
  }
}

let pageStore = null

export function useDeviceStore() {
  if (!pageStore) {
    pageStore = createDeviceStore({ ipc: window.electron.ipcRenderer })
  }
  pageStore.initialise()
  return pageStore
}
