import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import ChatPanel from '../src/views/chat/ChatPanel.vue'
import ChatPopupView from '../src/pages/chatPopup/ChatPopupView.vue'
import ChatArea from '../src/views/chat/ChatArea.vue'
import MessageBubble from '../src/views/chat/MessageBubble.vue'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

function shell() {
  const s = recordingShell()
  Object.assign(s.answers, { 'db:kv:get': '1', 'db:chat:getAll': {}, 'db:favorites:getAll': [], 'db:groups:getAll': [], 'get-file-stat': null })
  window.__velmarenShell = s
  return s
}

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
  delete window.__x
})

const at = (min) => new Date(2026, 11, 16, 10, min)
const peer = { deviceId: 'dev-b', deviceName: 'B', deviceStatus: 'online' }

function key(el, init) {
  el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
}
async function typeInto(el, text) {
  el.value = text
  el.dispatchEvent(new Event('input'))
  await settle()
}

describe('the conversation panel', () => {
  it('shows peer text literally and only web runs as links, which leave through open-external', async () => {
    const s = shell()
    const messages = [
      { id: 'm1', type: 'text', content: '<script>window.__x=1</script> <img src=x onerror="window.__x=2">', direction: 'receive', timestamp: at(0) },
      { id: 'm2', type: 'text', content: 'see https://example.org/a?b=1&c=2 and javascript:alert(1)', direction: 'receive', timestamp: at(1) },
    ]
    const view = mount(ChatPanel, { ...peer, messages })
    await settle()
    const first = view.host.querySelector('[data-row-id="m1"] .chat-bubble__text')
    expect(first.textContent).toBe(messages[0].content)
    expect(first.querySelector('script, img')).toBeNull()
    expect(window.__x).toBeUndefined()
    const links = view.host.querySelectorAll('[data-row-id="m2"] a.chat-link')
    expect([...links].map((a) => a.dataset.url)).toEqual(['https://example.org/a?b=1&c=2'])
    links[0].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
    expect(s.sends.filter((x) => x.channel === 'open-external').map((x) => x.args)).toEqual([['https://example.org/a?b=1&c=2']])
  })

  it('renders the last 30 of 100 with time separators after gaps over 30 minutes', async () => {
    shell()
    const messages = Array.from({ length: 100 }, (_, i) => ({ id: `m${i}`, type: 'text', content: `t${i}`, direction: i % 2 ? 'send' : 'receive', sendStatus: 'sent', timestamp: at(i < 99 ? i : 98 + 31) }))
    const view = mount(ChatPanel, { ...peer, messages })
    await settle()
    expect(view.host.querySelectorAll('.chat-row').length).toBe(30)
    expect(view.host.querySelector('.chat-row').dataset.rowId).toBe('m70')
    expect(view.host.querySelectorAll('.chat-panel__separator').length).toBe(2)
    expect(view.host.textContent).toContain('↑ 滚动加载更多')
  })

  it('scrolling near the top renders 60, then 90, then all 100, keeping the rows already drawn', async () => {
    shell()
    const messages = Array.from({ length: 100 }, (_, i) => ({ id: `m${i}`, type: 'text', content: `t${i}`, direction: 'receive', timestamp: at(i) }))
    const view = mount(ChatPanel, { ...peer, messages })
    await settle()
    const list = view.host.querySelector('[data-chat-list]')
    const newest = view.host.querySelector('[data-row-id="m99"]')
    // past the pinning to the bottom that follows the opening
    const later = performance.now() + 1000
    const clock = vi.spyOn(performance, 'now').mockReturnValue(later)
    const seen = []
    for (let i = 0; i < 3; i += 1) {
      list.dispatchEvent(new Event('scroll'))
      await settle()
      seen.push(view.host.querySelectorAll('.chat-row').length)
    }
    clock.mockRestore()
    expect(seen).toEqual([60, 90, 100])
    expect(view.host.querySelector('.chat-row').dataset.rowId).toBe('m0')
    expect(view.host.querySelector('[data-row-id="m99"]')).toBe(newest)
    expect(view.host.textContent).not.toContain('↑ 滚动加载更多')
    // one separator before the first shown message; the rest are a minute apart
    expect(view.host.querySelectorAll('.chat-panel__separator').length).toBe(1)
  })

  it('Enter sends, not while an input method composes; Shift+Enter adds a line; burn after reading goes with the text', async () => {
    shell()
    const sent = []
    const view = mount(ChatPanel, { ...peer, messages: [], onSendText: (...args) => sent.push(args) })
    await settle()
    const input = view.host.querySelector('[data-field="composer"]')
    await typeInto(input, 'hello')
    key(input, { key: 'Enter', isComposing: true })
    key(input, { key: 'Enter', keyCode: 229 })
    expect(sent).toEqual([])
    input.selectionStart = input.selectionEnd = 5
    key(input, { key: 'Enter', shiftKey: true })
    await settle()
    expect(input.value).toBe('hello\n')
    view.host.querySelector('[data-action="burn"]').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(view.host.querySelector('[data-burn-bar]')).not.toBeNull()
    view.host.querySelector('[data-seconds="30"]').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(input.getAttribute('placeholder')).toBe('阅后即焚 · 30 秒后销毁')
    key(input, { key: 'Enter' })
    await settle()
    expect(sent).toEqual([['hello', true, 30]])
    expect(input.value).toBe('')
  })

  it('an offline device cannot send and says so in the placeholder', async () => {
    shell()
    const view = mount(ChatPanel, { ...peer, deviceStatus: 'offline', messages: [] })
    await settle()
    const input = view.host.querySelector('[data-field="composer"]')
    await typeInto(input, 'x')
    expect(input.getAttribute('placeholder')).toBe('B已离线')
    expect(view.host.querySelector('[data-action="send"]').disabled).toBe(true)
  })
})

describe('a picture in a bubble', () => {
  // A learned natural size or the message's own is scaled by min(280 / w, 300 / h, 1): the whole
  // picture, never cropped to the box.
  const cases = [
    ['landscape learned on load', { width: 640, height: 400 }, {}, '280px', '175px'],
    ['portrait learned on load', { width: 400, height: 800 }, {}, '150px', '300px'],
    ['small stays as it is', { width: 100, height: 50 }, {}, '100px', '50px'],
    ['the message\'s own size', null, { imageWidth: 640, imageHeight: 400 }, '280px', '175px'],
  ]
  for (const [note, learned, fields, width, height] of cases) {
    it(note, async () => {
      shell()
      const message = { id: 'p', type: 'file', content: 'a.png', mimeType: 'image/png', filePath: '/tmp/a.png', direction: 'receive', transferStatus: 'completed', ...fields }
      const view = mount(MessageBubble, { message, imageSize: learned })
      await settle()
      const img = view.host.querySelector('.chat-bubble__picture')
      expect([img.style.width, img.style.height]).toEqual([width, height])
    })
  }
})

describe('the chat popup', () => {
  const post = (data) => window.dispatchEvent(new MessageEvent('message', { data }))

  it('starts unpinned, follows the sync events of its own device and hands sends to the main window', async () => {
    const s = shell()
    const view = mount(ChatPopupView)
    await settle()
    post({ type: 'init-chat-popup', deviceId: 'dev-b', deviceName: 'B', deviceStatus: 'online', theme: 'dark', messages: [{ id: 'm1', content: 'one', timestamp: 1 }] })
    await settle()
    expect(document.title).toBe('B - 聊天')
    const pin = view.host.querySelector('[data-action="pin"]')
    expect(pin.getAttribute('aria-pressed')).toBe('false')
    const message = { id: 'm2', type: 'text', content: 'two', direction: 'send', timestamp: 2 }
    s.emitNative('chat-popup-new-message-sync', { deviceId: 'dev-b', message })
    s.emitNative('chat-popup-new-message-sync', { deviceId: 'dev-b', message })
    s.emitNative('chat-popup-new-message-sync', { deviceId: 'dev-c', message: { ...message, id: 'm3' } })
    s.emitNative('chat-popup-status-update', { deviceId: 'dev-c', status: 'offline' })
    await settle()
    expect([...view.host.querySelectorAll('.chat-row')].map((r) => r.dataset.rowId)).toEqual(['m1', 'm2'])
    expect(view.host.querySelector('.chat-popup__bar .chat-dot').dataset.status).toBe('online')
    pin.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    const input = view.host.querySelector('[data-field="composer"]')
    await typeInto(input, 'from popup')
    key(input, { key: 'Enter' })
    await settle()
    expect(s.sends.map((x) => [x.channel, x.args])).toEqual([
      ['chat-popup-toggle-pin', [true]],
      ['chat-popup-send', [{ deviceId: 'dev-b', text: 'from popup' }]],
    ])
    s.emitNative('chat-popup-delete-message-sync', { deviceId: 'dev-b', messageId: 'm1' })
    await settle()
    expect([...view.host.querySelectorAll('.chat-row')].map((r) => r.dataset.rowId)).toEqual(['m2'])
  })
})

describe('the conversation area', () => {
  it('files dropped on the panel go out only after the send confirmation; offline they are refused', async () => {
    shell()
    const sent = []
    const view = mount(ChatArea, { ...peer, messages: [], onSendFiles: (paths) => sent.push(paths) })
    await settle()
    window.dispatchEvent(new CustomEvent('chat-panel-drop-files', { detail: ['/home/u/a.bin', '/home/u/b.bin'] }))
    await settle()
    expect(document.querySelector('.paste-confirm')).not.toBeNull()
    expect(sent).toEqual([])
    document.querySelector('.paste-confirm [data-action="confirm"]').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await settle()
    expect(sent).toEqual([['/home/u/a.bin', '/home/u/b.bin']])
    view.unmount()
    const offline = mount(ChatArea, { ...peer, deviceStatus: 'offline', messages: [], onSendFiles: (paths) => sent.push(paths) })
    await settle()
    window.dispatchEvent(new CustomEvent('chat-panel-drop-files', { detail: ['/home/u/c.bin'] }))
    await settle()
    expect(sent.length).toBe(1)
    offline.unmount()
  })
})
