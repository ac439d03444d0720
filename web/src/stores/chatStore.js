// ChatStore: every conversation with the paired devices in this page.
// Public surface (useChatStore() returns one shared reactive store per page):
//   state: chatMessages {deviceId: [ChatMessage] oldest first}, unreadCounts {deviceId: n},
//          drafts {deviceId: text}, activeDeviceId, totalUnread (derived)
//   getDraft(id), setDraft(id, text), getMessages(id), getMessagesComputed(id),
//   getUnreadCount(id), getLastMessage(id), addMessage(msg), removeMessage(id, deviceId, deleteFile = true),
//   scheduleAutoDestruct(msg), updateMessageTransferStatus(id, deviceId, status?, progress?, speed?, bytes?, error?),
//   setTransferPaused(id, deviceId, paused), updateMessageSendStatus(id, deviceId, status, error?), clearMessages(deviceId, deleteReceivedFiles?),
//   clearAllMessages(), clearUnreadForDevice(id), clearAllUnread(), setActiveDevice(id | null),
//   setConversationShown(bool), setAnnouncing(bool), loadFromDatabase()
// createChatStore({ipc, storage, hasFocus}) builds an unshared one (tests, nothing else).
// The display, kind and copy helpers and SendFailedIcon / MiddleTruncate of the chat views are
// re-exported here.
import { computed, reactive } from 'vue'
import { playNotificationChime, showAppNotification } from '../services/notifications.js'
import { createSeenIds } from './chat/seenIds.js'
import { chatMessageLimit, ownsReceivedFile, splitOverLimit } from './chat/messageLimit.js'

export * from './chat/format.js'
export * from './chat/itemKinds.js'
export { copyItemToClipboard, writeClipboardText } from './chat/clipboardCopy.js'
export { useContextMenu } from './chat/contextMenu.js'
export { default as SendFailedIcon } from './chat/SendFailedIcon.vue'
export { default as MiddleTruncate } from './chat/MiddleTruncate.vue'

const UNREAD_KEY = 'chat-unread'
const MIGRATED_KEY = 'chat-migrated'
const LEGACY_KEYS = ['chat-messages', 'chat-unread', 'chat-pinned-devices']
const BODY_PREVIEW = 100

const logError = (what) => (error) => console.error(what, error)

function toDate(value) {
  const d = value instanceof Date ? value : new Date(typeof value === 'number' || typeof value === 'string' ? value : Date.now())
  return Number.isNaN(d.getTime()) ? new Date() : d
}

function fromRecord(record) {
  return { ...record, timestamp: toDate(record && record.timestamp) }
}

function announcementBody(payload) {
  const content = String(payload.content ?? '')
  if (payload.type === 'file') return `发送了文件: ${content}`
  return content.length > BODY_PREVIEW ? `${content.slice(0, BODY_PREVIEW)}...` : content
}

// What a received message does in one page's store. A conversation is open only while the chat
// page shows it in a visible window: the page stays alive on other routes and in a hidden window,
// where its last conversation must still count and announce. Only the store that announces
// (the main window's) rings and notifies, so one message gives one alert whatever else is open.
export function arrivalEffects({ sender, activeDeviceId, conversationShown, windowVisible, focused, announces }) {
  const open = !!sender && sender === activeDeviceId && conversationShown && windowVisible
  return { counts: !open, announces: announces && !(open && focused) }
}

export function createChatStore({
  ipc = window.electron.ipcRenderer,
  storage = window.localStorage,
  hasFocus = () => document.hasFocus(),
  isVisible = () => document.visibilityState !== 'hidden',
} = {}) {
  const seen = createSeenIds()
  const timers = new Map()
  let loadStarted = false
  let listening = false

  const store = reactive({
    chatMessages: {},
    unreadCounts: {},
    drafts: {},
    activeDeviceId: null,
    // Set by the chat page while its route is shown; a page without one never shows a conversation.
    conversationShown: true,
    // Cleared in a page whose store only mirrors the main window's (a chat popup).
    announcing: true,
  })
  const effectsFor = (sender) =>
    arrivalEffects({
      sender,
      activeDeviceId: store.activeDeviceId,
      conversationShown: store.conversationShown,
      windowVisible: isVisible(),
      focused: hasFocus(),
      announces: store.announcing,
    })

  const fire = (channel, ...args) => {
    ipc.invoke(channel, ...args).catch(logError(`[ChatStore] ${channel} failed:`))
  }
  const publish = (map) => {
    store.chatMessages = { ...(map || store.chatMessages) }
  }
  const saveUnread = () => fire('db:kv:set', UNREAD_KEY, JSON.stringify({ ...store.unreadCounts }))
  const deleteFile = (message) =>
    ipc.invoke('delete-file', message.filePath, { forcePermanent: !!message.autoDestruct }).catch(logError('[ChatStore] delete-file failed:'))
  const find = (id, deviceId) => (store.chatMessages[deviceId] || []).find((m) => m.id === id)

  // Messages that left a list by the limit: gone from the database, received files with them.
  function dropEvicted(evicted) {
    for (const m of evicted) {
      fire('db:chat:deleteMessage', m.id)
      if (ownsReceivedFile(m)) deleteFile(m)
    }
  }

  function addMessage(message) {
    if (!message || !message.id) return
    if (seen.has(message.id)) {
      console.log('[ChatStore] Duplicate message ignored:', message.id)
      return
    }
    seen.add(message.id)
    const deviceId = message.deviceId
    const { kept, evicted } = splitOverLimit([...(store.chatMessages[deviceId] || []), message], chatMessageLimit(storage))
    dropEvicted(evicted)
    publish({ ...store.chatMessages, [deviceId]: kept })
    fire('db:chat:addMessage', message)
    ipc.send('chat-popup-new-message-sync', { deviceId, message })
    if (message.direction === 'receive' && effectsFor(deviceId).counts) {
      store.unreadCounts = { ...store.unreadCounts, [deviceId]: (store.unreadCounts[deviceId] || 0) + 1 }
      saveUnread()
    }
  }

  function removeMessage(id, deviceId, withFile = true) {
    const list = store.chatMessages[deviceId]
    const message = list && list.find((m) => m.id === id)
    if (!message) return
    if (withFile && message.type === 'file' && message.filePath) deleteFile(message)
    publish({ ...store.chatMessages, [deviceId]: list.filter((m) => m !== message) })
    fire('db:chat:deleteMessage', id)
    ipc.send('chat-popup-delete-message-sync', { deviceId, messageId: id, deleteFile: false })
  }

  function scheduleAutoDestruct(message) {
    if (!message || !message.autoDestruct || !message.autoDestructSeconds) return
    clearTimeout(timers.get(message.id))
    const delay = message.autoDestructAt
      ? Math.max(0, message.autoDestructAt - Date.now())
      : message.autoDestructSeconds * 1000
    timers.set(
      message.id,
      setTimeout(() => {
        timers.delete(message.id)
        removeMessage(message.id, message.deviceId, true)
      }, delay),
    )
  }

  function updateMessageTransferStatus(id, deviceId, status, progress, speed, transferred, error) {
    const message = (store.chatMessages[deviceId] || []).find((m) => m.id === id || m.transferId === id)
    if (!message) return
    // The native side never reports a pause: progress of the chunks already under way says
    // "uploading" and must not undo the page's own "paused"; a resume or an end does.
    if (status !== undefined && !(status === 'uploading' && message.transferStatus === 'paused')) message.transferStatus = status
    if (progress !== undefined) message.transferProgress = progress
    if (speed !== undefined) message.transferSpeed = speed
    if (transferred !== undefined) message.transferredBytes = transferred
    if (status === 'failed') message.error = error || '传输失败'
    else if (['completed', 'uploading', 'downloading'].includes(status)) delete message.error
    publish()
    const updates = {
      transferStatus: message.transferStatus,
      transferProgress: message.transferProgress,
      transferSpeed: message.transferSpeed,
      transferredBytes: message.transferredBytes,
      error: message.error,
    }
    ipc.send('chat-popup-update-message-sync', { deviceId, messageId: message.id, updates })
    if (status === 'completed' || status === 'failed') {
      fire('db:chat:updateMessage', message.id, { transferStatus: message.transferStatus, error: message.error ?? null })
    }
  }

  // A sent file's upload paused or resumed by the user (only while it is still under way).
  function setTransferPaused(id, deviceId, paused) {
    const message = (store.chatMessages[deviceId] || []).find((m) => m.id === id || m.transferId === id)
    if (!message || !['uploading', 'paused'].includes(message.transferStatus)) return
    if (!paused) message.transferStatus = 'uploading'
    updateMessageTransferStatus(id, deviceId, paused ? 'paused' : 'uploading')
  }

  function updateMessageSendStatus(id, deviceId, status, error) {
    const message = find(id, deviceId)
    if (!message) return
    message.sendStatus = status
    if (error) message.error = error
    else if (status === 'failed') message.error = '发送失败'
    else delete message.error
    publish()
    ipc.send('chat-popup-update-message-sync', { deviceId, messageId: id, updates: { sendStatus: status, error: message.error } })
    fire('db:chat:updateMessage', id, { sendStatus: status, error: message.error ?? null })
  }

  function clearMessages(deviceId, deleteReceivedFiles = false) {
    if (deleteReceivedFiles) for (const m of store.chatMessages[deviceId] || []) if (ownsReceivedFile(m)) deleteFile(m)
    const next = { ...store.chatMessages }
    delete next[deviceId]
    publish(next)
    fire('db:chat:clearDevice', deviceId)
  }

  function clearAllMessages() {
    store.chatMessages = {}
    fire('db:chat:clearAll')
  }

  function clearUnreadForDevice(deviceId) {
    if (!deviceId || !(store.unreadCounts[deviceId] > 0)) return
    store.unreadCounts = { ...store.unreadCounts, [deviceId]: 0 }
    saveUnread()
  }

  function clearAllUnread() {
    let changed = false
    const next = { ...store.unreadCounts }
    for (const id of Object.keys(next)) {
      if (next[id] > 0) {
        next[id] = 0
        changed = true
      }
    }
    if (!changed) return
    store.unreadCounts = next
    saveUnread()
  }

  function setActiveDevice(deviceId) {
    store.activeDeviceId = deviceId ?? null
    if (deviceId) clearUnreadForDevice(deviceId)
  }

  // The chat page's route was shown (true) or left (false); coming back reads the open conversation.
  function setConversationShown(shown) {
    store.conversationShown = !!shown
    if (shown && store.activeDeviceId) clearUnreadForDevice(store.activeDeviceId)
  }

  async function migrate() {
    try {
      const done = await ipc.invoke('db:kv:get', MIGRATED_KEY)
      if (done) return
      const data = {}
      const messages = storage.getItem('chat-messages')
      if (messages !== null) data.chatMessages = JSON.parse(messages)
      const kv = {}
      for (const key of ['chat-unread', 'chat-pinned-devices']) {
        const value = storage.getItem(key)
        if (value !== null) kv[key] = value
      }
      if (Object.keys(kv).length) data.kv = kv
      if (Object.keys(data).length) await ipc.invoke('db:migrate:fromLocalStorage', data)
      await ipc.invoke('db:kv:set', MIGRATED_KEY, '1')
      for (const key of LEGACY_KEYS) storage.removeItem(key)
      console.log('[ChatStore] Migration from localStorage completed')
    } catch (error) {
      console.error('[ChatStore] Migration failed:', error)
    }
  }

  function sweepAutoDestruct() {
    const now = Date.now()
    for (const list of Object.values(store.chatMessages)) {
      for (const m of [...list]) {
        if (!m.autoDestruct || !m.autoDestructAt) continue
        if (m.autoDestructAt <= now) removeMessage(m.id, m.deviceId, true)
        else scheduleAutoDestruct(m)
      }
    }
  }

  async function loadFromDatabase() {
    const first = !loadStarted
    loadStarted = true
    await migrate()
    try {
      const all = await ipc.invoke('db:chat:getAll')
      const limit = chatMessageLimit(storage)
      const map = {}
      for (const [deviceId, records] of Object.entries(all && typeof all === 'object' ? all : {})) {
        if (!Array.isArray(records)) continue
        const list = records.map(fromRecord).sort((a, b) => a.timestamp - b.timestamp)
        const { kept, evicted } = splitOverLimit(list, limit)
        dropEvicted(evicted)
        map[deviceId] = kept
      }
      store.chatMessages = map
      const unread = await ipc.invoke('db:kv:get', UNREAD_KEY)
      if (unread) {
        const parsed = JSON.parse(unread)
        if (parsed && typeof parsed === 'object') store.unreadCounts = parsed
      }
    } catch (error) {
      console.error('[ChatStore] Failed to load from database:', error)
    }
    if (first) sweepAutoDestruct()
  }

  function announce(payload) {
    const sender = payload.sourceDeviceId
    if (!effectsFor(sender).announces) return
    playNotificationChime({ ipc })
    showAppNotification(payload.sourceDeviceName || '新消息', announcementBody(payload), () => {
      ipc.send('navigate-to-chat', { deviceId: sender })
      ipc.invoke('window-show').catch(() => {})
    }, { ipc })
  }

  function onMessage(payload) {
    if (!payload || typeof payload !== 'object') return
    const sender = payload.sourceDeviceId
    const stored = find(payload.id, sender)
    if (payload.type === 'recall') {
      console.log('[ChatStore] Recall message received, removing:', payload.id)
      // A peer withdraws only what it sent: never a message of this device, nor its file.
      if (stored && stored.direction === 'receive') removeMessage(payload.id, sender, true)
      return
    }
    const burn = !!payload.autoDestruct && !!payload.autoDestructSeconds
    const message = {
      id: payload.id,
      type: payload.type,
      content: payload.content,
      deviceId: sender,
      deviceName: payload.sourceDeviceName,
      direction: 'receive',
      timestamp: toDate(payload.timestamp),
      fileSize: payload.fileSize,
      filePath: payload.filePath,
      mimeType: payload.mimeType,
      transferId: payload.transferId,
      transferStatus: payload.type === 'file' ? 'completed' : undefined,
      autoDestruct: payload.autoDestruct,
      autoDestructSeconds: payload.autoDestructSeconds,
      autoDestructAt: burn ? Date.now() + payload.autoDestructSeconds * 1000 : undefined,
    }
    for (const key of Object.keys(message)) if (message[key] === undefined) delete message[key]
    addMessage(message)
    announce(payload)
    if (!burn) return
    if (!stored) return scheduleAutoDestruct(message)
    // A repeat restarts the removal of the stored message, but only of one this peer sent: its
    // stored expiry moves with the timer, so a restart keeps the later time too.
    if (stored.direction !== 'receive') return
    restartAutoDestruct(stored, message.autoDestructAt)
  }

  function restartAutoDestruct(message, at) {
    message.autoDestructAt = at
    publish()
    fire('db:chat:updateMessage', message.id, { autoDestructAt: at })
    ipc.send('chat-popup-update-message-sync', { deviceId: message.deviceId, messageId: message.id, updates: { autoDestructAt: at } })
    scheduleAutoDestruct(message)
  }

  function listen() {
    if (listening) return
    listening = true
    try {
      ipc.on('chat-message-received', (_event, payload) => {
        try {
          onMessage(payload)
        } catch (error) {
          console.error('[ChatStore] Handling a received message failed:', error)
        }
      })
      console.log('[ChatStore] Global message listener set up')
    } catch (error) {
      console.error('[ChatStore] Failed to set up message listener:', error)
    }
  }

  Object.assign(store, {
    totalUnread: computed(() => Object.values(store.unreadCounts).reduce((sum, n) => sum + (Number(n) || 0), 0)),
    getDraft: (deviceId) => store.drafts[deviceId] || '',
    setDraft(deviceId, text) {
      const next = { ...store.drafts }
      if (text) next[deviceId] = text
      else delete next[deviceId]
      store.drafts = next
    },
    getMessages: (deviceId) => store.chatMessages[deviceId] || [],
    getMessagesComputed: (deviceId) => computed(() => store.chatMessages[deviceId] || []),
    getUnreadCount: (deviceId) => store.unreadCounts[deviceId] || 0,
    getLastMessage: (deviceId) => {
      const list = store.chatMessages[deviceId]
      return list && list.length ? list[list.length - 1] : undefined
    },
    addMessage,
    removeMessage,
    scheduleAutoDestruct,
    updateMessageTransferStatus,
    setTransferPaused,
    updateMessageSendStatus,
    clearMessages,
    clearAllMessages,
    clearUnreadForDevice,
    clearAllUnread,
    setActiveDevice,
    setConversationShown,
    setAnnouncing: (on) => (store.announcing = !!on),
    loadFromDatabase,
    // Not for views: starts the page's load and listener (useChatStore calls it once).
    start() {
      listen()
      if (!loadStarted) loadFromDatabase()
      return store
    },
  })
  return store
}

let shared = null

export function useChatStore() {
  if (!shared) shared = createChatStore().start()
  return shared
}
