// The quick-send widget's behaviour apart from its markup: expanding and collapsing with the
// window's size, desktop drags, the per-device send states, the clipboard sheet, moving and
// closing. It sends nothing itself: the main window's host runs each send and answers with
// progress and a result.
import { reactive } from 'vue'
import { FLOAT_WIDGET_EVENTS as EVENTS } from '../../protocol/floatWidgetEvents.js'
import { readClipboardForSend } from '../../kit/clipboard.js'
import {
  TIMINGS,
  parseStoredPosition,
  positionToSave,
  sameDeviceIds,
  sheetSummary,
  widgetDeviceList,
  widgetRequestId,
  widgetSize,
} from '../../components/floatWidget/widgetRules.js'

export const POSITION_KEY = 'float_widget_position'
const TAG = '[FloatWidget]'

function pathList(value) {
  return (Array.isArray(value) ? value : []).filter((p) => typeof p === 'string' && p)
}

export function createWidgetController({
  ipc,
  emit,
  storage = window.localStorage,
  readClipboard = () => readClipboardForSend(ipc),
  now = () => Date.now(),
}) {
  const state = reactive({
    expanded: false,
    collapsing: false,
    closing: false,
    automatic: false,
    devices: [],
    dragging: false,
    dropTarget: null,
    hover: null,
    staged: [],
    sheet: null,
    sendStates: {},
    inFlight: null,
    reading: false,
  })
  const statuses = new Map()
  let collapseTimer = null
  let leaveTimer = null
  let stateTimer = null
  let autoCollapseTimer = null
  let positionTimer = null
  let sizeChain = Promise.resolve()
  let lastSize = null

  const deviceById = (id) => state.devices.find((d) => d.id === id) || null
  const isOnline = (id) => deviceById(id)?.status === 'online'

  // Each size change waits for the one before it, so the window never ends on a stale size.
  function applySize(animationMs) {
    const size = widgetSize(state.expanded, state.devices.length)
    if (lastSize && lastSize.width === size.width && lastSize.height === size.height) return sizeChain
    lastSize = size
    sizeChain = sizeChain
      .then(() => ipc.invoke('float-widget-set-size', size.width, size.height, animationMs))
      .catch(() => {})
    return sizeChain
  }

  function start() {
    ipc.invoke('window-set-always-on-top', true).catch(() => {})
    return applySize(0)
  }

  function expand({ automatic = false } = {}) {
    if (state.closing) return
    clearTimeout(collapseTimer)
    collapseTimer = null
    state.collapsing = false
    if (!state.expanded) state.automatic = automatic
    else if (!automatic) state.automatic = false
    state.expanded = true
    applySize(TIMINGS.resizeMs)
  }

  function collapse() {
    if (state.collapsing || !state.expanded) return
    state.sheet = null
    state.hover = null
    state.dropTarget = null
    state.staged = []
    state.collapsing = true
    collapseTimer = setTimeout(() => {
      collapseTimer = null
      state.collapsing = false
      state.expanded = false
      state.automatic = false
      applySize(0)
    }, TIMINGS.collapseMs)
  }

  function tryAutoCollapse() {
    if (!state.expanded || !state.automatic) return
    if (state.staged.length > 0 || state.inFlight || state.sheet) return
    collapse()
  }

  // ---- devices

  async function loadDevices() {
    try {
      let ownIp = ''
      try {
        const own = await ipc.invoke('get-current-device')
        ownIp = (own && (own.ip || own.data?.ip)) || ''
      } catch {
        ownIp = ''
      }
      const records = await ipc.invoke('db:devices:getAll')
      for (const r of Array.isArray(records) ? records : []) {
        if (r && r.id && !statuses.has(String(r.id)) && r.status) statuses.set(String(r.id), r.status)
      }
      state.devices = widgetDeviceList(records, ownIp, statuses)
      applySize(TIMINGS.resizeMs)
    } catch (error) {
      console.error(`${TAG} Load devices failed:`, error)
    }
  }

  function onHeartbeat(payload) {
    const reports = (Array.isArray(payload) ? payload : []).filter((r) => r && r.deviceId)
    for (const r of reports) statuses.set(String(r.deviceId), r.online ? 'online' : 'offline')
    if (!sameDeviceIds(state.devices, reports)) return loadDevices()
    const byId = new Map(reports.map((r) => [String(r.deviceId), r]))
    const updated = state.devices.map((d) => {
      const r = byId.get(d.id)
      return r ? { ...d, status: r.online ? 'online' : 'offline', ip: r.ip || d.ip } : d
    })
    state.devices = [...updated.filter((d) => d.status === 'online'), ...updated.filter((d) => d.status !== 'online')]
  }

  function onDeviceMeta(payload) {
    const id = payload && String(payload.deviceId ?? '')
    const device = id && deviceById(id)
    if (device) {
      const remark = typeof payload.remark === 'string' ? payload.remark.trim() : ''
      if (remark) device.remark = remark
      else delete device.remark
    }
    return loadDevices()
  }

  // ---- send states

  function setSendState(deviceId, next) {
    state.sendStates = { ...state.sendStates, [deviceId]: next }
    clearTimeout(stateTimer)
    stateTimer = setTimeout(() => {
      stateTimer = null
      const kept = {}
      for (const [id, s] of Object.entries(state.sendStates)) {
        if (s.status === 'sending' || s.status === 'cancelling') kept[id] = s
      }
      state.sendStates = kept
    }, TIMINGS.badgeMs)
  }

  async function beginSend(deviceId, request) {
    if (state.inFlight) return false
    if (!isOnline(deviceId)) return false
    const requestId = widgetRequestId(now())
    state.inFlight = deviceId
    setSendState(deviceId, { status: 'sending', progress: 0, requestId, cancellable: false, transferIds: [] })
    try {
      await emit(EVENTS.send, { requestId, deviceId, ...request })
      return true
    } catch (error) {
      console.error(`${TAG} Send request failed:`, error)
      state.inFlight = null
      setSendState(deviceId, { status: 'error', progress: 0, requestId, cancellable: false, transferIds: [] })
      return false
    }
  }

  function sendFiles(deviceId, paths) {
    const list = pathList(paths)
    if (list.length === 0 || state.inFlight) return Promise.resolve(false)
    return beginSend(deviceId, { kind: 'files', filePaths: list })
  }

  function sendText(deviceId, text) {
    if (typeof text !== 'string' || text.trim() === '') return Promise.resolve(false)
    return beginSend(deviceId, { kind: 'text', text })
  }

  function current(payload) {
    const deviceId = payload && String(payload.deviceId ?? '')
    const s = deviceId ? state.sendStates[deviceId] : null
    return s && s.requestId === payload.requestId ? { deviceId, s } : null
  }

  function onProgress(payload) {
    const hit = current(payload)
    if (!hit || hit.s.status === 'cancelling') return
    const transferIds = Array.isArray(payload.transferIds) ? payload.transferIds : hit.s.transferIds
    setSendState(hit.deviceId, {
      ...hit.s,
      status: 'sending',
      progress: Number(payload.progress) || 0,
      transferIds,
      cancellable: transferIds.length > 0,
    })
  }

  function onResult(payload) {
    const hit = current(payload)
    if (!hit) return
    if (state.inFlight === hit.deviceId) state.inFlight = null
    const status = payload.cancelled ? 'cancelled' : payload.ok ? 'success' : 'error'
    setSendState(hit.deviceId, { ...hit.s, status, progress: status === 'success' ? 100 : hit.s.progress, cancellable: false })
    if (status !== 'error') {
      state.staged = []
      clearTimeout(autoCollapseTimer)
      autoCollapseTimer = setTimeout(() => {
        autoCollapseTimer = null
        tryAutoCollapse()
      }, TIMINGS.badgeMs)
    }
  }

  async function cancelSend(deviceId) {
    const s = state.sendStates[deviceId]
    if (!s || s.status !== 'sending' || !s.cancellable || s.transferIds.length === 0) return
    setSendState(deviceId, { ...s, status: 'cancelling' })
    try {
      await Promise.all(s.transferIds.map((id) => ipc.invoke('cancel-transfer', id)))
      await emit(EVENTS.cancelSend, { requestId: s.requestId, deviceId })
    } catch (error) {
      console.error(`${TAG} Cancel failed:`, error)
      const now2 = state.sendStates[deviceId]
      if (now2 && now2.status === 'cancelling') setSendState(deviceId, { ...now2, status: 'sending' })
    }
  }

  // ---- choosing what to send

  async function chooseFiles() {
    try {
      const result = await ipc.invoke('select-files')
      return result && !result.canceled ? pathList(result.filePaths) : []
    } catch (error) {
      console.error(`${TAG} Select files failed:`, error)
      return []
    }
  }

  async function pick(deviceId) {
    if (state.inFlight || state.sheet || !isOnline(deviceId)) return
    if (state.staged.length > 0) return sendFiles(deviceId, state.staged)
    const paths = await chooseFiles()
    if (paths.length > 0) return sendFiles(deviceId, paths)
  }

  async function stageChosenFiles() {
    if (state.inFlight || !state.devices.some((d) => d.status === 'online')) return
    const paths = await chooseFiles()
    if (paths.length > 0) state.staged = paths
  }

  async function openClipboardSheet(deviceId) {
    const device = deviceById(deviceId)
    if (!device || device.status !== 'online' || state.sheet || state.reading || state.inFlight) return
    state.reading = true
    try {
      const content = await readClipboard()
      if (content && content.type === 'files' && content.filePaths.length > 0) {
        state.sheet = {
          deviceId,
          deviceName: device.remark || device.name,
          kind: 'files',
          summary: sheetSummary(content),
          thumbnail: content.imagePreview || null,
          filePaths: content.filePaths,
        }
      } else if (content && content.type === 'text' && content.text.trim() !== '') {
        state.sheet = { deviceId, deviceName: device.remark || device.name, kind: 'text', summary: sheetSummary(content), text: content.text }
      }
    } catch (error) {
      console.error(`${TAG} Read clipboard failed:`, error)
    } finally {
      state.reading = false
    }
  }

  function confirmSheet() {
    const sheet = state.sheet
    if (!sheet) return
    state.sheet = null
    return sheet.kind === 'files' ? sendFiles(sheet.deviceId, sheet.filePaths) : sendText(sheet.deviceId, sheet.text)
  }

  function escape() {
    if (state.sheet) state.sheet = null
    else if (state.staged.length > 0) state.staged = []
    else collapse()
  }

  // ---- desktop drags; `locate` answers where a position falls: {inside, deviceId}

  function onDrag(event, locate) {
    if (!event) return
    const where = (event.position && locate(event.position)) || { inside: false, deviceId: null }
    const target = where.deviceId && isOnline(where.deviceId) ? where.deviceId : null
    if (event.type === 'enter' || event.type === 'over') {
      clearTimeout(leaveTimer)
      leaveTimer = null
      if (!where.inside) return
      if (!state.expanded || state.collapsing) expand({ automatic: true })
      state.dragging = true
      state.dropTarget = target
      return
    }
    if (event.type === 'drop') {
      clearTimeout(leaveTimer)
      leaveTimer = null
      state.dragging = false
      state.dropTarget = null
      if (!where.inside) return
      const paths = pathList(event.paths)
      if (paths.length === 0) return tryAutoCollapse()
      if (target) return sendFiles(target, paths)
      expand()
      state.staged = paths
      return
    }
    if (event.type === 'leave') {
      clearTimeout(leaveTimer)
      leaveTimer = setTimeout(() => {
        leaveTimer = null
        state.dragging = false
        state.dropTarget = null
        state.hover = null
        tryAutoCollapse()
      }, TIMINGS.dragLeaveGraceMs)
    }
  }

  // ---- moving and closing

  async function savePosition() {
    if (state.collapsing) return
    try {
      const position = await ipc.invoke('window-get-position')
      const saved = positionToSave(position, position && position.width)
      if (!saved) return
      storage.setItem(POSITION_KEY, JSON.stringify(saved))
      await ipc.invoke('save-float-widget-position', saved)
    } catch {
      // A position that cannot be read or stored is simply not remembered.
    }
  }

  function startMove() {
    ipc.send('window-drag')
    clearTimeout(positionTimer)
    positionTimer = setTimeout(() => {
      positionTimer = null
      savePosition()
    }, TIMINGS.savePositionMs)
  }

  async function close() {
    if (state.closing) return
    state.closing = true
    await savePosition()
    try {
      await emit(EVENTS.closed, null)
    } catch (error) {
      console.error(`${TAG} Close notice failed:`, error)
    }
    setTimeout(() => ipc.send('window-close'), TIMINGS.closeMs)
  }

  function storedPosition() {
    return parseStoredPosition(storage.getItem(POSITION_KEY))
  }

  function dispose() {
    for (const t of [collapseTimer, leaveTimer, stateTimer, autoCollapseTimer, positionTimer]) clearTimeout(t)
  }

  return {
    state,
    start,
    expand,
    collapse,
    tryAutoCollapse,
    loadDevices,
    onHeartbeat,
    onDeviceMeta,
    sendFiles,
    sendText,
    onProgress,
    onResult,
    cancelSend,
    pick,
    stageChosenFiles,
    openClipboardSheet,
    confirmSheet,
    escape,
    onDrag,
    savePosition,
    startMove,
    close,
    storedPosition,
    dispose,
  }
}
