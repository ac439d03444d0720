import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { gridScrolls, hits, parseStoredPosition, positionToSave, widgetDeviceList, widgetRequestId, widgetSize } from '../src/components/floatWidget/widgetRules.js'
import { createWidgetController, POSITION_KEY } from '../src/pages/floatWidget/widgetController.js'
import { createFloatWidgetHost } from '../src/components/floatWidget/floatWidgetHost.js'
import { FLOAT_WIDGET_EVENTS as EVENTS } from '../src/protocol/floatWidgetEvents.js'
import { recordingIpc } from './recording.js'

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.useRealTimers())

describe('widget sizes', () => {
  const cases = [
    [0, 247],
    [1, 247],
    [2, 247],
    [3, 247],
    [4, 247],
    [5, 308],
    [6, 308],
    [7, 308],
  ]
  for (const [devices, height] of cases) {
    it(`${devices} devices: 320 × ${height} expanded, 80 × 80 collapsed`, () => {
      expect(widgetSize(true, devices)).toEqual({ width: 320, height })
      expect(widgetSize(false, devices)).toEqual({ width: 80, height: 80 })
      expect(gridScrolls(devices)).toBe(devices >= 6)
    })
  }
})

describe('stored position', () => {
  const cases = [
    ['{"x":812,"y":64.5}', { x: 812, y: 64.5 }],
    ['{"x":-20,"y":0}', { x: -20, y: 0 }],
    [null, null],
    ['', null],
    ['not json', null],
    ['[812,64]', null],
    ['{"x":"812","y":64}', null],
    ['{"x":812}', null],
    ['{"x":null,"y":1}', null],
    ['null', null],
    ['{"x":1e999,"y":1}', null],
  ]
  for (const [text, want] of cases) {
    it(`${JSON.stringify(text)}`, () => {
      localStorage.clear()
      if (text !== null) localStorage.setItem(POSITION_KEY, text)
      expect(parseStoredPosition(text)).toEqual(want)
      const c = createWidgetController({ ipc: recordingIpc(), emit: async () => {} })
      expect(c.storedPosition()).toEqual(want)
    })
  }

  it('saves the orb corner: an expanded window keeps its right edge', () => {
    expect(positionToSave({ x: 700, y: 50 }, 320)).toEqual({ x: 940, y: 50 })
    expect(positionToSave({ x: 700, y: 50 }, 80)).toEqual({ x: 700, y: 50 })
    expect(positionToSave({ x: NaN, y: 50 }, 80)).toBeNull()
    expect(positionToSave(null, 80)).toBeNull()
  })
})

describe('widget rules', () => {
  it('lists every device but this one, online first, with the default port', () => {
    const list = widgetDeviceList(
      [
        { id: 'self', ip: '10.0.0.1', status: 'online' },
        { id: 'a', name: 'A', ip: '10.0.0.2', status: 'offline', remark: '  ' },
        { id: 'b', name: 'B', ip: '10.0.0.3', status: 'online', port: 40000, remark: ' desk ' },
      ],
      '10.0.0.1',
    )
    expect(list.map((d) => d.id)).toEqual(['b', 'a'])
    expect(list[0]).toMatchObject({ port: 40000, remark: 'desk' })
    expect(list[1].port).toBe(38888)
    expect('remark' in list[1]).toBe(false)
  })

  it('request ids: "widget-" + ms + "-" + 6 base-36 characters', () => {
    expect(widgetRequestId(1234, () => 0.5)).toMatch(/^widget-1234-[0-9a-z]{6}$/)
  })

  it('a position hits raw or divided by the pixel ratio', () => {
    const rect = { left: 0, top: 0, right: 80, bottom: 80 }
    expect(hits(rect, { x: 40, y: 40 }, 1)).toBe(true)
    expect(hits(rect, { x: 150, y: 150 }, 2)).toBe(true)
    expect(hits(rect, { x: 150, y: 150 }, 1)).toBe(false)
  })
})

const ONLINE = { id: 'a', name: 'A', ip: '10.0.0.2', status: 'online' }
const ONLINE2 = { id: 'b', name: 'B', ip: '10.0.0.3', status: 'online' }
const OFFLINE = { id: 'c', name: 'C', ip: '10.0.0.4', status: 'offline' }

async function controller(devices = [ONLINE, ONLINE2, OFFLINE], extra = {}) {
  const ipc = recordingIpc({ 'get-current-device': { ip: '10.0.0.1' }, 'db:devices:getAll': devices, ...extra.answers })
  const emitted = []
  const emit = extra.emit || (async (event, payload) => emitted.push([event, payload]))
  const c = createWidgetController({ ipc, emit, readClipboard: extra.readClipboard })
  await c.start()
  await c.loadDevices()
  return { c, ipc, emitted }
}

const sizes = (ipc) => ipc.calls.filter((x) => x.channel === 'float-widget-set-size').map((x) => x.args)

// Where a drag position falls: x < 100 over the orb/panel; 10..40 card a, 50..80 card c.
const locate = (p) => ({ inside: p.x < 100, deviceId: p.x >= 10 && p.x <= 40 ? 'a' : p.x >= 50 && p.x <= 80 ? 'c' : null })

describe('expanding, collapsing and drags', () => {
  it('sizes: collapsed at start, expanded with animation, collapse after 180 ms without', async () => {
    vi.useFakeTimers()
    const { c, ipc } = await controller()
    c.expand()
    await vi.advanceTimersByTimeAsync(0)
    c.collapse()
    await vi.advanceTimersByTimeAsync(179)
    expect(c.state.expanded).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(c.state.expanded).toBe(false)
    expect(sizes(ipc)).toEqual([
      [80, 80, 0],
      [320, 247, 210],
      [80, 80, 0],
    ])
  })

  it('expanding while collapsing cancels the collapse; closing blocks expanding', async () => {
    vi.useFakeTimers()
    const { c } = await controller()
    c.expand()
    c.collapse()
    await vi.advanceTimersByTimeAsync(100)
    c.expand()
    await vi.advanceTimersByTimeAsync(500)
    expect(c.state.expanded).toBe(true)
    expect(c.state.collapsing).toBe(false)
    c.collapse()
    await vi.advanceTimersByTimeAsync(200)
    c.close()
    c.expand()
    expect(c.state.expanded).toBe(false)
  })

  it('a drag expands automatically and a leave collapses again after the 140 ms grace', async () => {
    vi.useFakeTimers()
    const { c } = await controller()
    c.onDrag({ type: 'enter', position: { x: 20, y: 5 } }, locate)
    expect(c.state).toMatchObject({ expanded: true, automatic: true, dragging: true, dropTarget: 'a' })
    c.onDrag({ type: 'leave' }, locate)
    await vi.advanceTimersByTimeAsync(100)
    c.onDrag({ type: 'over', position: { x: 60, y: 5 } }, locate)
    expect(c.state.dropTarget).toBeNull()
    await vi.advanceTimersByTimeAsync(200)
    expect(c.state.dragging).toBe(true)
    c.onDrag({ type: 'leave' }, locate)
    await vi.advanceTimersByTimeAsync(139)
    expect(c.state.dragging).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(c.state.dragging).toBe(false)
    await vi.advanceTimersByTimeAsync(180)
    expect(c.state.expanded).toBe(false)
  })

  // Drops: where the pointer is, and what happens.
  const drops = [
    { name: 'on an online card sends at once', x: 20, sent: 'a', staged: [] },
    { name: 'between cards stages and expands', x: 45, sent: null, staged: ['/tmp/f'] },
    { name: 'on an offline card stages', x: 60, sent: null, staged: ['/tmp/f'] },
    { name: 'outside the widget does nothing', x: 200, sent: null, staged: [] },
  ]
  for (const d of drops) {
    it(`a drop ${d.name}`, async () => {
      const { c, emitted } = await controller()
      c.onDrag({ type: 'enter', position: { x: d.x, y: 5 } }, locate)
      await c.onDrag({ type: 'drop', paths: ['/tmp/f'], position: { x: d.x, y: 5 } }, locate)
      const sends = emitted.filter(([e]) => e === EVENTS.send)
      expect(sends.map(([, p]) => p.deviceId)).toEqual(d.sent ? [d.sent] : [])
      if (d.sent) expect(sends[0][1]).toMatchObject({ kind: 'files', filePaths: ['/tmp/f'] })
      expect(c.state.staged).toEqual(d.staged)
      expect(c.state.dragging).toBe(false)
      if (d.staged.length) expect(c.state.automatic).toBe(false)
    })
  }

  it('staged files go to the card clicked next', async () => {
    const { c, emitted } = await controller()
    await c.onDrag({ type: 'drop', paths: ['/tmp/f', '/tmp/g'], position: { x: 45, y: 5 } }, locate)
    await c.pick('c')
    expect(emitted).toEqual([])
    await c.pick('b')
    expect(emitted[0][1]).toMatchObject({ deviceId: 'b', filePaths: ['/tmp/f', '/tmp/g'] })
  })
})

describe('send states', () => {
  it('a text send: 12 % until the reply, then 100 % and the badge for 1.9 s', async () => {
    vi.useFakeTimers()
    const { c, emitted } = await controller()
    await c.sendText('a', 'hello')
    const { requestId } = emitted[0][1]
    expect(c.state.inFlight).toBe('a')
    c.onProgress({ requestId, deviceId: 'a', progress: 12 })
    expect(c.state.sendStates.a).toMatchObject({ status: 'sending', progress: 12, cancellable: false })
    c.onProgress({ requestId: 'other', deviceId: 'a', progress: 90 })
    expect(c.state.sendStates.a.progress).toBe(12)
    c.onResult({ requestId, deviceId: 'a', ok: true, cancelled: false })
    expect(c.state.sendStates.a).toMatchObject({ status: 'success', progress: 100 })
    expect(c.state.inFlight).toBeNull()
    await vi.advanceTimersByTimeAsync(1899)
    expect(c.state.sendStates.a).toBeDefined()
    await vi.advanceTimersByTimeAsync(1)
    expect(c.state.sendStates.a).toBeUndefined()
  })

  it('one send at a time; a failed broadcast ends in "error"', async () => {
    const { c, emitted } = await controller()
    await c.sendFiles('a', ['/tmp/f'])
    expect(await c.sendFiles('b', ['/tmp/g'])).toBe(false)
    expect(emitted.length).toBe(1)
    const failing = await controller(undefined, { emit: async () => Promise.reject(new Error('no bus')) })
    await failing.c.sendFiles('a', ['/tmp/f'])
    expect(failing.c.state.inFlight).toBeNull()
    expect(failing.c.state.sendStates.a.status).toBe('error')
  })

  it('an offline device receives nothing', async () => {
    const { c, emitted } = await controller()
    expect(await c.sendText('c', 'x')).toBe(false)
    expect(emitted).toEqual([])
  })

  it('cancelling: every transfer id, then the cancel notice; a failed cancel returns to sending', async () => {
    const { c, ipc, emitted } = await controller()
    await c.sendFiles('a', ['/tmp/f', '/tmp/g'])
    const { requestId } = emitted[0][1]
    c.onProgress({ requestId, deviceId: 'a', progress: 30, transferIds: ['t1', 't2'] })
    expect(c.state.sendStates.a.cancellable).toBe(true)
    await c.cancelSend('a')
    expect(ipc.calls.filter((x) => x.channel === 'cancel-transfer').map((x) => x.args[0])).toEqual(['t1', 't2'])
    expect(emitted[1]).toEqual([EVENTS.cancelSend, { requestId, deviceId: 'a' }])
    expect(c.state.sendStates.a.status).toBe('cancelling')
    c.onProgress({ requestId, deviceId: 'a', progress: 80 })
    expect(c.state.sendStates.a.progress).toBe(30)

    const failing = await controller(undefined, { answers: { 'cancel-transfer': new Error('gone') } })
    await failing.c.sendFiles('a', ['/tmp/f'])
    const rid = failing.emitted[0][1].requestId
    failing.c.onProgress({ requestId: rid, deviceId: 'a', progress: 5, transferIds: ['t9'] })
    await failing.c.cancelSend('a')
    expect(failing.c.state.sendStates.a.status).toBe('sending')
  })

  it('after a send the automatic expansion collapses 1.9 s later', async () => {
    vi.useFakeTimers()
    const { c, emitted } = await controller()
    c.onDrag({ type: 'enter', position: { x: 20, y: 5 } }, locate)
    await c.onDrag({ type: 'drop', paths: ['/tmp/f'], position: { x: 20, y: 5 } }, locate)
    const { requestId } = emitted[0][1]
    c.onResult({ requestId, deviceId: 'a', ok: true, cancelled: false })
    await vi.advanceTimersByTimeAsync(1899)
    expect(c.state.collapsing).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(c.state.collapsing).toBe(true)
  })
})

describe('clipboard sheet, escape, moving and closing', () => {
  it('files and texts open the sheet with their summary; sending closes it', async () => {
    let content = { type: 'files', filePaths: ['/a/one.png', '/a/two.png', '/a/three.png'], imagePreview: 'data:image/png;base64,AA' }
    const { c, emitted } = await controller(undefined, { readClipboard: async () => content })
    await c.openClipboardSheet('a')
    expect(c.state.sheet).toMatchObject({ kind: 'files', summary: { name: 'one.png', count: 3 }, thumbnail: 'data:image/png;base64,AA' })
    await c.confirmSheet()
    expect(c.state.sheet).toBeNull()
    expect(emitted[0][1]).toMatchObject({ kind: 'files', deviceId: 'a' })
    c.onResult({ requestId: emitted[0][1].requestId, deviceId: 'a', ok: true })
    content = { type: 'text', filePaths: [], text: 'x'.repeat(200) }
    await c.openClipboardSheet('a')
    expect(c.state.sheet.summary.text.length).toBe(120)
    content = { type: 'text', filePaths: [], text: '   ' }
    c.escape()
    await c.openClipboardSheet('a')
    expect(c.state.sheet).toBeNull()
  })

  it('escape closes the sheet, else clears the staged files, else collapses', async () => {
    const { c } = await controller(undefined, { readClipboard: async () => ({ type: 'text', filePaths: [], text: 'hi' }) })
    await c.onDrag({ type: 'drop', paths: ['/tmp/f'], position: { x: 45, y: 5 } }, locate)
    await c.openClipboardSheet('a')
    c.escape()
    expect(c.state.sheet).toBeNull()
    expect(c.state.staged).toEqual(['/tmp/f'])
    c.escape()
    expect(c.state.staged).toEqual([])
    c.escape()
    expect(c.state.collapsing).toBe(true)
  })

  it('a move saves the orb corner 700 ms later, natively and in page storage', async () => {
    vi.useFakeTimers()
    const { c, ipc } = await controller(undefined, { answers: { 'window-get-position': { x: 600, y: 40, width: 320, height: 247 } } })
    c.startMove()
    expect(ipc.calls.at(-1)).toMatchObject({ kind: 'send', channel: 'window-drag' })
    await vi.advanceTimersByTimeAsync(699)
    expect(ipc.channels()).not.toContain('save-float-widget-position')
    await vi.advanceTimersByTimeAsync(1)
    expect(ipc.calls.find((x) => x.channel === 'save-float-widget-position').args).toEqual([{ x: 840, y: 40 }])
    expect(JSON.parse(localStorage.getItem(POSITION_KEY))).toEqual({ x: 840, y: 40 })
  })

  it('closing once: save, announce, and close the window 170 ms later', async () => {
    vi.useFakeTimers()
    const { c, ipc, emitted } = await controller(undefined, { answers: { 'window-get-position': { x: 1, y: 2, width: 80, height: 80 } } })
    await c.close()
    await c.close()
    expect(emitted.filter(([e]) => e === EVENTS.closed).length).toBe(1)
    await vi.advanceTimersByTimeAsync(169)
    expect(ipc.channels()).not.toContain('window-close')
    await vi.advanceTimersByTimeAsync(1)
    expect(ipc.calls.filter((x) => x.channel === 'window-close').length).toBe(1)
  })
})

describe('heartbeats and device changes', () => {
  it('updates statuses in place for the same ids, reloads for other ids', async () => {
    const { c, ipc } = await controller([ONLINE, OFFLINE])
    const loads = () => ipc.channels().filter((ch) => ch === 'db:devices:getAll').length
    c.onHeartbeat([
      { deviceId: 'a', online: false, ip: '10.0.0.2' },
      { deviceId: 'c', online: true, ip: '10.0.0.9' },
    ])
    expect(c.state.devices.map((d) => [d.id, d.status, d.ip])).toEqual([
      ['c', 'online', '10.0.0.9'],
      ['a', 'offline', '10.0.0.2'],
    ])
    expect(loads()).toBe(1)
    await c.onHeartbeat([{ deviceId: 'a', online: true }])
    expect(loads()).toBe(2)
    // The remembered status outlives the reload.
    expect(c.state.devices.find((d) => d.id === 'c').status).toBe('online')
  })
})

function hostFixture({ sendText, sendFilesByPath } = {}) {
  const told = []
  const listeners = new Map()
  const ipc = recordingIpc()
  const transfer = {
    sendText: sendText || vi.fn(async () => {}),
    sendFilesByPath: sendFilesByPath || vi.fn(async () => []),
  }
  const host = createFloatWidgetHost({
    ipc,
    listen: (event, handler) => (listeners.set(event, handler), () => listeners.delete(event)),
    emitTo: (label, event, payload) => told.push([label, event, payload]),
    transfer,
    theme: () => 'dark',
  })
  host.start()
  return { host, told, listeners, ipc, transfer }
}

describe('the widget host in the main window', () => {
  it('a text send: 12, then 100 and an ok result', async () => {
    const { host, told, ipc } = hostFixture()
    await host.onSend({ requestId: 'r1', deviceId: 'a', kind: 'text', text: 'hi' })
    expect(told.map(([label, e, p]) => [label, e, p.progress ?? p.ok])).toEqual([
      ['floatWidget', EVENTS.sendProgress, 12],
      ['floatWidget', EVENTS.sendProgress, 100],
      ['floatWidget', EVENTS.sendResult, true],
    ])
    expect(ipc.calls[0]).toMatchObject({ channel: 'update-float-widget-theme', args: ['dark'] })
    expect(host.requests.size).toBe(0)
  })

  it('three transfers at 0, 50 and 100 % show 50 %', async () => {
    let finish
    const sendFilesByPath = (paths, deviceId, onIds) => {
      onIds(['t1', 't2', 't3'])
      return new Promise((r) => (finish = r))
    }
    const { host, told } = hostFixture({ sendFilesByPath })
    const done = host.onSend({ requestId: 'r2', deviceId: 'a', kind: 'files', filePaths: ['/1', '/2', '/3'] })
    host.onTransferProgress({ id: 't2', progress: 50 })
    host.onTransferProgress({ id: 't3', progress: 140 })
    host.onTransferProgress({ id: 'unrelated', progress: 10 })
    await Promise.resolve()
    const progress = told.filter(([, e]) => e === EVENTS.sendProgress).map(([, , p]) => p.progress)
    expect(progress).toEqual([0, 17, 50])
    expect(told.at(-1)[2].transferIds).toEqual(['t1', 't2', 't3'])
    finish(['t1', 't2', 't3'])
    await done
  })

  it('after a cancel the result is ok false, cancelled true, even when the send completed', async () => {
    let finish
    const { host, told } = hostFixture({ sendFilesByPath: () => new Promise((r) => (finish = r)) })
    const done = host.onSend({ requestId: 'r3', deviceId: 'a', kind: 'files', filePaths: ['/1'] })
    host.onCancel({ requestId: 'r3', deviceId: 'a' })
    finish([])
    await done
    expect(told.at(-1)[2]).toEqual({ requestId: 'r3', deviceId: 'a', ok: false, cancelled: true })
    expect(told.some(([, , p]) => p.progress === 100)).toBe(false)
  })

  it('a failed send answers ok false; "closed" stores the widget as hidden', async () => {
    const { host, told, listeners } = hostFixture({ sendText: async () => Promise.reject(new Error('发送失败')) })
    await host.onSend({ requestId: 'r4', deviceId: 'a', kind: 'text', text: 'x' })
    expect(told.at(-1)[2]).toEqual({ requestId: 'r4', deviceId: 'a', ok: false, cancelled: false })
    await Promise.resolve()
    listeners.get(EVENTS.closed)()
    expect(localStorage.getItem('float-widget-visible')).toBe('false')
  })
})
