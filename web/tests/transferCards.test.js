import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import '../src/bridge/install.js'
import { createTransferStore } from '../src/stores/transferStore.js'
import { createCardBoard, roomFor, stackBottoms } from '../src/components/transfers/cardBoard.js'
import { BURST_QUIET_MS, createBurstAnnouncer } from '../src/components/transfers/burstAnnouncer.js'
import { createCardActions, installTransferCards } from '../src/components/transfers/installTransferCards.js'
import { playChime, CHIME_ELEMENT_ID } from '../src/services/chimePlayer.js'
import { resetShellSeams, shellSeams } from '../src/pages/main/shell/seams.js'
import { installMainStores } from '../src/pages/main/mainSeams.js'
import { callsOf, recordingIpc } from './recording.js'
import { useStorePage } from './storePage.js'

const NOW = new Date('2026-12-16T10:00:00Z').getTime()
const settings = (record) => localStorage.setItem('app-settings', JSON.stringify(record))
const calls = callsOf
const devices = () => ({ getDisplayNameById: (id, fb = '') => (id === 'pad' ? 'Pad' : fb) })

function setup({ focus = true } = {}) {
  const ipc = recordingIpc({ 'db:kv:get': '1', 'db:transfers:getAll': [] })
  const store = createTransferStore({ ipc, storage: localStorage })
  const state = { focus }
  const network = []
  const board = createCardBoard({
    ipc, store, devices, hasFocus: () => state.focus,
    isNetworkFailure: (text) => text.toLowerCase().includes('econnrefused'),
    onNetworkFailure: (text, action) => network.push([text, action]),
  })
  return { ipc, store, board, state, network }
}

const file = (id, direction = 'send', extra = {}) => ({
  id, name: `${id}.bin`, type: 'file', direction, status: direction === 'send' ? 'uploading' : 'downloading', progress: 0, speed: 0,
  deviceId: 'pad', deviceName: 'old name', filePath: `/p/${id}.bin`, mimeType: 'application/octet-stream', timestamp: new Date(), ...extra,
})

useStorePage(NOW)
afterEach(() => resetShellSeams())

describe('the cards follow the active transfers', () => {
  it('a card per active file, none for texts; each ends with its item and closes after its delay', () => {
    const { store, board } = setup()
    store.addTransfer(file('a'))
    board.syncActive()
    store.addTransfer(file('b', 'receive'))
    store.addTransfer({ ...file('t'), type: 'text' })
    board.syncActive()
    expect(board.cards.map((c) => [c.transferId, c.direction, c.deviceName])).toEqual([['a', 'send', 'Pad'], ['b', 'receive', 'Pad']])
    store.updateTransfer('a', { status: 'completed' })
    store.updateTransfer('b', { status: 'failed', error: '网络错误' })
    board.syncActive()
    expect(board.cards.map((c) => [c.status, c.progress, c.error])).toEqual([['done', 100, ''], ['failed', 0, '网络错误']])
    vi.advanceTimersByTime(2000 + 200)
    expect(board.cards.map((c) => c.transferId)).toEqual(['a'])
    vi.advanceTimersByTime(1000)
    expect(board.cards).toHaveLength(0)
  })

  // Final progress events for an active card.
  const events = [
    { event: { status: 'completed', progress: 100 }, want: { status: 'done', progress: 100 } },
    { event: { status: 'failed', error: 'connect ECONNREFUSED' }, want: { status: 'failed' }, network: true },
    { event: { status: 'failed', error: { code: 'TRANSFER_CHECKSUM_MISMATCH' } }, want: { status: 'failed' } },
    { event: { status: 'cancelled', cancelledByPeer: true }, want: { status: 'cancelled', cancelledByPeer: true } },
  ]
  for (const c of events) {
    it(`a "${c.event.status}" event ends the card${c.network ? ' and asks the firewall help' : ''}`, () => {
      const { store, board, network } = setup()
      store.addTransfer(file('a'))
      board.syncActive()
      board.onProgress({ id: 'a', progress: 30, speed: 99, status: 'transferring' })
      expect(board.cards[0]).toMatchObject({ progress: 30, speed: 99, status: 'active' })
      board.onProgress({ id: 'a', ...c.event })
      expect(board.cards[0]).toMatchObject({ ...c.want, speed: 0 })
      board.onProgress({ id: 'a', status: 'completed' })
      expect(board.cards[0].status).toBe(c.want.status)
      expect(network).toEqual(c.network ? [['connect ECONNREFUSED', '文件传输']] : [])
    })
  }

  it('a card hovered when it completes stays until the pointer leaves, then closes after 3 s', () => {
    const { store, board } = setup()
    store.addTransfer(file('a'))
    board.syncActive()
    board.pointerEnter('a')
    board.onProgress({ id: 'a', status: 'completed' })
    vi.advanceTimersByTime(10_000)
    expect(board.cards).toHaveLength(1)
    board.pointerLeave('a')
    vi.advanceTimersByTime(2_999)
    expect(board.cards[0].leaving).toBe(false)
    vi.advanceTimersByTime(1 + 200)
    expect(board.cards).toHaveLength(0)
  })

  it('a swiped card stays away for that transfer; a short swipe snaps back; the next transfer gets a card', () => {
    const { store, board } = setup()
    store.addTransfer(file('a'))
    board.syncActive()
    board.cards[0].dragX = -79
    board.swipeEnd('a', -79)
    expect(board.cards[0]).toMatchObject({ dragX: 0, leaving: false })
    board.swipeEnd('a', -80)
    vi.advanceTimersByTime(200)
    store.updateProgress('a', 50, 1)
    board.syncActive()
    expect(board.cards).toHaveLength(0)
    store.updateTransfer('a', { status: 'completed' })
    board.syncActive()
    expect(board.isDismissed('a')).toBe(false)
    store.addTransfer(file('a2'))
    board.syncActive()
    expect(board.cards.map((c) => c.transferId)).toEqual(['a2'])
  })

  // A received file completing: focus and the clipboard setting -> chime, banner.
  const background = [
    { note: 'in the background', focus: false, record: {}, chime: 1, banner: [['接收到新文件', 'b.bin', 1]], copied: false },
    { note: 'in the background, written to the clipboard', focus: false, record: { autoWriteReceivedToClipboard: true }, chime: 1, banner: [], copied: true },
    { note: 'with the focus', focus: true, record: {}, chime: 0, banner: [], copied: false },
    { note: 'in the background, sound off', focus: false, record: { notificationSound: false }, chime: 0, banner: [['接收到新文件', 'b.bin', 1]], copied: false },
  ]
  for (const c of background) {
    it(`a received file completing ${c.note}`, async () => {
      settings(c.record)
      const { ipc, store, board } = setup({ focus: c.focus })
      store.addTransfer(file('b', 'receive'))
      board.syncActive()
      board.onProgress({ id: 'b', status: 'completed' })
      await vi.advanceTimersByTimeAsync(BURST_QUIET_MS)
      expect(calls(ipc, 'play-notification-sound').length).toBe(c.chime)
      expect(calls(ipc, 'show-notification')).toEqual(c.banner)
      expect(board.cards[0].autoWriteToClipboard).toBe(c.copied)
    })
  }

  it('stacking: 24 px from the bottom, 12 px between cards', () => {
    expect(stackBottoms([60, 80, 70])).toEqual([24, 96, 188])
  })
})

describe('the cards on the page', () => {
  async function mounted({ focus = true } = {}) {
    const ipc = recordingIpc({ 'db:kv:get': '1', 'db:transfers:getAll': [] })
    const store = createTransferStore({ ipc, storage: localStorage })
    const navigate = vi.fn()
    const { board, dispose } = installTransferCards({ ipc, store, navigate, devices })
    await nextTick()
    return { ipc, store, navigate, board, dispose, focus }
  }
  const el = (id) => document.querySelector(`.velmaren-transfer-notify[data-transfer-id="${id}"]`)

  it('an active sent card: the pill turns into "取消传输" on hover, and a confirmed cancel invokes "cancel-transfer"', async () => {
    const { ipc, store, dispose } = await mounted()
    store.addTransfer(file('a', 'send', { progress: 42, speed: 2048 }))
    await vi.advanceTimersByTimeAsync(0)
    const card = el('a')
    expect(card.classList.contains('velmaren-notify-send')).toBe(true)
    expect(card.textContent).toContain('42%')
    expect(card.textContent).toContain('2.0 KB/s')
    expect(card.textContent).toContain('发送至 Pad')
    const pill = card.querySelector('.transfer-card__pill--button')
    pill.dispatchEvent(new MouseEvent('mouseenter'))
    await nextTick()
    expect(pill.textContent.trim()).toBe('取消传输')
    pill.click()
    await vi.advanceTimersByTimeAsync(0)
    const dialog = document.querySelector('.app-confirm')
    expect(dialog.textContent).toContain('确定要取消此次传输吗？')
    document.querySelector('.app-confirm__confirm').click()
    await vi.advanceTimersByTimeAsync(0)
    expect(calls(ipc, 'cancel-transfer')).toEqual([['a']])
    expect(store.getTransferById('a').status).toBe('uploading')
    vi.useRealTimers()
    await new Promise((resolve) => setTimeout(resolve, 400))
    expect(document.querySelector('.app-confirm')).toBeNull()
    dispose()
    expect(el('a')).toBeNull()
  })

  it('a received card done: "在传输历史中查看" opens the history with the id; "复制" copies the file', async () => {
    const { ipc, store, navigate, board } = await mounted()
    store.addTransfer(file('r', 'receive'))
    await vi.advanceTimersByTimeAsync(0)
    expect(el('r').classList.contains('velmaren-notify-receive')).toBe(true)
    store.updateTransfer('r', { status: 'completed' })
    await vi.advanceTimersByTimeAsync(0)
    expect(el('r').textContent).toContain('接收完成')
    el('r').querySelector('.transfer-card__link').click()
    expect(navigate).toHaveBeenCalledWith('/', { action: 'history', t: NOW, transferId: 'r' })
    expect(board.cards[0].leaving).toBe(true)
    const actions = createCardActions({ ipc, store, board, navigate })
    await actions.copy({ transferId: 'r' })
    expect(calls(ipc, 'copy-file-to-clipboard')).toEqual([['/p/r.bin']])
  })
})

describe('the chime and the seams', () => {
  it('plays one audio element from the start', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve())
    await playChime()
    await playChime()
    expect(document.querySelectorAll(`#${CHIME_ELEMENT_ID}`)).toHaveLength(1)
    expect(play).toHaveBeenCalledTimes(2)
  })
  it('the main stores fill the shell seams and keep them current', async () => {
    installMainStores()
    window.__triggerCompatEvent('chat-message-received', { id: 'm1', type: 'text', content: 'hi', sourceDeviceId: 'd1', sourceDeviceName: 'Pad', timestamp: NOW })
    window.__triggerCompatEvent('transfer-progress', { id: 'in-1', fileName: 'a', status: 'completed', total: 5, progress: 100, sourceDeviceId: 'd1', filePath: '/s/a' })
    expect([shellSeams.chatUnreadTotal, shellSeams.unreadCountOf('d1'), shellSeams.latestMessageTimeOf('d1')]).toEqual([1, 1, NOW])
    expect([shellSeams.newTransferCount, shellSeams.transfers.length]).toEqual([1, 1])
    shellSeams.markAllTransfersRead()
    expect(shellSeams.newTransferCount).toBe(0)
  })
})

describe('a transfer card\'s name tooltip', () => {
  it('opens 400 ms after the pointer enters, not before', async () => {
    vi.useRealTimers()
    const { mount, unmountAll } = await import('./mount.js')
    const TransferCard = (await import('../src/components/transfers/TransferCard.vue')).default
    mount(TransferCard, { card: { name: 'a.txt', filePath: '/out/a.txt', direction: 'send', status: 'active', progress: 10 } })
    await nextTick()
    const shown = () => [...document.querySelectorAll('.app-tooltip-popper')].some((p) => p.textContent.includes('在文件夹中打开') && p.style.display !== 'none')
    document.querySelector('.transfer-card__name').dispatchEvent(new MouseEvent('mouseenter', { bubbles: true }))
    await new Promise((resolve) => setTimeout(resolve, 300))
    expect(shown()).toBe(false)
    await new Promise((resolve) => setTimeout(resolve, 250))
    expect(shown()).toBe(true)
    unmountAll()
  })
})
