import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { h, ref } from 'vue'
import { currentLanguage } from '../src/i18n/language.js'
import { createApprovalQueue } from '../src/components/share/approvalQueue.js'
import { browserSummary, countdownText, pickupCode, readShareDefaults, shareToastText } from '../src/components/share/shareRules.js'
import ShareDrawer from '../src/components/share/ShareDrawer.vue'
import ShareApprovalDialog from '../src/components/share/ShareApprovalDialog.vue'
import { mount, settle, unmountAll } from './mount.js'
import { recordingIpc } from './recording.js'
import ShareListItem from '../src/components/share/ShareListItem.vue'

// The QR drawing library stands in for itself: it records what it was asked to draw.
const qrDrawn = vi.hoisted(() => [])
vi.mock('qr-code-styling', () => ({
  default: class {
    constructor(options) {
      this.options = options
    }
    append(element) {
      qrDrawn.push({ data: this.options.data, width: this.options.width, height: this.options.height })
      const mark = document.createElement('span')
      mark.setAttribute('data-qr', this.options.data)
      element.appendChild(mark)
    }
  },
}))

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  unmountAll()
  document.body.innerHTML = ''
})

describe('share rules', () => {
  it('summarises a browser as system and browser, and as "未知浏览器" when neither is known', () => {
    const cases = [
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.61', 'Windows 10/11 · Edge 120'],
      ['Mozilla/5.0 (Windows NT 6.1; rv:109.0) Gecko/20100101 Firefox/115.0', 'Windows 7 · Firefox 115'],
      ['Mozilla/5.0 (Windows NT 5.1) OPR/95.0', 'Windows 5.1 · Opera 95'],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Safari/605.1.15', 'macOS 10.15.7 · Safari 17'],
      ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 Version/17.1 Mobile/15E148 Safari/604.1', 'iPhone · Safari 17'],
      ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X) Safari/604.1', 'iPad · Safari'],
      ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36', 'Android 14 · Chrome 120'],
      ['Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/131.0.0.0 Safari/537.36', 'Linux · Chrome 131'],
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/131.0.0.0 Safari/537.36', 'Linux · Chrome 131'],
      ['curl/8.0', '未知浏览器'],
      ['<img src=x onerror=alert(1)>', '未知浏览器'],
      ['', '未知浏览器'],
    ]
    for (const [ua, want] of cases) expect(browserSummary(ua), ua).toBe(want)
  })

  it('takes the pickup code from the id, counts down as m:ss and reads the stored defaults', () => {
    expect(pickupCode('share-17000-AbCd')).toBe('abcd')
    expect(pickupCode('ab')).toBe('ab')
    expect([300, 61, 9, 0, -3].map(countdownText)).toEqual(['5:00', '1:01', '0:09', '0:00', '0:00'])
    const cases = [
      [null, { oneTime: true, requireApproval: true }],
      ['{broken', { oneTime: true, requireApproval: true }],
      ['{"oneTime":false}', { oneTime: false, requireApproval: true }],
      ['{"oneTime":true,"requireApproval":false}', { oneTime: true, requireApproval: false }],
    ]
    for (const [stored, want] of cases) {
      localStorage.clear()
      if (stored !== null) localStorage.setItem('share-drawer-settings', stored)
      expect(readShareDefaults(), String(stored)).toEqual(want)
    }
  })
})

function drawerIpc(answers) {
  const ipc = recordingIpc(answers)
  const listeners = new Map()
  ipc.on = (name, fn) => listeners.set(name, fn)
  ipc.removeListener = (name) => listeners.delete(name)
  ipc.emit = (name, payload) => listeners.get(name)?.({}, payload)
  return ipc
}
const toasts = () => [...document.querySelectorAll('.el-message')].map((m) => m.textContent.trim())

describe('share drawer', () => {
  // Each case: what create-share-link answers per path, whether the clipboard write works, and the toasts.
  const cases = [
    { note: 'one link', paths: ['/a'], replies: [{ success: true, url: 'http://h/s/1' }], want: ['分享链接已生成，已复制到剪贴板'], clip: 'http://h/s/1' },
    {
      note: 'the second of two fails: the error shows and the toast counts the one link made',
      paths: ['/a', '/b'],
      replies: [{ success: true, url: 'http://h/s/1' }, { success: false, error: 'FILE_NOT_FOUND' }],
      want: ['FILE_NOT_FOUND', '分享链接已生成，已复制到剪贴板'],
      clip: 'http://h/s/1',
    },
    {
      note: 'three links, the clipboard refusing',
      paths: ['/a', '/b', '/c'],
      replies: [1, 2, 3].map((n) => ({ success: true, url: `http://h/s/${n}` })),
      clipboardFails: true,
      want: ['已生成 3 个分享链接'],
    },
    { note: 'no link made: no success toast', paths: ['/a'], replies: [{ success: false, error: 'denied' }], want: ['denied'] },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      let n = 0
      if (c.clipboardFails) {
        vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'))
        document.execCommand = () => false
      }
      const ipc = drawerIpc({
        'create-share-link': () => c.replies[n++],
        'get-share-links': { success: true, shares: [] },
        'set-clipboard-content': c.clipboardFails ? new Error('no clipboard') : { success: true },
      })
      window.electron.ipcRenderer.invoke = ipc.invoke
      const m = mount(ShareDrawer, { visible: true, ipc, ref: 'd' })
      await settle()
      const drawer = m.vm.$.subTree.component.exposed
      await drawer.shareFiles(c.paths)
      await settle()
      const created = ipc.calls.filter((x) => x.channel === 'create-share-link').map((x) => x.args)
      expect(created).toEqual(c.paths.map((p) => [p, true, true]))
      expect(toasts()).toEqual(c.want)
      const clip = ipc.calls.filter((x) => x.channel === 'set-clipboard-content').map((x) => x.args[0])
      if (c.clip) expect(clip).toEqual([c.clip])
    })
  }

  it('patches a changed mark in place, refetches on a pause and on "share-list-updated", and shows names only as text', async () => {
    const shares = [
      { shareId: 'x-AB12', fileName: '<b>evil</b>.txt', url: 'http://h/s/x', active: true, oneTime: false, requireApproval: false, downloadCount: 4, createdAt: 1 },
    ]
    const ipc = drawerIpc({ 'get-share-links': () => ({ success: true, shares: JSON.parse(JSON.stringify(shares)) }), 'update-share-property': { success: true } })
    const m = mount(ShareDrawer, { visible: true, ipc })
    await settle()
    const card = document.querySelector('[data-test="share-item"]')
    expect(card.querySelector('.share-item__name').textContent).toBe('<b>evil</b>.txt')
    expect(document.querySelector('b')).toBeNull()
    expect(card.querySelector('[data-test="share-code"]').textContent).toBe('ab12')
    expect(card.querySelector('[data-test="share-count"]').textContent).toContain('4')
    card.querySelector('[data-test="share-approval-on"]').click()
    await settle()
    expect(ipc.calls.at(-1)).toMatchObject({ channel: 'update-share-property', args: [{ shareId: 'x-AB12', requireApproval: true }] })
    expect(document.querySelector('[data-test="share-approval-on"]')).toBeNull()
    const fetches = () => ipc.channels().filter((c) => c === 'get-share-links').length
    const before = fetches()
    ipc.emit('share-list-updated')
    await settle()
    expect(fetches()).toBe(before + 1)
    m.unmount()
  })
})

describe('share card', () => {
  it('shortens a long file name in the middle, keeping the whole name as its label', async () => {
    const width = vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function () {
      return this.classList.contains('middle-truncate') ? 140 : 0
    })
    const item = { shareId: 's-1234', fileName: 'holiday-photos-from-the-mountains.zip', url: 'http://192.0.2.1:38888/s/1234', active: true, oneTime: false, requireApproval: false, createdAt: 1 }
    mount({ render: () => h('ul', [h(ShareListItem, { item })]) })
    await settle()
    const name = document.querySelector('.share-item__name')
    expect(name.getAttribute('aria-label')).toBe(item.fileName)
    expect(name.textContent).toBe('holiday…ountains.zip')
    width.mockRestore()
    unmountAll()
  })

  it('draws the link as a 150 px QR code only when its panel opens', async () => {
    qrDrawn.splice(0)
    const item = { shareId: 's-1234', fileName: 'a.txt', url: 'http://192.0.2.1:38888/s/1234', active: true, oneTime: true, requireApproval: true, createdAt: 1 }
    mount({ render: () => h('ul', [h(ShareListItem, { item })]) })
    await settle()
    expect(qrDrawn).toEqual([])
    document.querySelector('[data-test="share-qr"]').dispatchEvent(new MouseEvent('mouseenter'))
    await new Promise((resolve) => setTimeout(resolve, 300))
    await settle()
    expect(qrDrawn).toEqual([{ data: item.url, width: 150, height: 150 }])
    const panel = document.querySelector('[data-test="share-qr-panel"]')
    expect(panel.querySelector('[data-qr]').getAttribute('data-qr')).toBe(item.url)
    expect(panel.textContent).toContain('移动端扫码访问')
    unmountAll()
  })
})

describe('approval queue', () => {
  const request = (n, extra = {}) => ({ requestId: `r${n}`, shareId: 's', fileName: `f${n}`, requesterIp: '192.0.2.9', ...extra })

  function setup() {
    vi.useFakeTimers()
    const ipc = recordingIpc({})
    const queue = createApprovalQueue({ ipc })
    const answered = () => ipc.calls.filter((c) => c.channel === 'resolve-share-approval').map((c) => c.args[0])
    return { ipc, queue, answered }
  }

  it('shows three requests newest first, each answered once however often it is pressed', async () => {
    const { queue, answered } = setup()
    for (const n of [1, 2, 3]) queue.push(request(n))
    await vi.advanceTimersByTimeAsync(800)
    const shown = []
    for (let i = 0; i < 3; i++) {
      expect(queue.state.open).toBe(true)
      shown.push(queue.state.current.requestId)
      queue.answer(true)
      queue.answer(true)
      queue.answer(false)
      await vi.advanceTimersByTimeAsync(800)
    }
    expect(shown).toEqual(['r3', 'r2', 'r1'])
    expect(answered()).toEqual([
      { requestId: 'r3', approved: true },
      { requestId: 'r2', approved: true },
      { requestId: 'r1', approved: true },
    ])
    expect(queue.state.open).toBe(false)
  })

  it('a new request replaces the one on show, which comes back last with a fresh countdown', async () => {
    const { queue } = setup()
    queue.push(request(1))
    queue.push(request(2))
    await vi.advanceTimersByTimeAsync(10_000)
    expect(queue.state.current.requestId).toBe('r2')
    queue.push(request(3))
    expect(queue.state.open).toBe(false)
    await vi.advanceTimersByTimeAsync(800)
    expect(queue.state.current.requestId).toBe('r3')
    expect(queue.state.waiting.map((r) => r.requestId)).toEqual(['r2', 'r1'])
    queue.answer(false)
    queue.dialogClosed()
    expect(queue.state.current.requestId).toBe('r1')
    queue.answer(false)
    queue.dialogClosed()
    expect(queue.state.current.requestId).toBe('r2')
    expect(queue.state.remaining).toBe(300)
  })

  it('declines at the end of the countdown, and moves on when the answer cannot be delivered', async () => {
    const { queue, answered } = setup()
    queue.push(request(1))
    await vi.advanceTimersByTimeAsync(299_000)
    expect(queue.state.remaining).toBe(1)
    expect(answered()).toEqual([])
    await vi.advanceTimersByTimeAsync(1000)
    expect(answered()).toEqual([{ requestId: 'r1', approved: false }])

    const failing = createApprovalQueue({ ipc: recordingIpc({ 'resolve-share-approval': new Error('gone') }) })
    failing.push(request(7))
    failing.push(request(8))
    await vi.advanceTimersByTimeAsync(800)
    failing.answer(true)
    await vi.advanceTimersByTimeAsync(800)
    expect(failing.state.current.requestId).toBe('r7')
    expect(console.error).toHaveBeenCalledWith('[share-approval] resolve IPC error:', 'gone')
  })

  it('the dialog takes the requests handed to it and shows peer values as text', async () => {
    const ipc = recordingIpc({})
    const dialog = ref(null)
    mount(ShareApprovalDialog, { ipc, ref: dialog })
    await settle()
    dialog.value.receive(request(1, { fileName: '<img src=x>.zip', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/131.0 Safari/537.36', requesterIp: '' }))
    await settle()
    const box = document.querySelector('[data-test="share-approval"]')
    expect(box.querySelector('[data-test="approval-file"]').textContent).toBe('<img src=x>.zip')
    expect(box.querySelector('img')).toBeNull()
    expect(box.querySelector('[data-test="approval-ip"]').textContent).toBe('未知 IP')
    expect(box.querySelector('[data-test="approval-ua"]').textContent).toBe('Linux · Chrome 131')
    expect(box.querySelector('[data-test="approval-countdown"]').textContent).toContain('5:00')
    document.querySelector('[data-test="approval-allow"]').click()
    document.querySelector('[data-test="approval-allow"]').click()
    await settle()
    expect(ipc.calls.filter((c) => c.channel === 'resolve-share-approval')).toHaveLength(1)
  })
})

describe('toast wording', () => {
  it('names one link or the count of links made', () => {
    expect(shareToastText(1, false)).toBe('分享链接已生成')
    expect(shareToastText(2, true)).toBe('已生成 2 个分享链接，最新链接已复制到剪贴板')
  })
})
