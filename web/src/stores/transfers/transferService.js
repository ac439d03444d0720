// TransferService: sends files and texts to bound devices, follows "transfer-progress" and
// "received-text-transfer", and handles a peer that no longer knows this device.
// Public surface: transferService (the main window's one instance, listening from when this
// module loads in "main") with sendFilesByPath(paths, deviceId, onIds?, {noHistory, isClipboardSync}),
// sendText(text, deviceId, {noHistory, isClipboardSync}), handleUnboundError(device),
// isSkipClipboardHistoryEnabled(), formatFileSize, formatSpeed; confirmCancelTransfer(id);
// useFileSend() -> {sendFilePathsToDevice, sendFilePathsToDevices}.
// createTransferService({...}) builds an unshared one with its own parts (tests, nothing else).
import { appConfirm } from '../../kit/appConfirm.js'
import { appMessage } from '../../kit/appMessage.js'
import { REMOTE_DEVICE_NAME as REMOTE_NAME, deviceCategory, deviceDisplayName } from '../../kit/deviceKinds.js'
import { formatPeerError } from '../../protocol/peerErrors.js'
import { playNotificationChime, showAppNotification } from '../../services/notifications.js'
import { formatFileSize, formatSpeed } from '../chat/format.js'
import { mimeTypeForName } from '../chat/itemKinds.js'
import { createDeviceUnbind } from '../devices/deviceUnbind.js'
import { deviceDirectory } from './deviceDirectory.js'
import { settingOn } from './settingsMemo.js'
import {
  clipboardFileId, clipboardTextId, generateId, isChatTransferId, isClipboardId, isF2fTransfer,
  lastSegment, receivedTextId, shortened, transferFailureText, utf8Length,
} from './transferIds.js'

export const DEFAULT_PEER_PORT = 38888
const UNBOUND_ERRORS = ['unbound', 'Device is not bound', 'AUTH_NOT_BOUND']
const FINAL = ['completed', 'failed', 'cancelled']

const errorText = (error) => (error && typeof error === 'object' ? error.code ?? error.message : error)

// The time the core stamped on an incoming event (when the file arrived), else now.
const arrivalTime = (p) => (Number.isFinite(p.timestamp) && p.timestamp > 0 ? new Date(p.timestamp) : new Date())

export function createTransferService({
  ipc = window.electron.ipcRenderer,
  store,
  chat = () => null,
  devices = deviceDirectory,
  hasFocus = () => document.hasFocus(),
} = {}) {
  let listening = false

  const deviceFields = (device) => ({
    deviceId: device.id,
    deviceName: deviceDisplayName(device) || REMOTE_NAME,
    deviceType: deviceCategory(device.type),
  })

  // The prompt and the unbinding are the device side's; only the directory differs here.
  const handleUnboundError = (device) => createDeviceUnbind({ store: devices() }).handleUnboundError(device)

  async function sendFilesByPath(paths, deviceId, onIds, options = {}) {
    const { noHistory = false, isClipboardSync = false } = options || {}
    try {
      const device = devices().getDeviceById(deviceId)
      if (!device) {
        appMessage.error('目标设备未找到')
        throw new Error('Device not found')
      }
      // The native side sends the files one after another: each stays "pending" (waiting its
      // turn, not active) until its first progress event makes it "uploading".
      const ids = []
      const items = []
      const fields = deviceFields(device)
      const now = new Date()
      for (const path of paths) {
        const name = lastSegment(path) || 'unknown'
        const id = isClipboardSync ? clipboardFileId() : generateId()
        ids.push(id)
        items.push({
          id, name, size: 0, type: 'file', mimeType: mimeTypeForName(name), status: 'pending', progress: 0, speed: 0,
          ...fields, direction: 'send', filePath: path, timestamp: now, noHistory, isF2f: isF2fTransfer(id),
        })
      }
      if (!noHistory) store.addTransfers(items)
      if (typeof onIds === 'function') onIds([...ids])
      const reply = await ipc.invoke('send-files', device.ip, device.port || DEFAULT_PEER_PORT, paths, ids)
      const open = (id) => {
        const item = store.getTransferById(id)
        return item && item.status !== 'completed' ? item : null
      }
      if (reply && reply.unbound) {
        for (const id of ids) if (open(id)) store.updateTransfer(id, { status: 'failed', error: formatPeerError('AUTH_NOT_BOUND') })
        handleUnboundError(device)
        throw new Error('AUTH_NOT_BOUND')
      }
      const results = Array.isArray(reply && reply.results) ? reply.results : []
      let hardFailures = 0
      results.forEach((result, i) => {
        if (!result || result.success) return
        const error = errorText(result.error)
        if (error !== 'TRANSFER_CANCELLED') hardFailures += 1
        const item = open(ids[i])
        if (!item) return
        if (error === 'TRANSFER_CANCELLED') store.updateTransfer(item.id, { status: 'cancelled' })
        else if (item.status !== 'cancelled') store.updateTransfer(item.id, { status: 'failed', error: formatPeerError(error) })
      })
      if (results.length && hardFailures === results.length) throw new Error('TRANSFER_FAILED')
      return ids
    } catch (error) {
      console.error('[TransferService] Send files error:', error)
      throw error
    }
  }

  const isUnboundReply = (reply) =>
    !!reply && (reply.unbound === true || reply.code === 'AUTH_NOT_BOUND' || UNBOUND_ERRORS.includes(reply.error))

  async function sendText(text, deviceId, options = {}) {
    const { noHistory = false, isClipboardSync = false } = options || {}
    const device = devices().getDeviceById(deviceId)
    if (!device) throw new Error('Device not found')
    const id = isClipboardSync ? clipboardTextId() : generateId()
    const content = String(text ?? '')
    const item = {
      id, name: shortened(content, 50), content, size: utf8Length(content), type: 'text', status: 'uploading',
      progress: 0, speed: 0, ...deviceFields(device), direction: 'send', timestamp: new Date(), noHistory,
    }
    if (!noHistory) store.addTransfer(item)
    let reply
    let thrown = null
    try {
      reply = await ipc.invoke('send-text-to-device', device.ip, device.port || DEFAULT_PEER_PORT, content, device.id)
    } catch (error) {
      thrown = error
    }
    if (!thrown && reply && reply.success) {
      if (!noHistory) store.updateTransfer(id, { status: 'completed', progress: 100 })
      return
    }
    const thrownText = thrown ? String(thrown?.message ?? thrown) : ''
    const unbound = thrown ? thrownText.includes('AUTH_NOT_BOUND') || thrownText.includes('unbound') : isUnboundReply(reply)
    if (unbound) handleUnboundError(device)
    const failure = formatPeerError(thrown ? thrownText : (reply && (reply.error || reply.code)) || undefined)
    if (!noHistory) store.updateTransfer(id, { status: 'failed', error: failure })
    throw new Error(failure)
  }

  function routeChatProgress(p, status) {
    const c = chat()
    if (!c) return
    const mapped = FINAL.includes(status) ? status : 'uploading'
    const error = mapped === 'failed' ? formatPeerError(errorText(p.error)) : undefined
    for (const deviceId of Object.keys(c.chatMessages)) {
      c.updateMessageTransferStatus(p.id, deviceId, mapped, p.progress, p.speed, p.transferred, error)
    }
  }

  function onProgress(p) {
    if (!p || typeof p !== 'object' || typeof p.id !== 'string') return
    const { id, status } = p
    if (isChatTransferId(id)) return routeChatProgress(p, status)
    const incomingDone = !!p.sourceDeviceId && status === 'completed'
    const item = store.getTransferById(id)
    // A late event of a transfer that has ended changes nothing of its record.
    if (item && FINAL.includes(item.status) && !FINAL.includes(status)) return
    if (item) {
      if (item.size === 0 && p.total > 0) item.size = p.total
      store.updateProgress(id, p.progress, p.speed)
      if (item.status === 'pending' && !FINAL.includes(status)) store.updateTransfer(id, { status: item.direction === 'receive' ? 'downloading' : 'uploading' })
      if (status === 'completed') {
        store.updateTransfer(id, {
          status: 'completed', progress: 100, size: p.total || item.size, name: p.fileName || item.name, filePath: p.filePath || item.filePath,
        })
      } else if (status === 'failed') {
        store.updateTransfer(id, { status: 'failed', error: transferFailureText(errorText(p.error), item.direction, formatPeerError) })
      } else if (status === 'cancelled') {
        store.updateTransfer(id, { status: 'cancelled', cancelledByPeer: !!p.cancelledByPeer })
      }
    } else if (p.sourceDeviceId && (status === 'transferring' || status === 'completed' || status === 'failed')) {
      // A receive can fail before its first progress event (a full disk on its first chunk):
      // it is recorded as failed, with its name and size.
      const name = p.filePath ? lastSegment(p.filePath) : p.fileName
      const device = devices().getDeviceById(p.sourceDeviceId)
      const failed = status === 'failed' ? { error: transferFailureText(errorText(p.error), 'receive', formatPeerError) } : {}
      store.addTransfer({
        id, name, size: p.total, type: 'file', mimeType: mimeTypeForName(name),
        status: status === 'transferring' ? 'downloading' : status, progress: p.progress, speed: p.speed, ...failed,
        deviceId: p.sourceDeviceId, deviceName: (device && deviceDisplayName(device)) || REMOTE_NAME,
        deviceType: device ? deviceCategory(device.type) : undefined, direction: 'receive', filePath: p.filePath,
        timestamp: arrivalTime(p), isF2f: isF2fTransfer(id), noHistory: isClipboardId(id) ? settingOn('skipClipboardHistory') : false,
      })
    } else {
      return
    }
    if (incomingDone && p.filePath && settingOn('autoWriteReceivedToClipboard')) {
      ipc.invoke('copy-file-to-clipboard', p.filePath).catch((error) => console.error('[TransferService] Copy to clipboard failed:', error))
    }
  }

  function onReceivedText(p) {
    if (!p || typeof p !== 'object') return
    const content = String(p.content ?? '')
    const clipboardSync = p.isDirectSend !== true && (!p.transferId || p.transferId.startsWith('clipboard-') || p.transferId.startsWith('clip_'))
    const autoWrite = settingOn('autoWriteReceivedToClipboard')
    if (autoWrite) ipc.invoke('set-clipboard-content', content).catch((error) => console.error('[TransferService] Clipboard write failed:', error))
    if (autoWrite && settingOn('skipClipboardHistory') && clipboardSync) return
    const device = p.sourceDeviceId ? devices().getDeviceById(p.sourceDeviceId) : null
    const item = {
      id: p.transferId || receivedTextId(), name: shortened(content, 60), content, size: utf8Length(content), type: 'text',
      status: 'completed', progress: 100, speed: 0, deviceId: p.sourceDeviceId || 'remote',
      deviceName: (device && deviceDisplayName(device)) || REMOTE_NAME, deviceType: device ? deviceCategory(device.type) : undefined,
      direction: 'receive', timestamp: new Date(), isF2f: isF2fTransfer(p.transferId || ''),
    }
    store.addTransfer(item)
    if (!hasFocus()) {
      playNotificationChime({ ipc })
      showAppNotification('收到文本', item.name, () => {
        ipc.send('navigate-to-history', { transferId: item.id })
        ipc.invoke('window-show').catch(() => {})
      }, { ipc })
    }
  }

  function start() {
    if (listening) return service
    listening = true
    try {
      ipc.on('transfer-progress', (_e, payload) => {
        try {
          onProgress(payload)
        } catch (error) {
          console.error('[TransferService] Handling progress failed:', error)
        }
      })
    } catch (error) {
      console.error('[TransferService] Failed to set up progress listener:', error)
    }
    try {
      ipc.removeAllListeners('received-text-transfer')
      ipc.on('received-text-transfer', (_e, payload) => {
        try {
          onReceivedText(payload)
        } catch (error) {
          console.error('[TransferService] Handling a received text failed:', error)
        }
      })
    } catch (error) {
      console.error('[TransferService] Failed to set up text receive listener:', error)
    }
    return service
  }

  const service = {
    sendFilesByPath,
    sendText,
    handleUnboundError,
    isSkipClipboardHistoryEnabled: () => settingOn('skipClipboardHistory'),
    formatFileSize,
    formatSpeed,
    start,
  }
  return service
}

export function createFileSend({ service, devices = deviceDirectory }) {
  const online = (device) => !!device && device.status === 'online'
  async function sendFilePathsToDevice(paths, deviceId) {
    if (!Array.isArray(paths) || !paths.length) return
    if (!online(devices().getDeviceById(deviceId))) return
    return service.sendFilesByPath(paths, deviceId)
  }
  async function sendFilePathsToDevices(paths, deviceIds, options) {
    if (!Array.isArray(paths) || !paths.length) return
    const wanted = new Set(deviceIds || [])
    const targets = (devices().boundDevices || []).filter((d) => online(d) && wanted.has(d.id))
    for (const device of targets) {
      try {
        await service.sendFilesByPath(paths, device.id, undefined, options)
      } catch (error) {
        console.error('[useFileSend] sendFilePathsToDevices error:', device.id, error)
      }
    }
  }
  return { sendFilePathsToDevice, sendFilePathsToDevices }
}

export async function confirmCancelTransfer(id, ipc = window.electron.ipcRenderer) {
  try {
    await appConfirm('确定要取消此次传输吗？\n已传输的部分将被丢弃。', '取消传输', {
      confirmButtonText: '取消传输',
      cancelButtonText: '继续传输',
      danger: true,
    })
  } catch {
    return false
  }
  try {
    await ipc.invoke('cancel-transfer', id)
  } catch (error) {
    console.error('[TransferService] Cancel transfer failed:', error)
  }
  return true
}
