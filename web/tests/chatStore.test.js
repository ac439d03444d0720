import { describe, expect, it, vi } from 'vitest'
import { createChatStore } from '../src/stores/chatStore.js'
import { createSeenIds } from '../src/stores/chat/seenIds.js'
import { SENDER_ONLY_BODY } from '../src/services/notifications.js'
import { recordingIpc } from './recording.js'
import { useStorePage } from './storePage.js'

const NOW = new Date('2026-12-16T10:00:00Z').getTime()
const settings = (record) => localStorage.setItem('app-settings', JSON.stringify(record))
const flushAll = () => vi.advanceTimersByTimeAsync(0)

function makeStore({ answers = {}, focus = true, visible = true } = {}) {
  const ipc = recordingIpc({ 'db:kv:get': null, 'db:chat:getAll': {}, ...answers })
  const state = { focus, visible }
  const store = createChatStore({ ipc, storage: localStorage, hasFocus: () => state.focus, isVisible: () => state.visible })
  return { ipc, store, state }
}

const received = (id, deviceId, extra = {}) => ({
  id, type: 'text', content: `m ${id}`, deviceId, deviceName: deviceId, direction: 'receive', timestamp: new Date(NOW), ...extra,
})
const sent = (id, deviceId, extra = {}) => ({ ...received(id, deviceId, extra), direction: 'send' })
const calls = (ipc, channel) => ipc.calls.filter((c) => c.channel === channel).map((c) => c.args)

useStorePage(NOW)

describe('seen ids', () => {
  it('2001 ids leave the newest 1001', () => {
    const seen = createSeenIds()
    for (let i = 0; i < 2001; i++) seen.add(`id${i}`)
    expect(seen.size).toBe(1001)
    expect([seen.has('id0'), seen.has('id999'), seen.has('id1000'), seen.has('id2000')]).toEqual([false, false, true, true])
  })
  it('a repeated id adds and writes nothing', () => {
    const { ipc, store } = makeStore()
    store.addMessage(received('a', 'd1'))
    store.addMessage(received('a', 'd1'))
    expect(store.getMessages('d1')).toHaveLength(1)
    expect(calls(ipc, 'db:chat:addMessage')).toHaveLength(1)
  })
})

describe('the limit per conversation', () => {
  // The oldest message leaves a full list: from the list and the database always, its file only
  // when it was a received file, permanently when it burned after reading.
  const cases = [
    { note: 'a sent file stays on disk', oldest: sent('o', 'd1', { type: 'file', filePath: '/mine/a.txt' }), deleted: null },
    { note: 'a received file goes to the trash', oldest: received('o', 'd1', { type: 'file', filePath: '/in/a.txt' }), deleted: ['/in/a.txt', { forcePermanent: false }] },
    { note: 'a received burn file goes for good', oldest: received('o', 'd1', { type: 'file', filePath: '/in/b.txt', autoDestruct: true }), deleted: ['/in/b.txt', { forcePermanent: true }] },
    { note: 'a received text has no file', oldest: received('o', 'd1'), deleted: null },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      settings({ chatMessageLimit: 3 })
      const { ipc, store } = makeStore()
      store.addMessage(c.oldest)
      store.addMessage(received('b', 'd1'))
      store.addMessage(sent('c', 'd1'))
      store.addMessage(received('x', 'd2'))
      store.addMessage(received('d', 'd1'))
      await flushAll()
      expect(store.getMessages('d1').map((m) => m.id)).toEqual(['b', 'c', 'd'])
      expect(store.getMessages('d2')).toHaveLength(1)
      expect(calls(ipc, 'db:chat:deleteMessage')).toEqual([['o']])
      expect(calls(ipc, 'delete-file')).toEqual(c.deleted ? [c.deleted] : [])
    })
  }
  it('an unreadable settings record counts as 500', () => {
    localStorage.setItem('app-settings', '{not json')
    const { store } = makeStore()
    for (let i = 0; i < 501; i++) store.addMessage(received(`m${i}`, 'd1'))
    expect(store.getMessages('d1')).toHaveLength(500)
    expect(store.getMessages('d1')[0].id).toBe('m1')
  })
})

describe('burn after reading', () => {
  const burning = (id, at) => ({ ...received(id, 'd1', { type: 'file', filePath: `/in/${id}` }), autoDestruct: true, autoDestructSeconds: 10, autoDestructAt: at })

  it('a received burn message goes 10 s after it arrived, its file for good', async () => {
    const { ipc, store } = makeStore()
    ipc.emit('chat-message-received', { id: 'b1', type: 'file', content: 'f', sourceDeviceId: 'd1', sourceDeviceName: 'Pad', filePath: '/in/f', timestamp: NOW - 60_000, autoDestruct: true, autoDestructSeconds: 10 })
    store.start()
    await flushAll()
    ipc.emit('chat-message-received', { id: 'b1', type: 'file', content: 'f', sourceDeviceId: 'd1', sourceDeviceName: 'Pad', filePath: '/in/f', timestamp: NOW - 60_000, autoDestruct: true, autoDestructSeconds: 10 })
    expect(store.getMessages('d1')[0].autoDestructAt).toBe(NOW + 10_000)
    await vi.advanceTimersByTimeAsync(9_999)
    expect(store.getMessages('d1')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(store.getMessages('d1')).toHaveLength(0)
    expect(calls(ipc, 'delete-file')).toEqual([['/in/f', { forcePermanent: true }]])
  })

  it('across a reload: a due message goes during the load, a pending one at its time', async () => {
    const { ipc, store } = makeStore({ answers: { 'db:chat:getAll': { d1: [burning('late', NOW - 1), burning('soon', NOW + 4_000)] } } })
    store.start()
    await flushAll()
    expect(store.getMessages('d1').map((m) => m.id)).toEqual(['soon'])
    expect(calls(ipc, 'delete-file')).toEqual([['/in/late', { forcePermanent: true }]])
    await vi.advanceTimersByTimeAsync(3_999)
    expect(store.getMessages('d1')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(store.getMessages('d1')).toHaveLength(0)
  })

  it('the load turns stored times into dates, oldest first, and reads the unread counts', async () => {
    const { store } = makeStore({
      answers: {
        'db:chat:getAll': { d1: [received('z', 'd1', { timestamp: NOW }), received('y', 'd1', { timestamp: NOW - 5 })] },
        'db:kv:get': (key) => (key === 'chat-unread' ? '{"d1":2}' : '1'),
      },
    })
    store.start()
    await flushAll()
    expect(store.getMessages('d1').map((m) => m.id)).toEqual(['y', 'z'])
    expect(store.getMessages('d1')[0].timestamp).toBeInstanceOf(Date)
    expect(store.totalUnread).toBe(2)
  })
})

describe('recall and repeats from a peer', () => {
  // What a peer's recall (or a burn repeat of an id) may remove: only what it sent itself.
  const cases = [
    { note: 'a message received from the peer goes, with its file', from: 'd1', target: 'r1', gone: true, files: [['/in/r1', { forcePermanent: false }]] },
    { note: 'a message this device sent stays, with its file', from: 'd1', target: 's1', gone: false, files: [] },
    { note: 'another peer cannot recall it', from: 'd2', target: 'r1', gone: false, files: [] },
    { note: 'an unknown id changes nothing', from: 'd1', target: 'nope', gone: false, files: [] },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { ipc, store } = makeStore()
      store.start()
      await flushAll()
      store.addMessage(received('r1', 'd1', { type: 'file', filePath: '/in/r1' }))
      store.addMessage(sent('s1', 'd1', { type: 'file', filePath: '/home/me/s1' }))
      ipc.emit('chat-message-received', { id: c.target, type: 'recall', sourceDeviceId: c.from })
      await flushAll()
      const ids = store.getMessages('d1').map((m) => m.id)
      expect(ids.length).toBe(c.gone ? 1 : 2)
      expect(calls(ipc, 'delete-file')).toEqual(c.files)
      expect(calls(ipc, 'db:chat:deleteMessage').length).toBe(c.gone ? 1 : 0)
    })
  }
  it('a burn repeat restarts the timer and the stored expiry together', async () => {
    const { ipc, store } = makeStore()
    store.start()
    await flushAll()
    const burn = { id: 'r1', type: 'text', content: 'x', sourceDeviceId: 'd1', sourceDeviceName: 'Pad', timestamp: NOW, autoDestruct: true, autoDestructSeconds: 10 }
    ipc.emit('chat-message-received', burn)
    await vi.advanceTimersByTimeAsync(6_000)
    ipc.emit('chat-message-received', burn)
    await flushAll()
    expect(store.getMessages('d1')).toHaveLength(1)
    expect(store.getMessages('d1')[0].autoDestructAt).toBe(NOW + 16_000)
    expect(calls(ipc, 'db:chat:updateMessage')).toEqual([['r1', { autoDestructAt: NOW + 16_000 }]])
    expect(calls(ipc, 'chat-popup-update-message-sync').at(-1)).toEqual([{ deviceId: 'd1', messageId: 'r1', updates: { autoDestructAt: NOW + 16_000 } }])
    // Past the first expiry the message is still there; it goes at the restarted one.
    await vi.advanceTimersByTimeAsync(9_999)
    expect(store.getMessages('d1')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(store.getMessages('d1')).toHaveLength(0)
  })

  it('returning to the chat route reads the open conversation', async () => {
    const { ipc, store } = makeStore()
    store.start()
    store.setActiveDevice('d1')
    store.setConversationShown(false)
    await flushAll()
    ipc.emit('chat-message-received', { id: 'k1', type: 'text', content: 'hi', sourceDeviceId: 'd1', timestamp: NOW })
    expect(store.getUnreadCount('d1')).toBe(1)
    store.setConversationShown(true)
    expect(store.getUnreadCount('d1')).toBe(0)
  })

  it('a burn repeat naming a sent message never starts its removal', async () => {
    const { ipc, store } = makeStore()
    store.start()
    await flushAll()
    store.addMessage(sent('s1', 'd1', { type: 'file', filePath: '/home/me/s1' }))
    ipc.emit('chat-message-received', { id: 's1', type: 'file', content: 'x', sourceDeviceId: 'd1', autoDestruct: true, autoDestructSeconds: 1 })
    await vi.advanceTimersByTimeAsync(5_000)
    expect(store.getMessages('d1').map((m) => m.id)).toEqual(['s1'])
    expect(calls(ipc, 'delete-file')).toEqual([])
  })
})

describe('status updates', () => {
  it('a transfer update naming the transfer id reaches its message; only ends are written', async () => {
    const { ipc, store } = makeStore()
    store.addMessage(sent('msg-file-1', 'd1', { type: 'file', transferId: 'chat-transfer-1', transferStatus: 'uploading' }))
    store.updateMessageTransferStatus('chat-transfer-1', 'd1', 'uploading', 40, 1000, 400)
    store.updateMessageTransferStatus('chat-transfer-1', 'd1', 'paused')
    expect(calls(ipc, 'db:chat:updateMessage')).toEqual([])
    store.updateMessageTransferStatus('chat-transfer-1', 'd1', 'failed', undefined, undefined, undefined, '网络错误')
    const m = store.getMessages('d1')[0]
    expect(m).toMatchObject({ transferStatus: 'failed', transferProgress: 40, transferSpeed: 1000, transferredBytes: 400, error: '网络错误' })
    expect(calls(ipc, 'db:chat:updateMessage')).toEqual([['msg-file-1', { transferStatus: 'failed', error: '网络错误' }]])
    store.updateMessageTransferStatus('chat-transfer-1', 'd1', 'completed')
    expect(m.error).toBeUndefined()
    store.updateMessageTransferStatus('chat-transfer-1', 'd9', 'failed')
    expect(calls(ipc, 'db:chat:updateMessage')).toHaveLength(2)
    expect(calls(ipc, 'chat-popup-update-message-sync').at(-1)[0]).toMatchObject({ deviceId: 'd1', messageId: 'msg-file-1' })
  })
  it('a failed send gets the default text', () => {
    const { ipc, store } = makeStore()
    store.addMessage(sent('t1', 'd1', { sendStatus: 'sending' }))
    store.updateMessageSendStatus('t1', 'd1', 'failed')
    expect(store.getMessages('d1')[0]).toMatchObject({ sendStatus: 'failed', error: '发送失败' })
    expect(calls(ipc, 'db:chat:updateMessage')).toEqual([['t1', { sendStatus: 'failed', error: '发送失败' }]])
  })
  it('clearing a conversation with its files keeps the files that were sent', () => {
    const { ipc, store } = makeStore()
    store.addMessage(sent('s', 'd1', { type: 'file', filePath: '/mine' }))
    store.addMessage(received('r', 'd1', { type: 'file', filePath: '/in/r' }))
    store.clearMessages('d1', true)
    expect(store.getMessages('d1')).toEqual([])
    expect(calls(ipc, 'delete-file')).toEqual([['/in/r', { forcePermanent: false }]])
    expect(calls(ipc, 'db:chat:clearDevice')).toEqual([['d1']])
  })
})

describe('unread counts and announcements', () => {
  // focus of the page, the open conversation, whether the chat route is shown, whether the window
  // is visible, whether this page's store announces -> counted as unread, announced (chime + banner)
  const cases = [
    { note: 'open conversation in a focused window', focus: true, active: 'd1', unread: 0, announced: false },
    { note: 'open conversation in the background', focus: false, active: 'd1', unread: 0, announced: true },
    { note: 'another conversation open, focused', focus: true, active: 'd2', unread: 1, announced: true },
    { note: 'nothing open, in the background', focus: false, active: null, unread: 1, announced: true },
    { note: 'the kept chat page is not the shown route', focus: true, active: 'd1', shown: false, unread: 1, announced: true },
    { note: 'the conversation is open in a hidden window', focus: false, active: 'd1', visible: false, unread: 1, announced: true },
    { note: 'a chat popup store beside the main one', focus: true, active: null, announcing: false, unread: 1, announced: false },
    { note: 'a chat popup store, its window in the background', focus: false, active: null, announcing: false, unread: 1, announced: false },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { ipc, store } = makeStore({ focus: c.focus, visible: c.visible ?? true })
      store.start()
      if (c.announcing === false) store.setAnnouncing(false)
      store.setActiveDevice(c.active)
      if (c.shown === false) store.setConversationShown(false)
      await flushAll()
      ipc.emit('chat-message-received', { id: 'n1', type: 'text', content: 'hello', sourceDeviceId: 'd1', sourceDeviceName: 'Pad', timestamp: NOW })
      await flushAll()
      expect(store.getUnreadCount('d1')).toBe(c.unread)
      expect(calls(ipc, 'play-notification-sound').length).toBe(c.announced ? 1 : 0)
      expect(calls(ipc, 'show-notification')).toEqual(c.announced ? [['Pad', 'hello', 1]] : [])
      if (c.unread) expect(calls(ipc, 'db:kv:set').at(-1)).toEqual(['chat-unread', '{"d1":1}'])
    })
  }

  // notificationDetails and notificationSound -> the banner's arguments and the chime
  const details = [
    { note: 'all', record: {}, banner: [['Pad', 'hello', 1]], chime: 1 },
    { note: 'sender', record: { notificationDetails: 'sender' }, banner: [['Pad', SENDER_ONLY_BODY, 1]], chime: 1 },
    { note: 'none', record: { notificationDetails: 'none' }, banner: [], chime: 1 },
    { note: 'sound off', record: { notificationSound: false }, banner: [['Pad', 'hello', 1]], chime: 0 },
  ]
  for (const c of details) {
    it(`notification details: ${c.note}`, async () => {
      settings(c.record)
      const { ipc, store } = makeStore({ focus: false })
      store.start()
      ipc.emit('chat-message-received', { id: 'n1', type: 'text', content: 'hello', sourceDeviceId: 'd1', sourceDeviceName: 'Pad', timestamp: NOW })
      await flushAll()
      expect(calls(ipc, 'show-notification')).toEqual(c.banner)
      expect(calls(ipc, 'play-notification-sound').length).toBe(c.chime)
    })
  }

  it('bodies: a file, a long text; a click opens the conversation', async () => {
    const shown = []
    window.Notification = class {
      static permission = 'granted'
      constructor(title, options) {
        shown.push(this)
        Object.assign(this, { title, ...options })
      }
    }
    const { ipc, store } = makeStore({ focus: false })
    store.start()
    ipc.emit('chat-message-received', { id: 'f', type: 'file', content: 'a.pdf', sourceDeviceId: 'd1', sourceDeviceName: '' })
    ipc.emit('chat-message-received', { id: 'l', type: 'text', content: 'x'.repeat(101), sourceDeviceId: 'd1', sourceDeviceName: 'Pad' })
    await flushAll()
    expect(calls(ipc, 'show-notification')).toEqual([['新消息', '发送了文件: a.pdf', 1], ['Pad', `${'x'.repeat(100)}...`, 2]])
    expect(shown.map((n) => [n.title, n.silent])).toEqual([['新消息', true], ['Pad', true]])
    shown[0].onclick({ preventDefault() {} })
    expect(ipc.calls.slice(-2).map((c) => `${c.kind} ${c.channel}`)).toEqual(['send navigate-to-chat', 'invoke window-show'])
    expect(calls(ipc, 'navigate-to-chat')).toEqual([[{ deviceId: 'd1' }]])
  })
})
