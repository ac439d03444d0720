import { beforeEach, describe, expect, it, vi } from 'vitest'
import { currentLanguage } from '../src/i18n/language.js'
import {
  bubbleImageSize,
  canCopy,
  countdownMap,
  filterDevices,
  folderPath,
  blockChanges,
  grownWindow,
  orderDevices,
  parsePinnedIds,
  previewLine,
  separatorBefore,
  shownBlocks,
  storedSidebarWidth,
} from '../src/views/chat/chatRules.js'
import { createChatSender } from '../src/views/chat/chatSending.js'
import { recordingIpc } from './recording.js'

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

// A chat store that keeps what it is told, in order.
function recordingChat() {
  const log = []
  const messages = []
  return {
    log,
    messages,
    addMessage: (m) => {
      log.push(['add', m.id])
      messages.push(m)
    },
    removeMessage: (id, deviceId, deleteFile) => log.push(['remove', id, deleteFile]),
    scheduleAutoDestruct: (m) => log.push(['burn', m.id]),
    updateMessageSendStatus: (id, deviceId, status, error) => log.push(['send', id, status, error]),
    updateMessageTransferStatus: (id, deviceId, status, progress, speed, bytes, error) => log.push(['transfer', id, status, error]),
  }
}
const toast = () => ({ warning: vi.fn(), info: vi.fn(), error: vi.fn(), success: vi.fn() })
const device = { id: 'dev-b', name: 'B', ip: '192.0.2.2', port: 38888, status: 'online' }
const mime = (name) => (name.endsWith('.png') ? 'image/png' : 'application/octet-stream')

describe('sending', () => {
  it('a text with burn after reading: the wire carries the lifetime, the own copy burns on the same clock', async () => {
    const ipc = recordingIpc({ 'send-chat-message': { success: true } })
    const chat = recordingChat()
    const sender = createChatSender({ ipc, chat, mimeTypeForName: mime, now: () => 1000 })
    const message = await sender.sendText(device, 'hi', true, 30)
    expect(message).toMatchObject({ autoDestruct: true, autoDestructSeconds: 30, autoDestructAt: 31000, sendStatus: 'sending' })
    expect(ipc.calls[0].args[0]).toEqual({
      targetIP: '192.0.2.2',
      targetPort: 38888,
      message: { id: message.id, type: 'text', content: 'hi', timestamp: 1000, autoDestruct: true, autoDestructSeconds: 30 },
    })
    expect(chat.log).toEqual([['add', message.id], ['burn', message.id], ['send', message.id, 'sent', undefined]])
  })

  const replies = [
    { name: 'refused as not bound', reply: { success: false, reason: 'AUTH_NOT_BOUND' }, status: 'failed', unbound: true },
    { name: 'a peer error code', reply: { success: false, reason: 'AUTH_REVOKED' }, status: 'failed', unbound: false },
    { name: 'unreachable', reply: { success: false, error: 'Connection refused' }, status: 'failed', unbound: false },
    { name: 'thrown', reply: new Error('ipc task join error: boom'), status: 'failed', unbound: false },
  ]
  for (const c of replies) {
    it(`a text ${c.name} ends failed with a text`, async () => {
      const ipc = recordingIpc({ 'send-chat-message': c.reply })
      const chat = recordingChat()
      const onUnbound = vi.fn()
      const sender = createChatSender({ ipc, chat, mimeTypeForName: mime, onUnbound })
      await sender.sendText(device, 'x')
      const last = chat.log.at(-1)
      expect(last[2]).toBe(c.status)
      expect(typeof last[3]).toBe('string')
      expect(last[3].length).toBeGreaterThan(0)
      expect(onUnbound).toHaveBeenCalledTimes(c.unbound ? 1 : 0)
    })
  }

  it('an offline device gets the warning and nothing is sent', async () => {
    const ipc = recordingIpc()
    const chat = recordingChat()
    const t = toast()
    const sender = createChatSender({ ipc, chat, mimeTypeForName: mime, toast: t })
    await sender.sendText({ ...device, status: 'offline' }, 'x')
    await sender.sendFiles({ ...device, status: 'offline' }, ['/a'])
    expect(ipc.calls).toEqual([])
    expect(chat.log).toEqual([])
    expect(t.warning.mock.calls.map((c) => c[0])).toEqual(['设备不在线，无法发送消息', '设备不在线，无法发送文件'])
  })

  it('a folder of three files sends three file messages in order, each after the previous', async () => {
    const order = []
    let running = 0
    const ipc = recordingIpc({
      'get-file-stat': (path) => (path === '/dir' ? { isDirectory: true } : { size: 5, isDirectory: false }),
      'list-directory-files': () => ['/dir/1.bin', '/dir/2.png', '/dir/3.bin'],
      'send-file': async (ip, port, path) => {
        running++
        expect(running).toBe(1)
        await new Promise((r) => setTimeout(r, 5))
        order.push(path)
        running--
        return { success: true }
      },
      'send-chat-message': { success: true },
    })
    const chat = recordingChat()
    const sender = createChatSender({ ipc, chat, mimeTypeForName: mime, toast: toast() })
    await sender.sendFiles(device, ['/dir'])
    expect(order).toEqual(['/dir/1.bin', '/dir/2.png', '/dir/3.bin'])
    expect(chat.messages.map((m) => [m.content, m.mimeType, m.transferId.startsWith('chat-transfer-')])).toEqual([
      ['1.bin', 'application/octet-stream', true],
      ['2.png', 'image/png', true],
      ['3.bin', 'application/octet-stream', true],
    ])
    const fileNotes = ipc.calls.filter((c) => c.channel === 'send-chat-message').map((c) => c.args[0].message)
    expect(fileNotes.map((m) => [m.type, m.content, m.fileSize])).toEqual([['file', '1.bin', 5], ['file', '2.png', 5], ['file', '3.bin', 5]])
  })

  it('an empty folder warns and sends nothing', async () => {
    const ipc = recordingIpc({ 'get-file-stat': { isDirectory: true }, 'list-directory-files': [] })
    const t = toast()
    const sender = createChatSender({ ipc, chat: recordingChat(), mimeTypeForName: mime, toast: t })
    await sender.sendFiles(device, ['/empty'])
    expect(t.warning).toHaveBeenCalledWith('文件夹为空')
    expect(ipc.channels()).toEqual(['get-file-stat', 'list-directory-files'])
  })

  it('resending a failed file makes a new message with the same transfer id, keeping the file', async () => {
    const ipc = recordingIpc({ 'get-file-stat': { size: 9 }, 'send-file': { success: true }, 'send-chat-message': { success: true } })
    const chat = recordingChat()
    const sender = createChatSender({ ipc, chat, mimeTypeForName: mime })
    const failed = { id: 'msg-file-1-aaaaaa', type: 'file', content: 'a.bin', filePath: '/f/a.bin', transferId: 'chat-transfer-1-bbbbbb', deviceId: 'dev-b', direction: 'send', transferStatus: 'failed' }
    const again = await sender.resend(device, failed)
    expect(chat.log[0]).toEqual(['remove', failed.id, false])
    expect(again.id).not.toBe(failed.id)
    expect(again.transferId).toBe(failed.transferId)
    expect(ipc.calls.find((c) => c.channel === 'send-file').args).toEqual(['192.0.2.2', 38888, '/f/a.bin', failed.transferId])
  })

  it('a file refused as not bound ends failed and asks about unbinding', async () => {
    const ipc = recordingIpc({ 'get-file-stat': null, 'send-file': { success: false, error: 'AUTH_NOT_BOUND' } })
    const chat = recordingChat()
    const onUnbound = vi.fn()
    const sender = createChatSender({ ipc, chat, mimeTypeForName: mime, onUnbound })
    const m = await sender.sendOneFile({ ...device, port: undefined }, '/x/y.bin')
    expect(ipc.calls.find((c) => c.channel === 'send-file').args[1]).toBe(38888)
    expect(chat.log.at(-1)[2]).toBe('failed')
    expect(onUnbound).toHaveBeenCalledWith(expect.objectContaining({ id: 'dev-b' }))
    expect(m.fileSize).toBe(0)
  })
})

describe('chat page rules', () => {
  const min = 60 * 1000
  it('puts a separator before the first message and after gaps over 30 minutes only', () => {
    const shown = [{ timestamp: 0 }, { timestamp: 29 * min }, { timestamp: 29 * min + 31 * min }, { timestamp: 60 * min + 30 * min }]
    expect(separatorBefore(shown)).toEqual([true, false, true, false])
  })

  // Blocks counted from the conversation's start keep their messages when older pages are added
  // above: a block cut from the newest end would change all of them and draw every row again.
  it('cuts the shown messages into blocks of 30 from the first message of the conversation', () => {
    const cases = [
      { total: 0, count: 30, blocks: [] },
      { total: 10, count: 30, blocks: [[0, 10]] },
      { total: 100, count: 30, blocks: [[70, 90], [90, 100]] },
      { total: 100, count: 60, blocks: [[40, 60], [60, 90], [90, 100]] },
      { total: 100, count: 100, blocks: [[0, 30], [30, 60], [60, 90], [90, 100]] },
      { total: 60, count: 90, blocks: [[0, 30], [30, 60]] },
    ]
    for (const c of cases) {
      expect(shownBlocks(c.total, c.count).map((b) => [b.from, b.to]), JSON.stringify(c)).toEqual(c.blocks)
    }
  })

  it('keeps rows only in the blocks around the viewport, with a margin that does not flap', () => {
    // viewport 600 px: near within 1200 px of it, far beyond 2400 px
    const block = (key, top, far = false) => ({ key, top, height: 1000, far })
    const cases = [
      { what: 'in view', blocks: [block('a', 5000)], scrollTop: 5200, toFar: [], toNear: [] },
      { what: 'far above', blocks: [block('a', 0)], scrollTop: 3500, toFar: [{ key: 'a', height: 1000 }], toNear: [] },
      { what: 'far below', blocks: [block('a', 8100)], scrollTop: 5000, toFar: [{ key: 'a', height: 1000 }], toNear: [] },
      { what: 'between the margins, kept', blocks: [block('a', 0), block('b', 7500, true)], scrollTop: 3000, toFar: [], toNear: [] },
      { what: 'back within the near margin', blocks: [block('a', 0, true), block('b', 3700, true)], scrollTop: 2000, toFar: [], toNear: ['a', 'b'] },
      { what: 'never measured stays', blocks: [{ key: 'a', top: 0, height: 0, far: false }], scrollTop: 9000, toFar: [], toNear: [] },
    ]
    for (const c of cases) {
      expect(blockChanges(c.blocks, c.scrollTop, 600), c.what).toEqual({ toFar: c.toFar, toNear: c.toNear })
    }
  })

  it('orders pinned, then last message, then pairing time, then name', () => {
    const devices = [
      { id: 'a', name: 'Alpha', boundAt: 10 },
      { id: 'b', name: 'Beta', boundAt: 30 },
      { id: 'c', name: 'Gamma', boundAt: 20 },
      { id: 'd', name: 'Delta', boundAt: 20 },
      { id: 'e', name: 'Eps', boundAt: 5 },
    ]
    const last = { a: 500, e: 900 }
    const order = orderDevices(devices, new Set(['c']), (id) => last[id]).map((d) => d.id)
    expect(order).toEqual(['c', 'e', 'a', 'b', 'd'])
    expect(filterDevices(devices, ' ALP').map((d) => d.id)).toEqual(['a'])
  })

  const previews = [
    [undefined, '暂无消息'],
    [{ type: 'text', content: '0123456789012345678901' }, '01234567890123456789...'],
    [{ type: 'text', content: 'short' }, 'short'],
    [{ type: 'file', content: 'p.jpg' }, '[图片]'],
    [{ type: 'file', content: 'v.mov', mimeType: 'video/quicktime' }, '[视频]'],
    [{ type: 'file', content: 'doc.pdf' }, '[文件] doc.pdf'],
  ]
  for (const [m, text] of previews) {
    it(`preview ${JSON.stringify(m)}`, () => {
      const line = previewLine(m)
      expect(line.text + (line.suffix || '')).toBe(text)
    })
  }

  it('grows the shown window by 30 up to the total', () => {
    const steps = []
    for (let n = 30; steps.length < 4; n = grownWindow(n, 100)) steps.push(n)
    expect(steps).toEqual([30, 60, 90, 100])
  })

  const sizes = [
    [[560, 300], { width: 280, height: 150 }],
    [[100, 600], { width: 50, height: 300 }],
    [[200, 100], { width: 200, height: 100 }],
    [[0, 100], null],
  ]
  for (const [[w, h], size] of sizes) it(`bubble ${w}x${h}`, () => expect(bubbleImageSize(w, h)).toEqual(size))

  it('counts down whole seconds left, keeping only those above zero', () => {
    const messages = [
      { id: 'a', autoDestruct: true, autoDestructAt: 10500 },
      { id: 'b', autoDestruct: true, autoDestructAt: 10000 },
      { id: 'c', autoDestruct: false, autoDestructAt: 20000 },
      { id: 'd', autoDestruct: true, autoDestructAt: 19001 },
    ]
    expect(countdownMap(messages, 10000)).toEqual({ a: 1, d: 10 })
  })

  it('reads stored values defensively', () => {
    expect([...parsePinnedIds('["a",1,"b"]')]).toEqual(['a', 'b'])
    expect(parsePinnedIds('{oops')).toBeNull()
    expect([storedSidebarWidth('320'), storedSidebarWidth('199'), storedSidebarWidth('451'), storedSidebarWidth(null)]).toEqual([320, 280, 280, 280])
    expect(folderPath('file:///home/u/a%20b.txt')).toBe('/home/u/a b.txt')
    expect(folderPath('/home/u/100%.txt')).toBe('/home/u/100%.txt')
  })

  const copies = [
    [{ type: 'text' }, {}, true],
    [{ type: 'file', filePath: '/a', transferStatus: 'completed' }, {}, true],
    [{ type: 'file', filePath: '/a' }, {}, true],
    [{ type: 'file', filePath: '/a', transferStatus: 'uploading' }, {}, false],
    [{ type: 'file', transferStatus: 'completed' }, {}, false],
    [{ type: 'file', filePath: '/a', transferStatus: 'completed' }, { missing: true }, false],
    [{ type: 'file', filePath: '/a.png', content: 'a.png', transferStatus: 'completed' }, { imageFailed: true }, false],
  ]
  for (const [m, marks, ok] of copies) it(`copy ${JSON.stringify([m, marks])}`, () => expect(canCopy(m, marks)).toBe(ok))
})
