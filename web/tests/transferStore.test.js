import { describe, expect, it, vi } from 'vitest'
import { WRITE_GAP_MS, createTransferStore } from '../src/stores/transferStore.js'
import { createFileSend, createTransferService } from '../src/stores/transfers/transferService.js'
import { createChatStore } from '../src/stores/chatStore.js'
import { callsOf, recordingIpc, storedTransfers } from './recording.js'
import { useStorePage } from './storePage.js'

const NOW = new Date('2026-12-16T10:00:00Z').getTime()
const DAY = 24 * 60 * 60 * 1000
const settings = (record) => localStorage.setItem('app-settings', JSON.stringify(record))
// The store's writes go out a gap apart; a few gaps let every waiting write through.
const flushAll = () => vi.advanceTimersByTimeAsync(5 * WRITE_GAP_MS)
const calls = callsOf

const PAD = { id: 'pad', name: 'Pad', type: 'tablet_mac', ip: '192.0.2.7', port: 38888, status: 'online' }
const OFF = { id: 'off', name: 'Off', type: 'computer', ip: '192.0.2.8', status: 'offline' }

function setup({ answers = {}, focus = true } = {}) {
  const ipc = recordingIpc({ 'db:kv:get': '1', 'db:transfers:getAll': [], 'db:chat:getAll': {}, ...answers })
  const store = createTransferStore({ ipc, storage: localStorage })
  const chat = createChatStore({ ipc, storage: localStorage, hasFocus: () => focus })
  const list = [PAD, OFF]
  const devices = () => ({
    getDeviceById: (id) => list.find((d) => d.id === id),
    getDisplayNameById: (id, fb = '') => list.find((d) => d.id === id)?.name || fb,
    boundDevices: list,
    unbindAndClear: vi.fn(async () => {}),
  })
  const service = createTransferService({ ipc, store, chat: () => chat, devices, hasFocus: () => focus }).start()
  return { ipc, store, chat, service, devices }
}

const progress = (id, status, extra = {}) => ({ id, fileName: 'a.bin', progress: 0, speed: 0, transferred: 0, total: 100, status, ...extra })

useStorePage(NOW)

describe('progress routing', () => {
  it('incoming events by id: out of order, repeated, and an unknown outgoing id', () => {
    const { ipc, store } = setup()
    const emit = (p) => ipc.emit('transfer-progress', p)
    emit(progress('in-1', 'transferring', { sourceDeviceId: 'pad', progress: 50, speed: 10, transferred: 50 }))
    emit(progress('in-1', 'transferring', { sourceDeviceId: 'pad', progress: 30, speed: 9, transferred: 30 }))
    emit(progress('in-1', 'completed', { sourceDeviceId: 'pad', progress: 100, filePath: '/store/pad/a.bin' }))
    emit(progress('in-1', 'completed', { sourceDeviceId: 'pad', progress: 100, filePath: '/store/pad/a.bin' }))
    emit(progress('in-1', 'transferring', { sourceDeviceId: 'pad', progress: 60, speed: 9, transferred: 60 }))
    emit(progress('out-unknown', 'transferring', { progress: 10 }))
    emit(progress('out-unknown', 'completed'))
    expect(store.transfers).toHaveLength(1)
    expect(store.transfers[0]).toMatchObject({
      id: 'in-1', direction: 'receive', status: 'completed', progress: 100, deviceId: 'pad', deviceName: 'Pad', deviceType: 'tablet', filePath: '/store/pad/a.bin', size: 100,
    })
    expect(store.newTransferCount).toBe(1)
    expect(calls(ipc, 'db:transfers:add')).toHaveLength(1)
  })

  // A known outgoing item and each final event.
  const finals = [
    { status: 'completed', extra: { total: 2048, progress: 100 }, want: { status: 'completed', progress: 100, size: 2048 } },
    { status: 'failed', extra: { error: 'TRANSFER_CHECKSUM_MISMATCH' }, want: { status: 'failed' } },
    { status: 'failed', extra: { error: { code: 'AUTH_NOT_BOUND' } }, want: { status: 'failed', error: '对方未绑定本设备，请重新配对' } },
    { status: 'cancelled', extra: { cancelledByPeer: true }, want: { status: 'cancelled', cancelledByPeer: true } },
  ]
  for (const c of finals) {
    it(`an outgoing item ends ${c.status}${c.extra.error ? ' ' + JSON.stringify(c.extra.error) : ''}`, async () => {
      let release
      const { ipc, store, service } = setup({ answers: { 'send-files': () => new Promise((r) => (release = r)) } })
      const ids = []
      service.sendFilesByPath(['/home/me/a.bin'], 'pad', (x) => ids.push(...x)).catch(() => {})
      await flushAll()
      ipc.emit('transfer-progress', progress(ids[0], 'transferring', { progress: 40, speed: 5 }))
      expect(store.getTransferById(ids[0])).toMatchObject({ status: 'uploading', progress: 40, speed: 5 })
      ipc.emit('transfer-progress', progress(ids[0], c.status, c.extra))
      expect(store.getTransferById(ids[0])).toMatchObject(c.want)
      await flushAll()
      expect(calls(ipc, 'db:transfers:update').map(([, p]) => p.status)).toEqual([c.status])
      release({ success: c.status === 'completed', results: [] })
    })
  }

  it('chat transfers go to the chat store only', async () => {
    const { ipc, store, chat } = setup()
    chat.addMessage({ id: 'msg-file-1', type: 'file', deviceId: 'pad', direction: 'send', transferId: 'chat-transfer-9', transferStatus: 'uploading', timestamp: new Date() })
    ipc.emit('transfer-progress', progress('chat-transfer-9', 'transferring', { sourceDeviceId: 'pad', progress: 70 }))
    expect(chat.getMessages('pad')[0]).toMatchObject({ transferStatus: 'uploading', transferProgress: 70 })
    ipc.emit('transfer-progress', progress('chat-transfer-9', 'failed', { error: 'TRANSFER_CANCELLED' }))
    expect(chat.getMessages('pad')[0].transferStatus).toBe('failed')
    expect(store.transfers).toHaveLength(0)
  })

  it('a clipboard file with history skipped leaves no item but still reaches the clipboard', () => {
    settings({ skipClipboardHistory: true, autoWriteReceivedToClipboard: true })
    const { ipc, store } = setup()
    ipc.emit('transfer-progress', progress('clipboard-1-abc', 'completed', { sourceDeviceId: 'pad', filePath: '/store/pad/c.png' }))
    expect(store.transfers).toHaveLength(0)
    expect(calls(ipc, 'copy-file-to-clipboard')).toEqual([['/store/pad/c.png']])
  })
})

describe('"send-files" outcomes', () => {
  // The reply of the native side -> the items' ends and the call's outcome.
  const cases = [
    { note: 'sent', reply: { success: true, results: [{ success: true }, { success: true }] }, statuses: ['pending', 'pending'], rejects: null },
    { note: 'refused: the peer unbound us', reply: { success: false, unbound: true, results: [{ success: false, error: 'AUTH_NOT_BOUND' }, { success: false, error: 'AUTH_NOT_BOUND' }] }, statuses: ['failed', 'failed'], rejects: 'AUTH_NOT_BOUND', dialog: true },
    { note: 'unreachable', reply: { success: false, results: [{ success: false, error: 'ECONNREFUSED' }, { success: false, error: 'ETIMEDOUT' }] }, statuses: ['failed', 'failed'], rejects: 'TRANSFER_FAILED' },
    { note: 'cancelled and failed do not fail the call', reply: { success: false, results: [{ success: false, error: 'TRANSFER_CANCELLED' }, { success: false, error: 'ECONNRESET' }] }, statuses: ['cancelled', 'failed'], rejects: null },
    { note: 'the call itself rejects', reply: new Error('ipc task join error: boom'), statuses: ['pending', 'pending'], rejects: 'ipc task join error: boom' },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { ipc, store, service } = setup({ answers: { 'send-files': c.reply } })
      let outcome
      await service.sendFilesByPath(['/a/one.txt', 'C:\\b\\two.jpg'], 'pad').then((ids) => (outcome = ids), (e) => (outcome = e))
      await flushAll()
      expect(calls(ipc, 'send-files')[0].slice(0, 3)).toEqual(['192.0.2.7', 38888, ['/a/one.txt', 'C:\\b\\two.jpg']])
      const ids = calls(ipc, 'send-files')[0][3]
      expect(ids.every((id) => /^transfer_\d+_[0-9a-z]{1,9}$/.test(id))).toBe(true)
      expect(ids.map((id) => store.getTransferById(id).status)).toEqual(c.statuses)
      expect(store.getTransferById(ids[1])).toMatchObject({ name: 'two.jpg', mimeType: 'image/jpeg', direction: 'send', deviceName: 'Pad' })
      if (c.rejects) expect(String(outcome.message ?? outcome)).toBe(c.rejects)
      else expect(outcome).toEqual(ids)
      expect(!!document.querySelector('.app-confirm')).toBe(!!c.dialog)
      if (c.dialog) {
        // The dialog's leaving transition runs on the real clock.
        vi.useRealTimers()
        document.querySelector('.app-confirm__cancel').click()
        await new Promise((resolve) => setTimeout(resolve, 400))
        expect(document.querySelector('.app-confirm')).toBeNull()
      }
    })
  }
  it('an unknown device fails without a call; an offline one gets nothing from useFileSend', async () => {
    const { ipc, service, devices } = setup()
    await expect(service.sendFilesByPath(['/a'], 'ghost')).rejects.toThrow('Device not found')
    const send = createFileSend({ service, devices })
    await send.sendFilePathsToDevice(['/a'], 'off')
    await send.sendFilePathsToDevice([], 'pad')
    await send.sendFilePathsToDevices(['/a'], ['off', 'pad'])
    expect(calls(ipc, 'send-files').map((a) => a[0])).toEqual(['192.0.2.7'])
  })
  it('texts: names cut at 50 when sent, 60 when received; direct sends always listed', async () => {
    settings({ skipClipboardHistory: true, autoWriteReceivedToClipboard: true })
    const { ipc, store, service } = setup({ answers: { 'send-text-to-device': { success: true } } })
    await service.sendText('y'.repeat(51), 'pad')
    expect(store.transfers[0]).toMatchObject({ name: `${'y'.repeat(50)}…`, status: 'completed', size: 51 })
    ipc.emit('received-text-transfer', { transferId: 'clipboard-5', content: 'z'.repeat(60), sourceDeviceId: 'pad' })
    ipc.emit('received-text-transfer', { transferId: 't-1', content: 'z'.repeat(61), sourceDeviceId: 'pad', isDirectSend: true })
    expect(store.transfers.map((t) => t.name)).toEqual([`${'z'.repeat(60)}…`, `${'y'.repeat(50)}…`])
    expect(calls(ipc, 'set-clipboard-content')).toHaveLength(2)
  })
})

describe('the history limit', () => {
  it('keeps the newest three; a received file goes with its record, a sent one stays', async () => {
    settings({ historyLimit: 3 })
    const { ipc, store } = setup()
    const item = (id, direction, filePath, timestamp = new Date(), deviceId = 'pad') => ({ id, name: id, type: 'file', direction, filePath, status: 'completed', timestamp, deviceId })
    store.addTransfer(item('sent-old', 'send', '/home/me/mine.txt', new Date(NOW - 2 * DAY)))
    store.addTransfer(item('recv-old', 'receive', '/store/pad/in.txt', new Date(NOW - 2 * DAY)))
    store.addTransfer(item('c', 'send', '/x'))
    store.addTransfer(item('d', 'send', '/y'))
    expect(store.transfers.map((t) => t.id)).toEqual(['d', 'c', 'recv-old'])
    store.addTransfer(item('e', 'receive', '/store/phone/e.txt', new Date(), 'phone'))
    await flushAll()
    expect(store.transfers.map((t) => t.id)).toEqual(['e', 'd', 'c'])
    // The database holds the three newest: a leaving record that was written is deleted, one
    // whose add still waited is never written.
    expect([...storedTransfers(ipc).keys()].sort()).toEqual(['c', 'd', 'e'])
    expect(calls(ipc, 'db:transfers:delete').length).toBeLessThanOrEqual(2)
    expect(calls(ipc, 'delete-file')).toEqual([['/store/pad/in.txt']])
  })
  it('the load marks interrupted transfers failed and applies the limit', async () => {
    settings({ historyLimit: 2 })
    const records = [
      { id: 'a', status: 'uploading', timestamp: NOW - 1, direction: 'send' },
      { id: 'f2f-b', status: 'pending', timestamp: NOW - 2, direction: 'send' },
      { id: 'c', status: 'completed', timestamp: NOW - 2 * DAY, direction: 'receive', type: 'file', filePath: '/store/c' },
    ]
    const { ipc, store } = setup({ answers: { 'db:transfers:getAll': records } })
    await store.loadFromDatabase()
    await flushAll()
    expect(store.transfers.map((t) => [t.id, t.status, t.isF2f])).toEqual([['a', 'failed', false], ['f2f-b', 'pending', true]])
    expect(calls(ipc, 'db:transfers:update')).toEqual([['a', { status: 'failed' }]])
    expect(calls(ipc, 'delete-file')).toEqual([['/store/c']])
  })
})
