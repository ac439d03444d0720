import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import ChatSearchView from '../src/pages/chatSearch/ChatSearchView.vue'
import { dayHeader, fileRowPath } from '../src/pages/chatSearch/searchRules.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
})

const post = (data) => window.dispatchEvent(new MessageEvent('message', { data }))

async function typeQuery(host, text) {
  const input = host.querySelector('[data-field="query"]')
  input.value = text
  input.dispatchEvent(new Event('input'))
  await settle()
}

describe('day headers', () => {
  const now = new Date(2026, 11, 16, 12).getTime()
  const cases = [
    [new Date(2026, 11, 16, 1).getTime(), { label: '今天' }],
    [new Date(2026, 11, 15, 23).getTime(), { label: '昨天' }],
    [new Date(2026, 11, 1, 9).getTime(), { text: '2026年12月1日' }],
  ]
  for (const [time, header] of cases) it(JSON.stringify(header), () => expect(dayHeader(time, 'zh-CN', now)).toEqual(header))
})

describe('the chat search window', () => {
  const t0 = new Date(2026, 11, 10, 10, 0).getTime()
  const messages = [
    { id: 'm1', type: 'text', content: 'x <img src=x onerror="window.__x=1"> a.b*c end', direction: 'receive', timestamp: t0 },
    { id: 'm2', type: 'text', content: 'aXbbc decoy', direction: 'send', timestamp: t0 + 60000 },
    { id: 'm3', type: 'text', content: 'https://a.example', linkMeta: { url: 'https://a.example', title: 'A <b>title</b>' }, direction: 'send', timestamp: t0 + 120000 },
  ]

  it('finds a.b*c literally, keeps every piece as text and jumps to the hit', async () => {
    const shell = recordingShell()
    window.__velmarenShell = shell
    const view = mount(ChatSearchView)
    await settle()
    post({ type: 'init-chat-search', deviceId: 'dev-1', deviceName: 'Peer', messages, theme: 'dark' })
    await settle()
    expect(document.title).toBe('Peer — 搜索聊天记录')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    await typeQuery(view.host, 'A.B*C')
    const rows = view.host.querySelectorAll('.chat-search__row')
    expect([...rows].map((r) => r.dataset.msgId)).toEqual(['m1'])
    expect([...rows[0].querySelectorAll('mark.kw')].map((m) => m.textContent)).toEqual(['a.b*c'])
    expect(rows[0].querySelector('.chat-search__hl img')).toBeNull()
    expect(rows[0].querySelector('.chat-search__hl').textContent).toBe(messages[0].content)
    expect(window.__x).toBeUndefined()
    rows[0].querySelector('[data-action="locate"]').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(shell.sends.map((s) => [s.channel, s.args])).toEqual([
      ['chat-search-goto', [{ deviceId: 'dev-1', msgId: 'm1' }]],
      ['window-close', []],
    ])
  })

  it('shows a link title as text, with the address beside it, and follows updates for its own device only', async () => {
    const shell = recordingShell()
    window.__velmarenShell = shell
    const view = mount(ChatSearchView)
    await settle()
    post({ type: 'init-chat-search', deviceId: 'dev-1', deviceName: 'Peer', messages })
    await settle()
    await typeQuery(view.host, 'title')
    const row = view.host.querySelector('[data-msg-id="m3"]')
    expect(row.querySelector('b')).toBeNull()
    expect(row.querySelector('.chat-search__hl').textContent).toBe('A <b>title</b>')
    expect(row.querySelector('.chat-search__address').textContent).toBe(' — https://a.example')
    shell.emitNative('chat-search-update-messages', { deviceId: 'dev-2', messages: [] })
    await settle()
    expect(view.host.querySelectorAll('.chat-search__row').length).toBe(1)
    shell.emitNative('chat-search-update-messages', { deviceId: 'dev-1', messages: [] })
    await settle()
    expect(view.host.textContent).toContain('暂无聊天记录')
  })

  it('draws a long result list a hundred rows at a time, counting every hit', async () => {
    window.__velmarenShell = recordingShell()
    const view = mount(ChatSearchView)
    await settle()
    const many = Array.from({ length: 250 }, (_, i) => ({ id: `n${i}`, type: 'text', content: (i % 5 ? 'plain ' : 'needle ') + i, direction: 'receive', timestamp: t0 + i * 1000 }))
    post({ type: 'init-chat-search', deviceId: 'dev-1', deviceName: 'Peer', messages: many })
    await settle()
    const ids = () => [...view.host.querySelectorAll('.chat-search__row')].map((r) => r.dataset.msgId)
    expect(ids().length).toBe(100)
    expect(ids()[0]).toBe('n249')
    view.host.querySelector('.chat-search__results').dispatchEvent(new Event('scroll'))
    await settle()
    expect(ids().length).toBe(200)
    expect(ids()[199]).toBe('n50')
    await typeQuery(view.host, 'needle')
    expect(ids()).toEqual(Array.from({ length: 50 }, (_, i) => `n${245 - i * 5}`))
    expect(view.host.querySelector('.chat-search__status b').textContent).toBe('50')
    expect(view.host.querySelector('[data-kind="text"] .chat-search__type-count').textContent).toBe('50')
  })

  it('days without messages cannot be chosen; a day and a query combine', async () => {
    window.__velmarenShell = recordingShell()
    const view = mount(ChatSearchView)
    await settle()
    const other = new Date(2026, 11, 11, 9).getTime()
    post({ type: 'init-chat-search', deviceId: 'dev-1', messages: [...messages, { id: 'm4', type: 'text', content: 'a.b*c later', timestamp: other }] })
    await settle()
    expect(view.host.querySelector('[data-day="2026-12-09"]').disabled).toBe(true)
    view.host.querySelector('[data-day="2026-12-11"]').dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await typeQuery(view.host, 'a.b*c')
    expect([...view.host.querySelectorAll('.chat-search__row')].map((r) => r.dataset.msgId)).toEqual(['m4'])
    expect(view.host.querySelector('.chat-search__status').textContent).toContain('12月11日')
  })
})

describe('the file a file row opens', () => {
  const root = '/home/u/VelMaren'
  const cases = [
    ['its own path', { filePath: '/in/a.pdf', content: 'a.pdf' }, root, '/in/a.pdf'],
    ['the storage folder and the name', { content: 'a.pdf' }, root + '/', `${root}/a.pdf`],
    ['a name climbing out keeps its last segment', { content: '../../.ssh/authorized_keys' }, root, `${root}/authorized_keys`],
    ['backslashes too', { content: '..\\..\\boot.ini' }, root, `${root}/boot.ini`],
    ['a name of ".." opens nothing', { content: '..' }, root, ''],
    ['no storage folder opens nothing', { content: 'a.pdf' }, '', ''],
  ]
  for (const [note, message, storage, path] of cases) it(note, () => expect(fileRowPath(message, storage)).toBe(path))
})
