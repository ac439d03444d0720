import '../src/bridge/install.js'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createF2fSession, fileIsThere, stagedOpening } from '../src/components/f2f/f2fSession.js'
import { F2fPeerRegistry, emptyCandidateHint, mergeCandidates, toggleSelection } from '../src/components/f2f/f2fPeers.js'
import { recordingIpc } from './recording.js'

beforeEach(() => {
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})

const B = { id: 'phone-b', ip: '192.0.2.2', port: 38888, name: 'B' }

function session(answers, extra = {}) {
  let now = 1_000_000
  const ipc = recordingIpc(answers)
  const listeners = new Map()
  ipc.on = (name, fn) => listeners.set(name, fn)
  const toasts = []
  const transfers = new Map()
  const s = createF2fSession({
    ipc,
    now: () => now,
    addTransfer: (t) => transfers.set(t.id, { ...t }),
    updateTransfer: (id, patch) => Object.assign(transfers.get(id), patch),
    toast: { success: (m) => toasts.push(['success', m]), error: (m) => toasts.push(['error', m]), warning: (m) => toasts.push(['warning', m]) },
    ...extra,
  })
  return {
    s,
    ipc,
    toasts,
    transfers,
    emit: (name, payload) => listeners.get(name)?.({}, payload),
    advance: (ms) => (now += ms),
    calls: (channel) => ipc.calls.filter((c) => c.channel === channel).map((c) => c.args),
  }
}

describe('face-to-face grants', () => {
  it('reuses a grant until 30 s before it lapses, and not at another address', async () => {
    const cases = [
      { note: 'expiry in 31 s: reused', left: 31_000, ip: B.ip, requests: 1 },
      { note: 'expiry in 29 s: asked again', left: 29_000, ip: B.ip, requests: 2 },
      { note: 'another address: asked again', left: 300_000, ip: '192.0.2.3', requests: 2 },
      { note: 'the same address mapped into IPv6: reused', left: 300_000, ip: '::ffff:192.0.2.2', requests: 1 },
    ]
    for (const c of cases) {
      let n = 0
      const t = session({ 'request-f2f-grant': () => ({ success: true, data: { token: `tok${++n}`, expiresAt: 1_000_000 + 600_000 } }) })
      expect(await t.s.token(B), c.note).toBe('tok1')
      t.advance(600_000 - c.left)
      await t.s.token({ ...B, ip: c.ip })
      expect(t.calls('request-f2f-grant'), c.note).toHaveLength(c.requests)
    }
  })

  it('shares one grant request between concurrent sends and reports a refusal in words', async () => {
    let release
    const t = session({ 'request-f2f-grant': () => new Promise((r) => (release = r)), 'send-f2f-files': { success: true, results: [] } })
    const both = Promise.all([t.s.sendFiles(B, ['/a']), t.s.sendFiles(B, ['/b'])])
    await new Promise((r) => setTimeout(r, 0))
    release({ success: true, data: { token: 'one' } })
    expect(await both).toEqual([true, true])
    expect(t.calls('request-f2f-grant')).toHaveLength(1)
    expect(t.calls('send-f2f-files').map((a) => a[4])).toEqual(['one', 'one'])

    const refused = session({ 'request-f2f-grant': { success: false, code: 'ROUTE_NOT_FOUND' } })
    expect(await refused.s.sendFiles(B, ['/a'])).toBe(false)
    expect(refused.toasts).toEqual([['error', '对方未打开面对面快传页面']])
    expect(refused.calls('send-f2f-files')).toEqual([])
  })

  it('a revoked grant is dropped and the same files are sent once more under the same ids', async () => {
    let grant = 0
    let send = 0
    const t = session({
      'request-f2f-grant': () => ({ success: true, data: { token: `g${++grant}` } }),
      'send-f2f-files': () =>
        ++send === 1 ? { success: false, results: [{ path: '/a', success: false, error: 'AUTH_REVOKED' }] } : { success: true, results: [] },
    })
    expect(await t.s.sendFiles(B, ['/a', '/b'])).toBe(true)
    const sends = t.calls('send-f2f-files')
    expect(sends).toHaveLength(2)
    expect(sends[1][3]).toEqual(sends[0][3])
    expect(sends[0][3].every((id) => id.startsWith('f2f-send-'))).toBe(true)
    expect(sends.map((a) => a[4])).toEqual(['g1', 'g2'])
    expect([...t.transfers.keys()]).toEqual(sends[0][3])
    expect(t.toasts).toEqual([['success', '投送完成']])
  })

  it('a text refused as revoked is resent once with a new grant and the same id; a plain refusal fails the item', async () => {
    let grant = 0
    let send = 0
    const t = session({
      'request-f2f-grant': () => ({ success: true, data: { token: `g${++grant}` } }),
      'send-f2f-text': () => (++send === 1 ? { success: false, code: 'AUTH_NOT_BOUND' } : { success: true }),
    })
    expect(await t.s.sendText(B, 'hello')).toBe(true)
    const sends = t.calls('send-f2f-text')
    expect(sends.map((a) => [a[4], a[5]])).toEqual([
      ['g1', sends[0][5]],
      ['g2', sends[0][5]],
    ])
    expect(t.transfers.get(sends[0][5])).toMatchObject({ status: 'completed', progress: 100, type: 'text', size: 5, isF2f: true })

    const declined = session({ 'request-f2f-grant': { success: true, data: { token: 'x' } }, 'send-f2f-text': { success: false, code: 'TRANSFER_DECLINED' } })
    expect(await declined.s.sendText(B, '你好')).toBe(false)
    const [item] = [...declined.transfers.values()]
    expect(item).toMatchObject({ status: 'failed', error: '对方拒绝了本次投送', size: 6 })
  })

  it('a thrown send marks every new item failed with its text', async () => {
    const t = session({ 'request-f2f-grant': { success: true, data: { token: 'x' } }, 'send-f2f-files': new Error('socket hang up') })
    expect(await t.s.sendFiles(B, ['/a', '/b'])).toBe(false)
    expect([...t.transfers.values()].map((i) => [i.status, i.error])).toEqual([
      ['failed', 'socket hang up'],
      ['failed', 'socket hang up'],
    ])
  })
})

describe('face-to-face peers', () => {
  it('merges candidates by id or address, preferring a real id and a proper name', () => {
    const list = mergeCandidates(
      [{ id: 'device-1', ip: '::ffff:192.0.2.10', name: '192.0.2.10', isF2fActive: true }],
      [
        { id: 'phone-x', ip: '192.0.2.10', name: 'Pixel', f2fActive: true },
        { id: 'other', ip: '192.0.2.9', name: '未知设备', isF2fActive: true },
        { id: 'idle', ip: '192.0.2.11', isF2fActive: false },
      ],
      [{ id: 'phone-x', ip: '192.0.2.10', name: '未知设备', isF2fActive: true }],
    )
    expect(list.map((c) => [c.id, c.ip, c.name])).toEqual([
      ['other', '192.0.2.9', '未知设备'],
      ['phone-x', '192.0.2.10', 'Pixel'],
    ])
    expect(emptyCandidateHint([], [{ id: 'idle', ip: '192.0.2.11' }])).toBe('附近设备未处于快传页面，无法进行投送')
    expect(emptyCandidateHint([], [])).toBe('未发现附近设备，请确保对方也开启此页面')
    expect(toggleSelection(toggleSelection([], list[1]), list[1])).toEqual([])
  })

  it('a direct peer that stops answering is inactive after one failed probe and gone after the second', async () => {
    const t = session({ 'fetch-device-info': new Error('ETIMEDOUT') })
    t.s.addPeer({ ...B, isF2fActive: true })
    await t.s.refreshCandidates()
    expect(t.s.state.directPeers.map((p) => [p.id, p.isF2fActive])).toEqual([['phone-b', false]])
    await t.s.refreshCandidates()
    expect(t.s.state.directPeers).toEqual([])
  })

  it('a peer answering under a new id at a known address takes over its name', () => {
    const r = new F2fPeerRegistry()
    r.addOrUpdatePeer({ id: 'manual-192.0.2.2', ip: '192.0.2.2', name: 'Kitchen tablet', model: 'T1' })
    r.addOrUpdatePeer({ id: 'tab-1', ip: '192.0.2.2', name: '192.0.2.2' })
    expect(r.getAllPeers().map((p) => [p.id, p.name, p.model])).toEqual([['tab-1', 'Kitchen tablet', 'T1']])
  })

  it('a probe marks the device lists and adopts the reported id of a placeholder entry', async () => {
    const discovered = [{ id: 'device-77', ip: '192.0.2.7', name: 'D' }]
    const t = session(
      { 'fetch-device-info': { success: true, data: { id: 'real-7', name: 'Desk', f2fActive: true } } },
      { deviceLists: () => ({ bound: [], discovered }) },
    )
    await t.s.refreshCandidates()
    expect(discovered[0]).toMatchObject({ id: 'real-7', isF2fActive: true })
    expect(t.s.state.directPeers.map((p) => [p.id, p.name])).toEqual([['real-7', 'Desk']])
  })
})

describe('face-to-face staged items and history entries', () => {
  const staged = [
    { id: 'file-1', type: 'file', name: 'a.pdf', path: '/s/a.pdf' },
    { id: 'file-2', type: 'image', name: 'b.png', path: '/s/b.png' },
    { id: 'text-1', type: 'text', name: 'hi…', content: 'hi there' },
    { id: 'file-3', type: 'video', name: 'c.mp4', path: '/s/c.mp4' },
  ]
  // the clicked staged item -> what opening it does
  const cases = [
    ['a file opens with the system', staged[0], { kind: 'path', path: '/s/a.pdf' }],
    ['a text is copied', staged[2], { kind: 'copy', text: 'hi there' }],
    [
      'a video opens the viewer over the staged media, at its place',
      staged[3],
      {
        kind: 'preview',
        path: '/s/c.mp4',
        initialIndex: 1,
        images: [
          { url: '/__local/s/b.png', name: 'b.png', filePath: '/s/b.png', type: 'image', mimeType: 'image/jpeg' },
          { url: '/__local/s/c.mp4', name: 'c.mp4', filePath: '/s/c.mp4', type: 'video', mimeType: 'video/mp4' },
        ],
      },
    ],
  ]
  for (const [note, item, opening] of cases) it(note, () => expect(stagedOpening(staged, item)).toEqual(opening))

  // the answer of "file:exists" -> counted as there
  const checks = [
    ['present', true, true],
    ['missing', false, false],
    ['a check that fails', new Error('no channel'), true],
  ]
  for (const [note, answer, there] of checks) {
    it(`existence check: ${note}`, async () => {
      const ipc = recordingIpc({ 'file:exists': answer instanceof Error ? () => Promise.reject(answer) : answer })
      expect(await fileIsThere(ipc, '/s/a.pdf')).toBe(there)
    })
  }

  it('a sent file carries its MIME type; a received text the device\'s category', async () => {
    const t = session({ 'request-f2f-grant': { success: true, data: { token: 'tok' } }, 'send-f2f-files': { success: true, results: [] } }, {
      findDevice: (id) => (id === 'pc-1' ? { id, name: 'Desk', type: 'desktop_windows' } : id === 'ph-1' ? { id, name: 'Phone', type: 'smartphone' } : null),
    })
    await t.s.activate()
    await t.s.sendFiles(B, ['/s/photo.png'])
    expect([...t.transfers.values()][0]).toMatchObject({ name: 'photo.png', mimeType: 'image/png', deviceType: 'phone' })
    t.emit('f2f-text-received', { id: 't-pc', content: 'a', sourceDeviceId: 'pc-1' })
    t.emit('f2f-text-received', { id: 't-ph', content: 'b', sourceDeviceId: 'ph-1' })
    t.emit('f2f-text-received', { id: 't-far', content: 'c', sourceDeviceId: 'nobody' })
    expect(['t-pc', 't-ph', 't-far'].map((id) => t.transfers.get(id).deviceType)).toEqual(['computer', 'phone', 'phone'])
  })
})

describe('face-to-face requests and received items', () => {
  it('answers a request once on its own channel and records received texts and files only while active', async () => {
    const t = session({})
    t.emit('f2f-text-received', { id: 'x', content: 'early' })
    await t.s.activate()
    t.emit('f2f-request-received', { requestId: 'q1', device: { id: 'a', ip: '192.0.2.1', name: '' } })
    expect(t.s.state.pending).toMatchObject({ requestId: 'q1' })
    expect(t.s.state.directPeers.map((p) => p.name)).toEqual(['未知设备'])
    t.s.answerRequest('q1', true)
    expect(t.ipc.calls.filter((c) => c.kind === 'send')).toEqual([{ kind: 'send', channel: 'f2f-response-q1', args: [{ accepted: true }] }])
    expect(t.s.state.pending).toBeNull()
    t.emit('f2f-text-received', { id: 't1', content: 'x'.repeat(70), sourceDeviceId: 'a', sourceDeviceName: 'Phone' })
    t.emit('f2f-file-received', { transferId: 'f1', fileName: '<b>a</b>.png', filePath: '/r/a.png', fileSize: 9 })
    expect(t.s.state.received.map((i) => [i.id, i.type, i.name.length, i.size])).toEqual([
      ['f1', 'image', 12, 9],
      ['t1', 'text', 43, 70],
    ])
    expect(t.transfers.get('t1')).toMatchObject({ direction: 'receive', deviceId: 'a', status: 'completed', isF2f: true })
    await t.s.deactivate()
    expect(t.s.state.received).toHaveLength(2)
    expect(t.calls('set-f2f-active')).toEqual([[true], [false]])
  })
})

describe('face-to-face drawer', () => {
  it('turns the mode on while open, stages a folder\'s files and sends them with one grant', async () => {
    const { mount, settle, unmountAll } = await import('./mount.js')
    const { connectF2f, useF2fSession } = await import('../src/components/f2f/f2fModule.js')
    const FaceToFaceDrawer = (await import('../src/components/f2f/FaceToFaceDrawer.vue')).default
    const ipc = recordingIpc({
      'get-current-device': { ip: '192.0.2.1', name: 'Me' },
      'fetch-device-info': { success: true, data: { id: 'phone-b', name: '<i>B</i>', f2fActive: true } },
      'get-file-stat': (p) => (p === '/dir' ? { isDirectory: true } : { isFile: true, size: 3 }),
      'list-directory-files': ['/dir/a', '/dir/b'],
      'select-files': { canceled: false, filePaths: ['/dir'] },
      'request-f2f-grant': { success: true, data: { token: 'tok' } },
      'send-f2f-files': { success: true, results: [] },
    })
    ipc.on = () => {}
    window.electron.ipcRenderer.invoke = ipc.invoke
    window.electron.ipcRenderer.send = ipc.send
    window.electron.ipcRenderer.on = () => {}
    const bound = [{ id: 'phone-b', ip: '192.0.2.2', port: 38888, name: '<i>B</i>' }]
    connectF2f({ deviceLists: () => ({ bound, discovered: [] }) })
    const m = mount(FaceToFaceDrawer, { visible: true, ipc })
    await settle(6)
    expect(ipc.calls.find((c) => c.channel === 'set-f2f-active').args).toEqual([true])
    const card = document.querySelector('[data-test="f2f-candidate"]')
    expect(card.querySelector('.f2f__candidate-name').textContent).toBe('<i>B</i>')
    expect(document.querySelector('.f2f__candidates i')).toBeNull()
    card.click()
    document.querySelector('[data-test="f2f-add-files"]').click()
    await settle(6)
    expect([...document.querySelectorAll('.f2f__staged-name')].map((e) => e.textContent)).toEqual(['a', 'b'])
    document.querySelector('[data-test="f2f-send"]').click()
    await settle(6)
    const send = ipc.calls.find((c) => c.channel === 'send-f2f-files')
    expect(send.args.slice(0, 3)).toEqual(['192.0.2.2', 38888, ['/dir/a', '/dir/b']])
    expect(send.args[4]).toBe('tok')
    // What was delivered leaves the staged list: a second send would deliver it again.
    expect(document.querySelectorAll('.f2f__staged-name').length).toBe(0)
    m.unmount()
    await settle()
    expect(ipc.calls.filter((c) => c.channel === 'set-f2f-active').at(-1).args).toEqual([false])
    expect(useF2fSession().state.active).toBe(false)
    unmountAll()
  }, 20_000)

  it('stages texts from a focused dialog, whole when short, and keeps only what failed after a send', async () => {
    const { mount, settle, unmountAll } = await import('./mount.js')
    const { connectF2f } = await import('../src/components/f2f/f2fModule.js')
    const FaceToFaceDrawer = (await import('../src/components/f2f/FaceToFaceDrawer.vue')).default
    const ipc = recordingIpc({
      'get-current-device': { ip: '192.0.2.1', name: 'Me' },
      'fetch-device-info': { success: true, data: { id: 'phone-b', name: 'B', f2fActive: true } },
      'request-f2f-grant': { success: true, data: { token: 'tok' } },
      'send-f2f-text': (ip, port, text) => ({ success: text !== 'refused one' }),
    })
    ipc.on = () => {}
    window.electron.ipcRenderer.invoke = ipc.invoke
    window.electron.ipcRenderer.send = ipc.send
    window.electron.ipcRenderer.on = () => {}
    connectF2f({ deviceLists: () => ({ bound: [{ id: 'phone-b', ip: '192.0.2.2', port: 38888, name: 'B' }], discovered: [] }) })
    mount(FaceToFaceDrawer, { visible: true, ipc })
    await settle(6)
    document.querySelector('[data-test="f2f-candidate"]').click()
    for (const text of ['hello', 'refused one', 'a text longer than twenty characters']) {
      document.querySelector('[data-test="f2f-add-text"]').click()
      await settle(8)
      await new Promise((resolve) => setTimeout(resolve, 350))
      const field = document.querySelector('.f2f-text-input textarea')
      expect(document.activeElement, 'the text field has the focus').toBe(field)
      field.value = text
      field.dispatchEvent(new Event('input'))
      await settle()
      document.querySelector('[data-test="f2f-text-confirm"]').click()
      await settle(6)
    }
    const names = () => [...document.querySelectorAll('.f2f__staged-name')].map((e) => e.textContent.trim())
    expect(names()).toEqual(['hello', 'refused one', 'a text longer than t…'])
    document.querySelector('[data-test="f2f-send"]').click()
    await settle(10)
    expect(ipc.calls.filter((c) => c.channel === 'send-f2f-text').map((c) => c.args[2])).toEqual(['hello', 'refused one', 'a text longer than twenty characters'])
    expect(names()).toEqual(['refused one'])
    unmountAll()
  }, 20_000)

  it('the request dialog names the sender and its address, and keeps its text while it closes after an answer', async () => {
    const { mount, settle, unmountAll } = await import('./mount.js')
    const { connectF2f, useF2fSession } = await import('../src/components/f2f/f2fModule.js')
    const { currentLanguage } = await import('../src/i18n/language.js')
    const FaceToFaceDrawer = (await import('../src/components/f2f/FaceToFaceDrawer.vue')).default
    currentLanguage.value = 'zh-CN'
    const cases = [
      { device: { id: 'a', name: '<b>Pad</b>', ip: '192.0.2.9' }, accepted: true, text: '设备 「<b>Pad</b>」 (192.0.2.9) 请求向你投送内容，是否同意？' },
      { device: { id: 'b', name: '', ip: '' }, accepted: false, text: '设备 「未知设备」 请求向你投送内容，是否同意？' },
    ]
    for (const [i, c] of cases.entries()) {
      const ipc = recordingIpc({ 'get-current-device': { ip: '192.0.2.1' } })
      ipc.on = () => {}
      window.electron.ipcRenderer.send = ipc.send
      connectF2f({ deviceLists: () => ({ bound: [], discovered: [] }) })
      mount(FaceToFaceDrawer, { visible: true, ipc })
      await settle(6)
      const requestId = `q${i}`
      useF2fSession().state.pending = { requestId, device: c.device }
      await settle(6)
      const shown = () => document.querySelector('[data-test="f2f-request"]')?.textContent.replace(/\s+/g, ' ').trim()
      expect(shown(), c.text).toBe(c.text)
      // Markup in a peer's name stays text.
      expect(document.querySelector('[data-test="f2f-request"] b')).toBeNull()
      document.querySelector(c.accepted ? '[data-test="f2f-accept"]' : '[data-test="f2f-decline"]').click()
      await settle(6)
      expect(ipc.calls.filter((x) => x.kind === 'send')).toEqual([{ kind: 'send', channel: `f2f-response-${requestId}`, args: [{ accepted: c.accepted }] }])
      expect(useF2fSession().state.pending).toBeNull()
      expect(shown(), 'while the dialog fades out').toBe(c.text)
      expect(document.querySelector('[data-test="f2f-tab-receive"]').getAttribute('aria-selected')).toBe(String(c.accepted))
      unmountAll()
      await settle()
    }
  }, 20_000)

  it('shows received items as cards grouped by sender and opens each kind its own way', async () => {
    const { mount, settle, unmountAll } = await import('./mount.js')
    const { connectF2f, useF2fSession } = await import('../src/components/f2f/f2fModule.js')
    const FaceToFaceDrawer = (await import('../src/components/f2f/FaceToFaceDrawer.vue')).default
    const ipc = recordingIpc({ 'get-current-device': { ip: '192.0.2.1' }, 'file:exists': (p) => p !== '/r/gone.png' })
    ipc.on = () => {}
    connectF2f({ deviceLists: () => ({ bound: [], discovered: [] }) })
    const received = useF2fSession().state.received
    received.splice(0)
    const from = (id, name) => ({ sourceDeviceId: id, sourceDeviceName: name, timestamp: 0 })
    received.push(
      { id: 'i1', type: 'image', name: 'one.png', filePath: '/r/one.png', size: 5, ...from('a', 'Phone A') },
      { id: 't1', type: 'text', name: 'note', content: 'just words', ...from('a', 'Phone A') },
      { id: 'v1', type: 'video', name: 'two.mp4', filePath: '/r/two.mp4', size: 5, ...from('a', 'Phone A') },
      { id: 'l1', type: 'text', name: 'link', content: ' https://example.org/x ', ...from('b', 'Phone B') },
      { id: 'i2', type: 'image', name: 'gone.png', filePath: '/r/gone.png', size: 5, ...from('b', 'Phone B') },
      { id: 'f1', type: 'file', name: 'doc.pdf', filePath: '/r/doc.pdf', size: 5, ...from('b', 'Phone B') },
    )
    mount(FaceToFaceDrawer, { visible: true, ipc })
    await settle(6)
    document.querySelector('[data-test="f2f-tab-receive"]').click()
    await settle(6)
    const groups = [...document.querySelectorAll('[data-test="f2f-group"]')]
    expect(groups.map((g) => g.querySelectorAll('[data-test="f2f-received"]').length)).toEqual([3, 3])
    // No device line and no face-to-face badge inside the drawer; the folder action is there.
    expect(document.querySelector('[data-test="f2f-received"] [data-part="device"]')).toBeNull()
    expect(document.querySelector('[data-test="f2f-received"] [data-action="folder"]')).not.toBeNull()
    // The groups keep the order of the list here, so the cards do too.
    const open = async (id) => {
      document.querySelectorAll('[data-test="f2f-received"]')[received.findIndex((i) => i.id === id)].click()
      await settle(6)
    }
    await open('v1')
    const preview = ipc.calls.find((c) => c.channel === 'open-image-preview').args[0]
    expect(preview.images.map((i) => [i.name, i.type])).toEqual([['one.png', 'image'], ['two.mp4', 'video']])
    expect(preview.initialIndex).toBe(1)
    await open('i2')
    expect(ipc.calls.filter((c) => c.channel === 'open-image-preview')).toHaveLength(1)
    await open('l1')
    expect(ipc.calls.find((c) => c.channel === 'open-link-preview').args).toEqual([{ url: 'https://example.org/x' }])
    await open('f1')
    expect(ipc.calls.find((c) => c.channel === 'open-path').args).toEqual(['/r/doc.pdf'])
    await open('t1')
    expect(document.querySelector('.text-preview .text-preview__plain').textContent).toBe('just words')
    received.splice(0)
    unmountAll()
  }, 20_000)
})
