import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createClipboardSync } from '../src/services/clipboardSync.js'
import { clipboardFileId, clipboardTextId } from '../src/services/clipboardSyncIds.js'
import { usePasteConfirm } from '../src/components/clipboard/usePasteConfirm.js'
import { pasteIconSource, pasteSingleName, pasteSubtitle } from '../src/components/clipboard/pasteConfirm.js'
import { flush } from './recording.js'

const SYNC = { clipboardSync: true, clipboardFileSync: true }
const setSwitches = (record) => localStorage.setItem('app-settings', JSON.stringify(record))

beforeEach(() => {
  setSwitches(SYNC)
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.useRealTimers())

describe('clipboard-sync ids', () => {
  it('stay distinct within one millisecond and keep the "clipboard-" + milliseconds form', () => {
    const ms = 1_900_000_000_000
    const texts = [clipboardTextId(ms), clipboardTextId(ms), clipboardTextId(ms)]
    const files = [clipboardFileId(ms), clipboardFileId(ms)]
    expect(new Set([...texts, ...files]).size).toBe(5)
    for (const id of texts) expect(id).toMatch(/^clipboard-\d{13}$/)
    for (const id of files) expect(id).toMatch(/^clipboard-\d{13}-[0-9a-z]{6}$/)
    // The milliseconds stay those of the send, give or take the ids taken in that moment.
    const taken = [...texts, ...files].map((id) => Number(id.split('-')[1]))
    for (const value of taken) expect(value - ms).toBeGreaterThanOrEqual(0)
    expect(Math.max(...taken) - ms).toBeLessThan(10)
  })

  it('follow the clock when it moves on', () => {
    const later = 2_000_000_000_000
    expect(clipboardTextId(later)).toBe(`clipboard-${later}`)
  })
})

function transferStub({ failText = [], failFiles = false, skip = false } = {}) {
  const calls = []
  return {
    calls,
    isSkipClipboardHistoryEnabled: () => skip,
    sendText: vi.fn(async (text, id, options) => {
      calls.push(['text', id, text, options])
      if (failText.includes(id)) throw new Error('发送失败')
    }),
    sendFilePathsToDevices: vi.fn(async (paths, ids, options) => {
      calls.push(['files', ids, paths, options])
      if (failFiles) throw new Error('boom')
    }),
  }
}

const A = { id: 'a', name: 'Phone', status: 'online' }
const B = { id: 'b', name: 'Pad', status: 'online' }
const C = { id: 'c', name: 'Old', status: 'offline' }

describe('broadcasting a clipboard change', () => {
  // Each case: the devices, the event, the transfer options, and the calls the service makes.
  const cases = [
    {
      name: 'a text goes to every online device with the clipboard options',
      devices: [A, B, C],
      event: { type: 'text', text: 'secret-123' },
      want: [
        ['text', 'a', 'secret-123', { isClipboardSync: true, noHistory: false }],
        ['text', 'b', 'secret-123', { isClipboardSync: true, noHistory: false }],
      ],
    },
    {
      name: 'skipping history marks every send',
      devices: [A],
      skip: true,
      event: { type: 'text', text: 'x' },
      want: [['text', 'a', 'x', { isClipboardSync: true, noHistory: true }]],
    },
    {
      name: 'files make one call for all online devices',
      devices: [A, C, B],
      event: { type: 'files', files: ['/tmp/1', '/tmp/2', '/tmp/3'] },
      want: [['files', ['a', 'b'], ['/tmp/1', '/tmp/2', '/tmp/3'], { isClipboardSync: true, noHistory: false }]],
    },
    { name: 'no online device drops the change', devices: [C], event: { type: 'text', text: 'x' }, want: [] },
    { name: 'a text after sync went off is not sent', devices: [A], switches: { clipboardSync: false, clipboardFileSync: true }, event: { type: 'text', text: 'x' }, want: [] },
    { name: 'files with file sync off are not sent', devices: [A], switches: { clipboardSync: true, clipboardFileSync: false }, event: { type: 'files', files: ['/tmp/1'] }, want: [] },
    { name: 'a text with file sync off is sent', devices: [A], switches: { clipboardSync: true, clipboardFileSync: false }, event: { type: 'text', text: 'x' }, want: [['text', 'a', 'x', { isClipboardSync: true, noHistory: false }]] },
    { name: 'files with sync off are not sent, whatever file sync says', devices: [A], switches: { clipboardSync: false, clipboardFileSync: true }, event: { type: 'files', files: ['/tmp/1'] }, want: [] },
    { name: 'no settings record sends nothing', devices: [A], switches: null, event: { type: 'text', text: 'x' }, want: [] },
    { name: 'an empty text is ignored', devices: [A], event: { type: 'text', text: '' }, want: [] },
    { name: 'an empty file list is ignored', devices: [A], event: { type: 'files', files: [] }, want: [] },
    { name: 'another kind is ignored', devices: [A], event: { type: 'image' }, want: [] },
    { name: 'no payload is ignored', devices: [A], event: null, want: [] },
  ]
  for (const c of cases) {
    it(c.name, async () => {
      if (c.switches === null) localStorage.clear()
      else if (c.switches) setSwitches(c.switches)
      const transfer = transferStub({ skip: c.skip })
      const sync = createClipboardSync({ ipc: {}, onlineDevices: () => c.devices, transfer })
      await sync.broadcast(c.event)
      expect(transfer.calls).toEqual(c.want)
    })
  }

  it('starts the text sends together and one failure does not stop the others', async () => {
    const started = []
    let release
    const gate = new Promise((r) => (release = r))
    const transfer = {
      isSkipClipboardHistoryEnabled: () => false,
      sendText: (text, id) => {
        started.push(id)
        return gate.then(() => {
          if (id === 'a') throw new Error('发送失败')
        })
      },
    }
    const sync = createClipboardSync({ ipc: {}, onlineDevices: () => [A, B], transfer })
    const done = sync.broadcast({ type: 'text', text: 'x' })
    await flush()
    expect(started).toEqual(['a', 'b'])
    release()
    await expect(done).resolves.toBeUndefined()
  })

  it('a failed file broadcast is logged, not thrown', async () => {
    const transfer = transferStub({ failFiles: true })
    const sync = createClipboardSync({ ipc: {}, onlineDevices: () => [A], transfer })
    await expect(sync.broadcast({ type: 'files', files: ['/tmp/1'] })).resolves.toBeUndefined()
    expect(console.error).toHaveBeenCalled()
  })

  it('logs the kind and length of a text, never the text', async () => {
    const secret = 'hunter2-password-that-must-not-be-logged'
    const transfer = transferStub({ failText: ['a'] })
    const sync = createClipboardSync({ ipc: {}, onlineDevices: () => [A, B], transfer })
    await sync.broadcast({ type: 'text', text: secret })
    const logged = [...console.log.mock.calls, ...console.error.mock.calls].flat().map((v) => String(v?.message ?? v))
    expect(logged.some((line) => line.includes(String(secret.length)))).toBe(true)
    for (const line of logged) expect(line).not.toContain('hunter2')
  })

  it('attaches its listener once and broadcasts what the watcher reports', async () => {
    const listeners = []
    const ipc = { on: (event, handler) => listeners.push([event, handler]) }
    const transfer = transferStub()
    const sync = createClipboardSync({ ipc, onlineDevices: () => [A], transfer })
    sync.setup()
    sync.setup()
    expect(listeners.map(([e]) => e)).toEqual(['clipboard-changed'])
    listeners[0][1]({}, { type: 'text', text: 'copied' })
    await flush()
    expect(transfer.calls).toEqual([['text', 'a', 'copied', { isClipboardSync: true, noHistory: false }]])
  })
})

describe('paste confirmation', () => {
  it('resolves true once on confirm and false when dismissed', async () => {
    const paste = usePasteConfirm()
    const first = paste.show({ type: 'text', text: 'x' })
    expect(paste.visible.value).toBe(true)
    paste.onOk()
    paste.onClose()
    await expect(first).resolves.toBe(true)
    const second = paste.show({ type: 'text', text: 'y' })
    paste.onClose()
    await expect(second).resolves.toBe(false)
    expect(paste.visible.value).toBe(false)
  })

  it('a new request settles the one still open as not confirmed', async () => {
    const paste = usePasteConfirm()
    const first = paste.show({ type: 'text', text: 'x' })
    const second = paste.show({ type: 'text', text: 'y' })
    await expect(first).resolves.toBe(false)
    paste.onOk()
    await expect(second).resolves.toBe(true)
  })

  const wording = [
    { data: { type: 'image', filePaths: ['/tmp/shot.png'] }, icon: { mimeType: 'image/png', fileName: '' }, name: 'shot.png', sub: { count: null, text: '确认发送此图片？' } },
    { data: { type: 'files', filePaths: ['/a/report.pdf'] }, icon: { mimeType: '', fileName: 'report.pdf' }, name: 'report.pdf', sub: { count: 1, text: '个文件' } },
    { data: { type: 'files', filePaths: ['/a/1.txt', '/a/2.txt'] }, icon: { mimeType: '', fileName: '1.txt' }, name: '', sub: { count: 2, text: '个文件' } },
    { data: { type: 'text', text: '你好 👋' }, icon: { mimeType: 'text/plain', fileName: '' }, name: '', sub: { count: 4, text: '个字符' } },
  ]
  for (const w of wording) {
    it(`${w.data.type} with ${w.data.filePaths?.length ?? 0} paths`, () => {
      expect(pasteIconSource(w.data)).toEqual(w.icon)
      expect(pasteSingleName(w.data)).toBe(w.name)
      expect(pasteSubtitle(w.data)).toEqual(w.sub)
    })
  }
})
