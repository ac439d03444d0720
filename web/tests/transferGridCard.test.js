import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'
import { currentLanguage } from '../src/i18n/language.js'
import TransferGridCard from '../src/components/preview/TransferGridCard.vue'

const base = { id: 'transfer_1', name: 'photo.png', size: 2048, direction: 'receive', status: 'completed', timestamp: 0, deviceId: 'd1', deviceName: 'Pixel' }

let shell
beforeEach(() => {
  shell = recordingShell()
  window.__velmarenShell = shell
  currentLanguage.value = 'zh-CN'
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
})

async function card(item, props = {}) {
  const events = []
  const on = Object.fromEntries(
    ['click', 'media-click', 'contextmenu', 'toggle-select', 'device-click', 'favorite', 'delete'].map((name) => [
      'on' + name.replace(/(^|-)(\w)/g, (_, _d, c) => c.toUpperCase()),
      (...args) => events.push([name, ...args]),
    ]),
  )
  mount(TransferGridCard, { item, ...props, ...on })
  await settle()
  const root = document.querySelector('.transfer-grid-card')
  const part = (sel) => root.querySelector(sel)
  const text = (sel) => (part(sel) ? part(sel).textContent.trim() : null)
  return { root, part, text, events }
}

describe('what a card shows', () => {
  const cases = [
    {
      note: 'a received picture: the image from its resolved path and its name',
      item: { ...base },
      props: { resolveFilePath: () => '/home/u/VM/d1/photo 1.png' },
      media: 'image',
      src: '/__local/home/u/VM/d1/photo%201.png',
      copy: '复制图片',
      name: 'photo.png',
      size: '2.0 KB',
      device: 'Pixel',
    },
    { note: 'a picture without a path shows its file icon', item: { ...base }, media: 'icon', copy: '复制图片', name: 'photo.png' },
    { note: 'a plain text: its content and its length in characters', item: { ...base, type: 'text', name: 'hi', content: 'hello', size: 0 }, media: 'text', body: 'hello', copy: '复制文本', name: null, size: '5字' },
    { note: 'a link text', item: { ...base, type: 'text', content: '  https://example.org/a ' }, media: 'link', body: 'https://example.org/a', copy: '复制链接', linkIcon: true },
    { note: 'a text with nothing in it', item: { ...base, type: 'text', name: '', content: '' }, media: 'text', body: '文本内容不可用' },
    { note: 'a video by its name', item: { ...base, name: 'clip.MP4', filePath: '/v/clip.MP4' }, media: 'video', copy: '复制文件' },
    { note: 'a video by its type', item: { ...base, name: 'clip', type: 'video', filePath: '/v/clip' }, media: 'video' },
    { note: 'a moving upload: the percentage and no actions', item: { ...base, name: 'a.zip', direction: 'send', status: 'uploading', progress: 42.6 }, progress: '43%', actions: false, status: 'uploading' },
    { note: 'a failed send', item: { ...base, name: 'a.zip', direction: 'send', status: 'failed', error: 'PEER_TIMEOUT' }, outcome: '传输失败', cls: 'is-failed' },
    { note: 'cancelled by the peer', item: { ...base, name: 'a.zip', status: 'cancelled', cancelledByPeer: true }, outcome: '对方已取消', cls: 'is-cancelled' },
    { note: 'cancelled here', item: { ...base, name: 'a.zip', status: 'cancelled' }, outcome: '已取消' },
    { note: 'a face-to-face file has the badge on its picture', item: { ...base, id: 'f2f-send-1-abc', name: 'a.zip' }, badge: 1 },
    { note: 'unless the badge is turned off', item: { ...base, id: 'f2f-send-1-abc', name: 'a.zip' }, props: { showF2fBadge: false }, badge: 0 },
    { note: 'a face-to-face text has it in the footer instead of a name', item: { ...base, id: 'f2f-send-text-1', type: 'text', content: 'x' }, badge: 1, name: null },
    { note: 'the device name given wins', item: { ...base }, props: { deviceName: 'My phone' }, device: 'My phone' },
    { note: 'a received face-to-face item names its sender', item: { id: 'r1', type: 'file', name: 'a.bin', sourceDeviceName: 'Nearby', timestamp: 0 }, device: 'Nearby', status: 'completed' },
    { note: 'no name at all', item: { id: 'r2', type: 'file', name: 'a.bin', timestamp: 0 }, device: '未知设备' },
    { note: 'no device line when turned off', item: { ...base }, props: { showDeviceLine: false }, device: null },
    { note: 'peer text stays text', item: { ...base, name: '<img src=x onerror=alert(1)>.bin', deviceName: '<b>Evil</b>' }, name: '<img src=x onerror=alert(1)>.bin', device: '<b>Evil</b>' },
  ]
  for (const c of cases) {
    it(c.note, async () => {
      const { root, part, text } = await card(c.item, c.props)
      if (c.media) expect(part('.transfer-grid-card__media').getAttribute('data-media')).toBe(c.media)
      if (c.src) expect(part('.transfer-grid-card__image').getAttribute('src')).toBe(c.src)
      if (c.body) expect(text('.transfer-grid-card__text-body')).toBe(c.body)
      if (c.linkIcon) expect(part('.transfer-grid-card__link-icon')).not.toBeNull()
      if (c.copy) expect(part('[data-action="copy"]').getAttribute('aria-label')).toBe(c.copy)
      if ('name' in c) expect(text('.transfer-grid-card__name')).toBe(c.name)
      if (c.size) expect(text('[data-part="size"]')).toBe(c.size)
      if ('device' in c) expect(text('[data-part="device"]')).toBe(c.device)
      if (c.progress) expect(text('[data-part="progress"]')).toBe(c.progress)
      if (c.actions === false) expect(part('.transfer-grid-card__actions')).toBeNull()
      if (c.outcome) expect(text('[data-part="outcome"]')).toBe(c.outcome)
      if (c.cls) expect(root.classList.contains(c.cls)).toBe(true)
      if ('badge' in c) expect(root.querySelectorAll('[data-part="f2f-badge"]')).toHaveLength(c.badge)
      expect(root.getAttribute('data-status')).toBe(c.status || c.item.status || 'completed')
      expect(root.querySelector('[onerror], b, script')).toBeNull()
    })
  }

  it('offers only the actions asked for, and the favorite filled when favorited', async () => {
    const actions = (root) => [...root.querySelectorAll('.transfer-grid-card__actions [data-action]')].map((b) => b.getAttribute('data-action'))
    let { root } = await card({ ...base, filePath: '/p/a.png' })
    expect(actions(root)).toEqual(['copy'])
    unmountAll()
    ;({ root } = await card({ ...base, filePath: '/p/a.png' }, { showFolderAction: true, showFavoriteAction: true, isFavorited: true, showDeleteAction: true }))
    expect(actions(root)).toEqual(['copy', 'folder', 'favorite', 'delete'])
    expect(root.querySelector('[data-action="favorite"]').getAttribute('aria-pressed')).toBe('true')
    unmountAll()
    // No folder for a text; nothing at all in edit mode.
    ;({ root } = await card({ ...base, type: 'text', content: 'x' }, { showFolderAction: true }))
    expect(actions(root)).toEqual(['copy'])
    unmountAll()
    ;({ root } = await card({ ...base }, { isEditing: true, showDeleteAction: true }))
    expect(root.querySelector('.transfer-grid-card__actions')).toBeNull()
  })
})

describe('what a card does', () => {
  it('clicks open, or select in edit mode; the picture gives a media click first; a right click and the device are told', async () => {
    const item = { ...base, filePath: '/p/a.png' }
    let c = await card(item)
    c.root.click()
    c.part('.transfer-grid-card__image').click()
    c.root.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }))
    c.part('[data-part="device"]').click()
    expect(c.events.map((e) => e[0])).toEqual(['click', 'media-click', 'click', 'contextmenu', 'device-click'])
    expect(c.events[1][1]).toBe(item)
    expect(c.events[3][2]).toBe(item)
    expect(c.events[4][1]).toMatchObject({ deviceId: 'd1', item })
    unmountAll()
    c = await card(item, { isEditing: true })
    c.root.click()
    c.part('.transfer-grid-card__image').click()
    expect(c.events.map((e) => e[0])).toEqual(['toggle-select', 'toggle-select'])
  })

  it('copies a file by its resolved path and a text as text, and marks the button', async () => {
    let c = await card({ ...base }, { resolveFilePath: () => '/r/photo.png' })
    c.part('[data-action="copy"]').click()
    await settle()
    expect(shell.invokes.find((i) => i.channel === 'copy-file-to-clipboard').args).toEqual(['/r/photo.png'])
    expect(c.part('[data-action="copy"]').getAttribute('data-copied')).toBe('ok')
    unmountAll()
    c = await card({ ...base, type: 'text', content: 'hello' })
    c.part('[data-action="copy"]').click()
    await settle()
    expect(shell.invokes.find((i) => i.channel === 'set-clipboard-content').args).toEqual(['hello'])
    unmountAll()
    shell.answers['copy-file-to-clipboard'] = new Error('FILE_NOT_FOUND')
    c = await card({ ...base, filePath: '/gone.png' })
    c.part('[data-action="copy"]').click()
    await settle()
    expect(c.part('[data-action="copy"]').getAttribute('data-copied')).toBe('failed')
  })

  it('shows the folder, and says so when that fails; favorite and delete are handed up', async () => {
    let c = await card({ ...base, filePath: '/p/a.png' }, { showFolderAction: true, showFavoriteAction: true, showDeleteAction: true })
    c.part('[data-action="folder"]').click()
    c.part('[data-action="favorite"]').click()
    c.part('[data-action="delete"]').click()
    await settle()
    expect(shell.invokes.find((i) => i.channel === 'show-item-in-folder').args).toEqual(['/p/a.png'])
    expect(c.events.map((e) => e[0])).toEqual(['favorite', 'delete'])
    unmountAll()
    shell.answers['show-item-in-folder'] = new Error('nope')
    c = await card({ ...base, filePath: '/p/a.png' }, { showFolderAction: true })
    c.part('[data-action="folder"]').click()
    await settle()
    expect([...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())).toContain('打开所在文件夹失败')
  })

  it('drags the picture out through the shell, and a broken picture gives way to its icon', async () => {
    const c = await card({ ...base, filePath: '/p/a.png' })
    c.part('.transfer-grid-card__image').dispatchEvent(new Event('dragstart', { bubbles: true, cancelable: true }))
    await settle()
    expect(shell.sends.filter((s) => s.channel === 'start-drag').map((s) => s.args[0].filePath)).toEqual(['/p/a.png'])
    c.part('.transfer-grid-card__image').dispatchEvent(new Event('error'))
    await settle()
    expect(c.part('.transfer-grid-card__image')).toBeNull()
    expect(c.part('.transfer-grid-card__media').getAttribute('data-media')).toBe('icon')
  })
})
