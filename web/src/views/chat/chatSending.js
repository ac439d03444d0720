// Sending from the chat page: texts, files (folders as their files, one after another) and
// resends, over the native channels, with the outcome written into the chat store.
import { formatPeerError } from '../../protocol/peerErrors.js'
import { appMessage } from '../../kit/appMessage.js'
import { t } from '../../i18n/language.js'
import { deviceDisplayName } from '../../kit/deviceKinds.js'
import { baseName, makeMessageId } from './chatRules.js'

export const DEFAULT_PEER_PORT = 38888
const NOT_BOUND = 'AUTH_NOT_BOUND'

// chat: the chat store; onUnbound(device): the prompt after the peer dropped us;
// mimeTypeForName: the shared MIME rule.
export function createChatSender({ ipc, chat, mimeTypeForName, onUnbound = () => {}, toast = appMessage, now = () => Date.now() }) {
  function applySendReply(message, device, reply) {
    const r = reply && typeof reply === 'object' ? reply : {}
    if (r.reason === NOT_BOUND) {
      chat.updateMessageSendStatus(message.id, device.id, 'failed', formatPeerError(NOT_BOUND))
      onUnbound(device)
    } else if (r.success === true) chat.updateMessageSendStatus(message.id, device.id, 'sent')
    else chat.updateMessageSendStatus(message.id, device.id, 'failed', formatPeerError(r.reason || r.error || ''))
  }

  async function sendText(device, text, burn = false, seconds = 10) {
    if (!device || device.status !== 'online') {
      toast.warning('设备不在线，无法发送消息')
      return null
    }
    const at = now()
    const message = {
      id: makeMessageId('msg-', at),
      type: 'text',
      content: text,
      deviceId: device.id,
      deviceName: deviceDisplayName(device),
      direction: 'send',
      timestamp: new Date(at),
      sendStatus: 'sending',
    }
    if (burn) Object.assign(message, { autoDestruct: true, autoDestructSeconds: seconds, autoDestructAt: at + seconds * 1000 })
    chat.addMessage(message)
    if (burn) chat.scheduleAutoDestruct(message)
    const wire = { id: message.id, type: 'text', content: text, timestamp: at }
    if (burn) Object.assign(wire, { autoDestruct: true, autoDestructSeconds: seconds })
    try {
      const reply = await ipc.invoke('send-chat-message', { targetIP: device.ip, targetPort: device.port, message: wire })
      applySendReply(message, device, reply)
    } catch (error) {
      console.error('[Chat] Send text failed:', error)
      chat.updateMessageSendStatus(message.id, device.id, 'failed', formatPeerError(error && error.message ? error.message : String(error)))
    }
    return message
  }

  async function sendOneFile(device, path, transferId) {
    const name = baseName(path)
    const stat = await ipc.invoke('get-file-stat', path).catch(() => null)
    const at = now()
    const message = {
      id: makeMessageId('msg-file-', at),
      type: 'file',
      content: name,
      deviceId: device.id,
      deviceName: deviceDisplayName(device),
      direction: 'send',
      timestamp: new Date(at),
      filePath: path,
      fileSize: stat && Number(stat.size) > 0 ? Number(stat.size) : 0,
      mimeType: mimeTypeForName(name),
      transferId: transferId || makeMessageId('chat-transfer-', at),
      transferStatus: 'uploading',
      transferProgress: 0,
    }
    chat.addMessage(message)
    try {
      const result = await ipc.invoke('send-file', device.ip, device.port || DEFAULT_PEER_PORT, path, message.transferId)
      const r = result && typeof result === 'object' ? result : {}
      if (r.success) {
        chat.updateMessageTransferStatus(message.id, device.id, 'completed', 100)
        const reply = await ipc.invoke('send-chat-message', {
          targetIP: device.ip,
          targetPort: device.port,
          message: { id: message.id, type: 'file', content: name, timestamp: at, fileSize: message.fileSize, mimeType: message.mimeType, transferId: message.transferId },
        })
        if (reply && reply.reason === NOT_BOUND) onUnbound(device)
      } else if (r.error === NOT_BOUND || r.reason === NOT_BOUND) {
        chat.updateMessageTransferStatus(message.id, device.id, 'failed', undefined, undefined, undefined, formatPeerError(NOT_BOUND))
        onUnbound(device)
      } else {
        chat.updateMessageTransferStatus(message.id, device.id, 'failed', undefined, undefined, undefined, formatPeerError(r.error || r.reason || ''))
      }
    } catch (error) {
      console.error('[Chat] Send file error:', error)
      chat.updateMessageTransferStatus(message.id, device.id, 'failed', undefined, undefined, undefined, formatPeerError(error && error.message ? error.message : String(error)))
    }
    return message
  }

  async function sendFiles(device, paths, { transferId } = {}) {
    if (!device || device.status !== 'online') {
      toast.warning('设备不在线，无法发送文件')
      return
    }
    for (const path of paths) {
      const stat = await ipc.invoke('get-file-stat', path).catch(() => null)
      if (stat && stat.isDirectory) {
        const files = await ipc.invoke('list-directory-files', path).catch(() => [])
        if (!Array.isArray(files) || files.length === 0) {
          toast.warning('文件夹为空')
          continue
        }
        toast.info(t('正在发送文件夹中 {count} 个文件', { count: files.length }))
        for (const file of files) await sendOneFile(device, file)
      } else await sendOneFile(device, path, transferId)
    }
  }

  // A failed or sent message again, as a new message; a file keeps its transfer id so that the
  // peer can resume from what it already holds.
  async function resend(device, message) {
    if (!device || device.status !== 'online') {
      toast.warning('设备不在线，无法发送')
      return
    }
    chat.removeMessage(message.id, message.deviceId || device.id, false)
    if (message.type === 'text') return sendText(device, message.content, !!message.autoDestruct, message.autoDestructSeconds || 10)
    if (message.filePath) return sendOneFile(device, message.filePath, message.transferId)
  }

  return { sendText, sendFiles, sendOneFile, resend }
}
