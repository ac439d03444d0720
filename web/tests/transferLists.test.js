// Long lists of files: what the history limit may delete, one announcement per burst of received
// files, files waiting their turn, the room the cards have, and the cost of a progress event.
import { describe, expect, it, vi } from 'vitest'
import { WRITE_GAP_MS, createTransferStore } from '../src/stores/transferStore.js'
import { createTransferService } from '../src/stores/transfers/transferService.js'
import { LIST_GAP_MS, RECENT_FILE_MS } from '../src/stores/transfers/historyLimit.js'
import { CARD_TIMINGS, cardBand, createCardBoard, roomFor } from '../src/components/transfers/cardBoard.js'
import { BURST_QUIET_MS, createBurstAnnouncer } from '../src/components/transfers/burstAnnouncer.js'
import { callsOf, recordingIpc, storedTransfers } from './recording.js'
import { useStorePage } from './storePage.js'

const NOW = new Date('2026-12-16T10:00:00Z').getTime()
const HOUR = 60 * 60 * 1000
const settings = (record) => localStorage.setItem('app-settings', JSON.stringify(record))
const calls = callsOf
const PAD = { id: 'pad', name: 'Pad', type: 'computer', ip: '192.0.2.7', port: 38888, status: 'online' }
const devices = () => ({
  getDeviceById: (id) => (id === 'pad' ? PAD : undefined),
  getDisplayNameById: (id, fb = '') => (id === 'pad' ? 'Pad' : fb),
  boundDevices: [PAD],
})

function setup({ answers = {}, records = [], focus = true } = {}) {
  const ipc = recordingIpc({ 'db:kv:get': '1', 'db:transfers:getAll': records, ...answers })
  const store = createTransferStore({ ipc, storage: localStorage })
  const service = createTransferService({ ipc, store, devices, hasFocus: () => focus }).start()
  return { ipc, store, service }
}

const received = (id, extra = {}) => ({
  id, name: `${id}.jpg`, type: 'file', direction: 'receive', status: 'completed', deviceId: 'pad', filePath: `/store/pad/${id}.jpg`, ...extra,
})

useStorePage(NOW)

describe('the history limit keeps what arrived lately and what is still arriving', () => {
  // One stored record beyond a limit of 1; then a newer record comes. The old record always
  // leaves the history; its file goes only when it is a received file older than a day whose
  // sender is not still sending.
  const cases = [
    { note: 'a received file two days old, its sender idle', old: received('old', { timestamp: NOW - 48 * HOUR }), deleted: true },
    { note: 'a received file 23 hours old', old: received('old', { timestamp: NOW - 23 * HOUR }), deleted: false },
    { note: 'a received file just over a day old', old: received('old', { timestamp: NOW - RECENT_FILE_MS - 1 }), deleted: true },
    { note: 'a received file two days old whose sender is sending a file now', old: received('old', { timestamp: NOW - 48 * HOUR }), moving: true, deleted: false },
    { note: 'a received file two days old whose sender sent one a moment ago', old: received('old', { timestamp: NOW - 48 * HOUR }), recentFromSender: true, deleted: false },
    { note: 'a sent file two days old', old: received('old', { timestamp: NOW - 48 * HOUR, direction: 'send' }), deleted: false },
    { note: 'a received file with an unreadable time', old: received('old', { timestamp: 'not a time' }), deleted: false },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      settings({ historyLimit: 1 })
      const { ipc, store } = setup({ records: [c.old] })
      await store.loadFromDatabase()
      if (c.moving) store.addTransfer(received('moving', { status: 'downloading', timestamp: new Date(NOW) }))
      if (c.recentFromSender) store.addTransfer(received('recent', { timestamp: new Date(NOW - LIST_GAP_MS / 2) }))
      store.addTransfer(received('other', { deviceId: 'phone', timestamp: new Date(NOW) }))
      await vi.advanceTimersByTimeAsync(5 * WRITE_GAP_MS)
      expect(store.transfers.some((t) => t.id === 'old')).toBe(false)
      expect(calls(ipc, 'db:transfers:delete')).toContainEqual(['old'])
      expect(calls(ipc, 'delete-file')).toEqual(c.deleted ? [[c.old.filePath]] : [])
    })
  }

  it('a folder of 300 files arriving under a limit of 100 deletes none of them', async () => {
    settings({ historyLimit: 100 })
    const { ipc, store } = setup()
    await store.loadFromDatabase()
    const emit = (p) => ipc.emit('transfer-progress', p)
    for (let i = 0; i < 300; i += 1) {
      const id = `in-${i}`
      emit({ id, fileName: `${id}.txt`, progress: 50, speed: 1, transferred: 5, total: 10, status: 'transferring', sourceDeviceId: 'pad' })
      emit({ id, fileName: `${id}.txt`, progress: 100, speed: 0, transferred: 10, total: 10, status: 'completed', sourceDeviceId: 'pad', filePath: `/store/pad/${id}.txt` })
    }
    await vi.advanceTimersByTimeAsync(5 * WRITE_GAP_MS)
    expect(store.transfers).toHaveLength(100)
    expect(store.transfers[0].id).toBe('in-299')
    // The database holds what the list holds, each record as it ended; the records that left
    // before they were written never reach it.
    const stored = storedTransfers(ipc)
    expect([...stored.keys()].sort()).toEqual(store.transfers.map((t) => t.id).sort())
    expect([...stored.values()].every((r) => r.status === 'completed' && r.filePath === `/store/pad/${r.id}.txt`)).toBe(true)
    expect(calls(ipc, 'db:transfers:add').length).toBeLessThan(300)
    expect(calls(ipc, 'delete-file')).toEqual([])
  })

  it('a file that is still moving keeps its record past the limit until it ends', async () => {
    settings({ historyLimit: 2 })
    const { store } = setup()
    store.addTransfer(received('slow', { status: 'downloading' }))
    store.addTransfer(received('b'))
    store.addTransfer(received('c'))
    expect(store.transfers.map((t) => t.id)).toEqual(['c', 'b', 'slow'])
    store.updateTransfer('slow', { status: 'completed' })
    store.addTransfer(received('d'))
    expect(store.transfers.map((t) => t.id)).toEqual(['d', 'c'])
  })
})

describe('received files are announced once per burst', () => {
  // Arrivals as [ms after the previous one, id, name]; focus and the clipboard setting.
  const cases = [
    { note: 'one file', arrivals: [[0, 'a', 'a.jpg']], banners: [['接收到新文件', 'a.jpg', 1]], chimes: 1 },
    { note: 'three files close together', arrivals: [[0, 'a', 'a.jpg'], [100, 'b', 'b.jpg'], [900, 'c', 'c.jpg']], banners: [['接收到新文件', 'a.jpg 等 3 个文件', 1]], chimes: 1 },
    { note: 'the same file reported twice', arrivals: [[0, 'a', 'a.jpg'], [10, 'a', 'a.jpg']], banners: [['接收到新文件', 'a.jpg', 1]], chimes: 1 },
    { note: 'two bursts apart', arrivals: [[0, 'a', 'a.jpg'], [100, 'b', 'b.jpg'], [5000, 'c', 'c.jpg']], banners: [['接收到新文件', 'a.jpg 等 2 个文件', 1], ['接收到新文件', 'c.jpg', 2]], chimes: 2 },
    { note: 'with the focus', focus: true, arrivals: [[0, 'a', 'a.jpg'], [10, 'b', 'b.jpg']], banners: [], chimes: 0 },
    { note: 'written to the clipboard', record: { autoWriteReceivedToClipboard: true }, arrivals: [[0, 'a', 'a.jpg'], [10, 'b', 'b.jpg']], banners: [], chimes: 1 },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      settings(c.record || {})
      const ipc = recordingIpc()
      const announcer = createBurstAnnouncer({ ipc, hasFocus: () => !!c.focus, autoWrite: () => !!(c.record && c.record.autoWriteReceivedToClipboard) })
      for (const [gap, id, name] of c.arrivals) {
        await vi.advanceTimersByTimeAsync(gap)
        announcer.received(id, name)
      }
      await vi.advanceTimersByTimeAsync(BURST_QUIET_MS)
      expect(calls(ipc, 'show-notification')).toEqual(c.banners)
      expect(calls(ipc, 'play-notification-sound')).toHaveLength(c.chimes)
    })
  }

  it('a burst of 200 received files through the cards: one chime, one banner, a history record each at its own time', async () => {
    const { ipc, store } = setup({ focus: false })
    await store.loadFromDatabase()
    const board = createCardBoard({ ipc, store, devices, hasFocus: () => false, room: () => 3 })
    ipc.on('transfer-progress', (_e, p) => board.onProgress(p))
    for (let i = 0; i < 200; i += 1) {
      const id = `in-${i}`
      const base = { id, fileName: `${id}.txt`, speed: 0, total: 10, sourceDeviceId: 'pad', timestamp: NOW - 60_000 + i }
      ipc.emit('transfer-progress', { ...base, progress: 50, transferred: 5, status: 'transferring' })
      board.syncActive()
      ipc.emit('transfer-progress', { ...base, progress: 100, transferred: 10, status: 'completed', filePath: `/store/pad/${id}.txt` })
      board.syncActive()
      await vi.advanceTimersByTimeAsync(5)
    }
    await vi.advanceTimersByTimeAsync(BURST_QUIET_MS + 3000)
    expect(calls(ipc, 'play-notification-sound')).toHaveLength(1)
    expect(calls(ipc, 'show-notification')).toEqual([['接收到新文件', 'in-0.txt 等 200 个文件', 1]])
    expect(store.transfers).toHaveLength(200)
    expect(store.getTransferById('in-7').timestamp.getTime()).toBe(NOW - 60_000 + 7)
    expect(board.cards.length).toBeLessThanOrEqual(3)
  })
})

describe('a list of files being sent', () => {
  it('waiting files are pending with no card; each becomes active with its first progress event', async () => {
    const { ipc, store, service } = setup({ answers: { 'send-files': () => new Promise(() => {}) } })
    const board = createCardBoard({ ipc, store, devices, room: () => 3 })
    const paths = Array.from({ length: 1000 }, (_, i) => `/home/me/photos/p${i}.jpg`)
    service.sendFilesByPath(paths, 'pad')
    await vi.advanceTimersByTimeAsync(0)
    const ids = calls(ipc, 'send-files')[0][3]
    board.syncActive()
    expect(store.transfers).toHaveLength(1000)
    expect(store.transfers.every((t) => t.status === 'pending')).toBe(true)
    expect(store.activeTransfers).toHaveLength(0)
    expect(board.cards).toHaveLength(0)
    ipc.emit('transfer-progress', { id: ids[0], fileName: 'p0.jpg', progress: 10, speed: 5, transferred: 1, total: 10, status: 'transferring' })
    board.syncActive()
    expect(store.getTransferById(ids[0]).status).toBe('uploading')
    expect(board.cards.map((c) => c.transferId)).toEqual([ids[0]])
  })

  it('the database gets each record once as it ended, a few batches a second apart', async () => {
    const { ipc, store, service } = setup({ answers: { 'send-files': () => new Promise(() => {}) } })
    const paths = Array.from({ length: 1200 }, (_, i) => `/home/me/docs/d${i}.txt`)
    service.sendFilesByPath(paths, 'pad')
    await vi.advanceTimersByTimeAsync(0)
    const ids = calls(ipc, 'send-files')[0][3]
    // The first add goes at once; the other files end while their adds wait for the next call.
    expect(calls(ipc, 'db:transfers:add')).toHaveLength(1)
    for (const id of ids.slice(0, 800)) {
      ipc.emit('transfer-progress', { id, progress: 50, speed: 1, transferred: 5, total: 10, status: 'transferring' })
      ipc.emit('transfer-progress', { id, progress: 100, speed: 0, transferred: 10, total: 10, status: 'completed' })
    }
    expect(ipc.calls.filter((c) => c.channel.startsWith('db:transfers:'))).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(WRITE_GAP_MS / 2)
    expect(ipc.calls.filter((c) => c.channel.startsWith('db:transfers:'))).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(10 * WRITE_GAP_MS)
    const batches = ipc.calls.filter((c) => c.channel === 'db:transfers:writeBatch')
    expect(batches).toHaveLength(3)
    expect(batches.every((c) => c.args[0].length <= 500)).toBe(true)
    const stored = storedTransfers(ipc)
    expect(stored.size).toBe(1200)
    expect(ids.slice(0, 800).every((id) => stored.get(id).status === 'completed' && stored.get(id).size === 10)).toBe(true)
    expect(ids.slice(800).every((id) => stored.get(id).status === 'pending')).toBe(true)
    // Only the file whose add had already gone out needs a patch of its own.
    expect(calls(ipc, 'db:transfers:update')).toEqual([[ids[0], expect.objectContaining({ status: 'completed' })]])
    expect(store.transfers).toHaveLength(1200)
  })

  it('a progress event leaves the active list as it was: nothing walks the list per event', () => {
    const { ipc, store } = setup()
    store.addTransfer({ id: 'out-1', name: 'a', type: 'file', direction: 'send', status: 'uploading', timestamp: new Date() })
    for (let i = 0; i < 50; i += 1) store.addTransfer(received(`r${i}`))
    const active = store.activeTransfers
    const revision = store.revision.value
    for (let i = 0; i < 100; i += 1) ipc.emit('transfer-progress', { id: 'out-1', progress: i, speed: 1, transferred: i, total: 100, status: 'transferring' })
    expect(store.activeTransfers).toBe(active)
    expect(store.revision.value).toBe(revision)
    expect(store.getTransferById('out-1').progress).toBe(99)
  })
})

describe('the room the cards have', () => {
  it('a list of 500 short files, one after another for 5 s: the cards change at the pace, not per file', async () => {
    const { ipc, store } = setup()
    const board = createCardBoard({ ipc, store, devices, room: () => 3 })
    const created = new Set()
    for (let i = 0; i < 500; i += 1) {
      store.addTransfer({ id: `f${i}`, name: `f${i}`, type: 'file', direction: 'send', status: 'uploading', deviceId: 'pad', timestamp: new Date() })
      board.syncActive()
      for (const c of board.cards) created.add(c.transferId)
      await vi.advanceTimersByTimeAsync(5)
      store.updateTransfer(`f${i}`, { status: 'completed' })
      board.syncActive()
      await vi.advanceTimersByTimeAsync(5)
    }
    expect(created.size).toBeLessThanOrEqual(3 + Math.ceil(5000 / CARD_TIMINGS.paceMs) + 1)
    expect(board.cards.filter((c) => !c.leaving).length).toBeLessThanOrEqual(3)
  })


  it('the lower half of the window, at least one card', () => {
    expect([roomFor(800, 84), roomFor(1200, 84), roomFor(300, 84), roomFor(0)]).toEqual([4, 6, 1, 1])
  })

  describe('the cards stand clear of the page\'s controls in their column (x 84..320)', () => {
    // A window 670 px high (600 for the small one); the dashboard's bottom bar spans x 164..804
    // and stands 20 px above the bottom; a device card of the radar at its 9 o'clock place.
    const bar = (h) => ({ top: h - 78, bottom: h - 20, left: 164, right: 804 })
    const device = { top: 420, bottom: 480, left: 269, right: 329 }
    const cases = [
      { note: 'nothing in the column: from 24 px up, the lower half', height: 670, obstacles: [], band: { base: 24, room: 3 } },
      { note: 'the bottom bar: the cards start 12 px above it', height: 670, obstacles: [bar(670)], band: { base: 90, room: 2 } },
      { note: 'the bottom bar in a small window', height: 600, obstacles: [bar(600)], band: { base: 90, room: 2 } },
      { note: 'a bar that does not reach the column changes nothing', height: 670, obstacles: [{ ...bar(670), left: 330 }], band: { base: 24, room: 3 } },
      { note: 'the bar and a device card above it: one card between them', height: 670, obstacles: [device, bar(670)], band: { base: 90, room: 1 } },
      { note: 'controls above the lower half do not count', height: 670, obstacles: [{ top: 40, bottom: 300, left: 0, right: 900 }], band: { base: 24, room: 3 } },
      { note: 'a control over the whole lower half: no card until room frees', height: 670, obstacles: [{ top: 300, bottom: 660, left: 90, right: 200 }], band: { base: 24, room: 0 } },
      { note: 'no stretch at the bottom, one higher up', height: 670, obstacles: [{ top: 560, bottom: 650, left: 90, right: 200 }], band: { base: 122, room: 2 } },
    ]
    for (const c of cases) {
      it(c.note, () => {
        expect(cardBand(c.height, c.obstacles, 84)).toEqual(c.band)
      })
    }
  })

  it('room that shrinks sends the newest cards away, a moving one back to wait; they return as room frees', () => {
    const { ipc, store } = setup()
    let room = 3
    const board = createCardBoard({ ipc, store, devices, room: () => room })
    for (const id of ['a', 'b', 'c']) store.addTransfer(received(id, { status: 'downloading' }))
    board.syncActive()
    store.updateTransfer('c', { status: 'completed' })
    board.syncActive()
    room = 1
    board.roomChanged()
    expect(board.cards.filter((c) => !c.leaving).map((c) => c.transferId)).toEqual(['a'])
    vi.advanceTimersByTime(CARD_TIMINGS.removeMs)
    expect(board.cards.map((c) => c.transferId)).toEqual(['a'])
    expect(board.waitingCount()).toBe(1)
    room = 3
    board.roomChanged()
    expect(board.cards.map((c) => [c.transferId, c.status])).toEqual([['a', 'active'], ['b', 'active']])
    room = 0
    board.roomChanged()
    vi.advanceTimersByTime(CARD_TIMINGS.removeMs)
    expect(board.cards).toHaveLength(0)
    store.updateTransfer('a', { status: 'completed' })
    board.syncActive()
    expect(board.waitingCount()).toBe(1)
  })

  it('five receiving files with room for two: two cards, a finished card makes way, waiting ones follow', () => {
    const { ipc, store } = setup()
    const board = createCardBoard({ ipc, store, devices, room: () => 2 })
    for (const id of ['a', 'b', 'c', 'd', 'e']) store.addTransfer(received(id, { status: 'downloading' }))
    board.syncActive()
    expect(board.cards.map((c) => c.transferId)).toEqual(['a', 'b'])
    expect(board.waitingCount()).toBe(3)
    store.updateTransfer('a', { status: 'completed' })
    board.syncActive()
    vi.advanceTimersByTime(3000 + 200)
    expect(board.cards.map((c) => c.transferId)).toEqual(['b', 'c'])
    store.updateTransfer('d', { status: 'failed' })
    store.updateTransfer('b', { status: 'completed' })
    board.syncActive()
    vi.advanceTimersByTime(3000 + 200)
    expect(board.cards.map((c) => c.transferId)).toEqual(['c', 'e'])
    expect(board.waitingCount()).toBe(0)
  })
})

describe('the edges of one transfer on the cards', () => {
  // A failed event on an active card: whether bytes had moved with that peer, the direction and
  // the error -> the card's text and whether the firewall help is asked.
  const cases = [
    { note: 'refused before anything moved', direction: 'send', moved: false, error: 'connect ECONNREFUSED', text: '无法连接到对方设备（对方可能已离线或退出）', firewall: true },
    { note: 'refused after bytes moved: the peer went away', direction: 'send', moved: true, error: 'connect ECONNREFUSED', text: '无法连接到对方设备（对方可能已离线或退出）', firewall: false },
    { note: 'a full disk here ends a receive', direction: 'receive', moved: true, error: 'IO_DISK_FULL', text: '磁盘空间不足', firewall: false },
    { note: 'a full disk there ends a send', direction: 'send', moved: true, error: 'IO_DISK_FULL', text: '对方磁盘空间不足', firewall: false },
  ]
  for (const c of cases) {
    it(c.note, () => {
      const { ipc, store } = setup()
      const network = []
      const board = createCardBoard({
        ipc, store, devices, room: () => 3,
        isNetworkFailure: (text) => text.includes('ECONNREFUSED'),
        onNetworkFailure: (text, action) => network.push([text, action]),
      })
      const status = c.direction === 'send' ? 'uploading' : 'downloading'
      store.addTransfer({ id: 'x', name: 'x.bin', type: 'file', direction: c.direction, status, deviceId: 'pad', timestamp: new Date() })
      board.syncActive()
      board.onProgress({ id: 'x', progress: c.moved ? 40 : 0, transferred: c.moved ? 4000 : 0, total: 10000, status: 'transferring' })
      board.onProgress({ id: 'x', progress: 40, transferred: 4000, total: 10000, status: 'failed', error: c.error })
      expect(board.cards[0]).toMatchObject({ status: 'failed', error: c.text })
      expect(network.length > 0).toBe(c.firewall)
    })
  }

  it('a receive that fails before any progress: a failed record with its name and size, and its card ended', () => {
    const { ipc, store } = setup()
    const board = createCardBoard({ ipc, store, devices, room: () => 3 })
    ipc.on('transfer-progress', (_e, p) => board.onProgress(p))
    ipc.emit('transfer-progress', { id: 'in', fileName: 'big.iso', progress: 97, speed: 0, transferred: 97, total: 100, status: 'failed', error: 'IO_DISK_FULL', sourceDeviceId: 'pad' })
    board.syncActive()
    expect(store.getTransferById('in')).toMatchObject({ name: 'big.iso', size: 100, status: 'failed', error: '磁盘空间不足', direction: 'receive' })
    expect(board.cards.map((c) => [c.transferId, c.status, c.error])).toEqual([['in', 'failed', '磁盘空间不足']])
    vi.advanceTimersByTime(2000 + 200)
    expect(board.cards).toHaveLength(0)
  })

  it('a receive that fails keeps its name and size in the store', () => {
    const { ipc, store } = setup()
    ipc.emit('transfer-progress', { id: 'in', fileName: 'big.iso', progress: 10, speed: 1, transferred: 10, total: 100, status: 'transferring', sourceDeviceId: 'pad' })
    ipc.emit('transfer-progress', { id: 'in', fileName: 'big.iso', progress: 10, speed: 0, transferred: 10, total: 100, status: 'failed', error: 'IO_DISK_FULL', sourceDeviceId: 'pad' })
    expect(store.getTransferById('in')).toMatchObject({ name: 'big.iso', size: 100, status: 'failed', error: '磁盘空间不足' })
  })
})
