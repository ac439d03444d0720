import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { currentLanguage } from '../src/i18n/language.js'
import SvgIcon from '../src/kit/SvgIcon.vue'
import FileTypeIcon from '../src/kit/FileTypeIcon.vue'
import SearchBar from '../src/kit/SearchBar.vue'
import { appConfirm } from '../src/kit/appConfirm.js'
import { ICON_URLS, iconUrl } from '../src/kit/icons.js'
import {
  DEVICE_ICON_KEYS,
  deviceCategory,
  deviceDisplayName,
  deviceIconKey,
  deviceIconUrl,
  deviceModelText,
  normalizeDeviceKind,
} from '../src/kit/deviceKinds.js'
import { FILE_KINDS, fileTypeKind, fileTypePicture, isImageFile, isVideoFile } from '../src/kit/fileKinds.js'
import { linkFromClick, looksLikeMarkdown, openClickedLink, renderMarkdown } from '../src/kit/markdown.js'
import { readClipboardForSend } from '../src/kit/clipboard.js'
import { cardSize, durationText } from '../src/kit/videoCard.js'
import { createVideoMetaService, extractVideoFrame, thumbnailSize } from '../src/kit/videoMeta.js'
import AppDialog from '../src/kit/AppDialog.vue'
import { mount, settle } from './mount.js'
import { recordingIpc } from './recording.js'

const ICON_NAMES = `404 action/devices-search action/face-to-face action/help action/history action/qr action/radar-2
action/radar action/settings action/share action/update all burn-after-reading chevron-left chevron-right clipboard-send
edit file image info key link nav/chat nav/devices nav/favorites nav/history nav/settings nav/transfer pin-off pin receive
search send-error send-loading send-success send setting/alert-circle setting/alert-triangle setting/badge setting/bell
setting/browser setting/circle-check setting/clipboard-sync setting/clipboard setting/clock setting/copy
setting/device-desktop setting/download setting/eye-off setting/file-text setting/files setting/float-widget
setting/folder setting/gauge setting/info-circle setting/language setting/layout-topbar setting/lock-open setting/lock
setting/message setting/network setting/palette setting/pencil setting/plug setting/refresh setting/route
setting/settings setting/shield-lock setting/trash text timer-10s timer-30s timer-90s unbind user video website x-sm x`.split(/\s+/)

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  document.body.innerHTML = ''
})

describe('icons', () => {
  it('every SvgIcon name has its own drawing on the 24-unit grid, and nothing else is drawn', () => {
    expect(ICON_NAMES).toHaveLength(79)
    expect(Object.keys(ICON_URLS).sort()).toEqual([...ICON_NAMES].sort())
    const root = join(process.cwd(), 'src/assets/icons')
    for (const name of ICON_NAMES) {
      const svg = readFileSync(join(root, `${name}.svg`), 'utf8')
      expect(svg, name).toContain('viewBox="0 0 24 24"')
      expect(svg, name).toContain('stroke="currentColor"')
      expect(svg, name).toContain('stroke-width="1.75"')
      expect(iconUrl(name), name).not.toBe('')
    }
  })

  const mounted = [
    { name: 'nav/chat', drawn: true },
    { name: 'setting/shield-lock', drawn: true },
    { name: 'no/such-icon', drawn: false },
    { name: '', drawn: false },
    { name: 'constructor', drawn: false },
  ]
  for (const c of mounted) {
    it(`SvgIcon "${c.name}" ${c.drawn ? 'shows its picture' : 'shows nothing'}`, () => {
      const { host, unmount } = mount(SvgIcon, { name: c.name })
      const span = host.querySelector('span.ms-icon')
      expect(span.getAttribute('aria-hidden')).toBe('true')
      expect(!!span.querySelector('.ms-icon__picture')).toBe(c.drawn)
      unmount()
    })
  }

  it('the file kinds and the device keys each have one picture', () => {
    expect(FILE_KINDS).toHaveLength(19)
    const kinds = readdirSync(join(process.cwd(), 'src/assets/file-types')).map((f) => f.replace('.svg', ''))
    expect(kinds.sort()).toEqual([...FILE_KINDS].sort())
    const devices = readdirSync(join(process.cwd(), 'src/assets/devices')).map((f) => f.replace('.svg', ''))
    expect(devices.sort()).toEqual([...DEVICE_ICON_KEYS].sort())
    for (const key of DEVICE_ICON_KEYS) expect(deviceIconUrl(key === 'linux' ? 'computer' : key, key === 'linux' ? 'Linux' : '')).toBeTruthy()
  })
})

describe('deviceIconKey', () => {
  // [type, platform, model, name, key]; guards the order of the rules.
  const cases = [
    ['desktop_mac', 'macOS', 'Mac mini', '', 'macmini'],
    ['smartphone', '', '', 'My MacMini', 'macmini'],
    ['smartphone', 'iOS', '', '', 'phone_iphone'],
    ['phone', 'HarmonyOS', '', '', 'phone_harmony'],
    ['smartphone', 'HMOS 4', '', '', 'phone_harmony'],
    ['smartphone', 'Android', '', '', 'phone_android'],
    ['tablet', 'iPadOS', '', '', 'tablet_ios'],
    ['tablet_mac', 'hongmeng', '', '', 'tablet_harmony'],
    ['tablet', 'android', '', '', 'tablet_android'],
    ['laptop_windows', 'linux', '', '', 'laptop_windows'],
    ['laptop', 'Ubuntu Linux', '', '', 'linux'],
    ['desktop', 'linux', '', '', 'linux'],
    ['pc', 'Darwin', '', '', 'desktop_mac'],
    ['laptop', 'windows', '', '', 'laptop_windows'],
    ['computer', '', '', '', 'desktop_windows'],
    ['', 'iPad', '', '', 'tablet_ios'],
    ['', 'iPhone', '', '', 'phone_iphone'],
    ['', 'darwin', '', '', 'desktop_mac'],
    ['', 'Win32', '', '', 'desktop_windows'],
    ['', 'linux', '', '', 'linux'],
    ['Smartphone', 'iOS', '', '', 'phone_iphone'],
    [undefined, undefined, undefined, undefined, 'phone_android'],
  ]
  for (const [type, platform, model, name, key] of cases) {
    it(`${type}/${platform}/${model || name || '-'} -> ${key}`, () => expect(deviceIconKey(type, platform, model, name)).toBe(key))
  }
})

describe('device names and kinds', () => {
  it('display names drop invisible characters and fall back to the name', () => {
    expect(deviceDisplayName({ remark: '\u200B\u200B', name: ' Desk ' })).toBe('Desk')
    expect(deviceDisplayName({ remark: 'Li\u0007ly\uFEFF', name: 'x' })).toBe('Lily')
    expect(deviceDisplayName({ remark: '', name: '\u200D' })).toBe('')
    expect(deviceDisplayName(null)).toBe('')
  })
  it('model texts', () => {
    expect(deviceModelText(null)).toBe('未提供')
    expect(deviceModelText({ model: ' Pixel 8 ' })).toBe('Pixel 8')
    expect(deviceModelText({ platform: 'Android', type: 'smartphone' })).toBe('Android · 手机')
    expect(deviceModelText({ type: 'watch' })).toBe('未知设备')
  })
  const kinds = [
    [{ type: 'phone', platform: 'ios' }, undefined, 'smartphone', 'ios'],
    [{ type: 'laptop_mac' }, undefined, 'laptop_mac', undefined],
    [{ type: 'x', platform: ' iPad ' }, undefined, 'tablet_mac', 'iPad'],
    [{ type: 'x', platform: 'HarmonyOS' }, undefined, 'smartphone', 'HarmonyOS'],
    [{ platform: 'Linux' }, undefined, 'computer', 'Linux'],
    [{ platform: 'plan9' }, 'tablet', 'tablet_mac', ''],
    [{}, 'fridge', 'computer', ''],
  ]
  for (const [device, fallback, type, platform] of kinds) {
    it(`normalizeDeviceKind ${JSON.stringify(device)} ${fallback || ''}`, () => {
      const kind = normalizeDeviceKind(device, fallback)
      expect(kind.type).toBe(type)
      expect(kind.platform).toBe(platform)
    })
  }
  it('categories', () => {
    expect(['smartphone', 'tablet_mac', 'desktop_windows', 'computer', 'phone'].map(deviceCategory)).toEqual(['phone', 'tablet', 'computer', 'computer', undefined])
  })
})

describe('file kinds', () => {
  // [mimeType, fileName, kind]: the name wins over the type; plain text by its extension.
  const cases = [
    ['text/plain', 'notes.md', 'md'],
    ['text/plain', '', 'plain-text'],
    ['text/plain', 'app.log', 'text'],
    ['text', 'README', 'plain-text'],
    ['', 'Report.DOCX', 'word'],
    ['', 'image', 'image'],
    ['application/octet-stream', 'a.tar.gz', 'archive'],
    ['image/heic', 'IMG_1.HEIC', 'image'],
    ['video/quicktime', '', 'video'],
    ['audio/mpeg', '', 'audio'],
    ['text/markdown', '', 'md'],
    ['application/pdf', '', 'pdf'],
    ['application/x-7z-compressed', '', 'archive'],
    ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', '', 'word'],
    ['application/vnd.ms-excel', '', 'excel'],
    ['application/vnd.ms-powerpoint', '', 'ppt'],
    ['text/uri-list', '', 'link'],
    ['application/json', '', 'json'],
    ['text/javascript', '', 'code'],
    ['application/vnd.android.package-archive', '', 'apk'],
    ['', 'App.ipa', 'ipa'],
    ['', 'setup.msi', 'exe'],
    ['', 'disk.dmg', 'dmg'],
    ['', 'main.cpp', 'code'],
    ['application/x-unknown', 'blob.bin', 'file'],
  ]
  for (const [mime, name, kind] of cases) {
    it(`${mime || '-'} + ${name || '-'} -> ${kind}`, () => expect(fileTypeKind(mime, name)).toBe(kind))
  }

  it('FileTypeIcon shows the picture of its kind at its size', () => {
    const md = mount(FileTypeIcon, { mimeType: 'text/plain', fileName: 'a.md', size: 32 })
    const img = md.host.querySelector('img')
    expect(img.dataset.kind).toBe('md')
    expect(img.getAttribute('src')).toBe(fileTypePicture('md'))
    expect(img.style.width).toBe('32px')
    expect(img.getAttribute('draggable')).toBe('false')
    const plain = mount(FileTypeIcon, { mimeType: 'text/plain' })
    expect(plain.host.querySelector('img')).toBeNull()
    expect(plain.host.querySelector('[data-kind="plain-text"]')).not.toBeNull()
  })

  const images = [
    ['image/svg+xml', '', false],
    ['image/png', '', true],
    ['HEIC', '', true],
    [' image ', '', true],
    ['', 'photo.webp', true],
    ['', 'image', true],
    ['application/zip', 'a.zip', false],
  ]
  for (const [mime, name, want] of images) {
    it(`isImageFile(${mime || '-'}, ${name || '-'}) = ${want}`, () => expect(isImageFile(mime, name)).toBe(want))
  }
  it('isVideoFile', () => {
    expect([isVideoFile('video/mp4'), isVideoFile('MKV'), isVideoFile('', 'clip.3gp'), isVideoFile('', 'clip.gif')]).toEqual([true, true, true, false])
  })
})

describe('looksLikeMarkdown', () => {
  const cases = [
    ['#', false, 'a single character'],
    ['hello world', false, 'plain text'],
    ['# Title', true, 'heading'],
    ['  > quoted', true, 'quote'],
    ['- item', true, 'bullet'],
    ['1. first', true, 'numbered item'],
    ['2024.5 was a year', false, 'digits and a dot without a blank'],
    ['```\ncode\n```', true, 'fenced block'],
    ['this is **bold**', true, 'bold'],
    ['~~gone~~', true, 'strike-through'],
    ['run `ls`', true, 'inline code'],
    ['[site](https://x.y)', true, 'link'],
    ['| a | b |', true, 'table row'],
    ['text^[note]', true, 'inline footnote'],
    ['[^1]: note', true, 'footnote definition'],
    ['==marked==', true, 'mark'],
    ['H~2~O', true, 'subscript'],
    ['x^2^', true, 'superscript'],
    ['price: 5 * 3', false, 'a lone asterisk'],
  ]
  for (const [text, want, note] of cases) {
    it(note, () => expect(looksLikeMarkdown(text)).toBe(want))
  }
})

describe('renderMarkdown', () => {
  it('renders links to a new target, never raw HTML or script links', () => {
    const html = renderMarkdown('**hi** <img src=x onerror="window.__x=1"> [a](https://example.com) [b](javascript:alert(1)) https://bare.example')
    const box = document.createElement('div')
    box.innerHTML = html
    expect(box.querySelector('strong').textContent).toBe('hi')
    expect(box.querySelector('img')).toBeNull()
    expect(box.textContent).toContain('<img src=x')
    const links = [...box.querySelectorAll('a')]
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://example.com', 'https://bare.example'])
    for (const a of links) {
      expect(a.getAttribute('target')).toBe('_blank')
      expect(a.getAttribute('rel')).toBe('noopener noreferrer')
    }
    expect(box.querySelector('[href^="javascript"]')).toBeNull()
    expect(renderMarkdown('   ')).toBe('')
  })
  it('task items become check boxes placed before their labels', () => {
    const box = document.createElement('div')
    box.innerHTML = renderMarkdown('- [x] done\n- [ ] open')
    expect([...box.querySelectorAll('input[type=checkbox]')].map((i) => i.checked)).toEqual([true, false])
  })
})

describe('links from clicks', () => {
  function clickOn(html, selector) {
    const box = document.createElement('div')
    box.innerHTML = html
    document.body.appendChild(box)
    const target = box.querySelector(selector)
    return { target, preventDefault: vi.fn() }
  }
  it('finds the anchor above the click', () => {
    expect(linkFromClick(clickOn('<a href="https://a.b/"><b>x</b></a>', 'b'))).toBe('https://a.b/')
    expect(linkFromClick(clickOn('<a href="#top"><b>x</b></a>', 'b'))).toBeUndefined()
    expect(linkFromClick(clickOn('<span>x</span>', 'span'))).toBeUndefined()
  })
  // Only web links leave for the system browser; a new-window link is the shell opener's.
  const cases = [
    ['<a href="https://a.b/">x</a>', true, true],
    ['<a href="http://a.b/">x</a>', true, true],
    ['<a href="file:///etc/passwd">x</a>', false, true],
    ['<a href="javascript:alert(1)">x</a>', false, true],
    ['<a href="mailto:a@b.c">x</a>', false, true],
    ['<a href="https://a.b/" target="_blank">x</a>', false, false],
  ]
  for (const [html, sent, prevented] of cases) {
    it(html, () => {
      const ipc = recordingIpc()
      const event = clickOn(html, 'a')
      openClickedLink(event, ipc)
      expect(ipc.calls.length > 0).toBe(sent)
      if (sent) expect(ipc.calls[0]).toMatchObject({ kind: 'send', channel: 'open-external' })
      expect(event.preventDefault.mock.calls.length > 0).toBe(prevented)
    })
  }
})

describe('readClipboardForSend', () => {
  const cases = [
    { note: 'files', answers: { 'get-clipboard-files': { success: true, filePaths: ['/a'], imagePreview: 'data:x' } }, want: { type: 'files', filePaths: ['/a'], imagePreview: 'data:x' } },
    { note: 'text object', answers: { 'get-clipboard-files': { success: false, filePaths: [] }, 'get-clipboard-content': { text: 'hi' } }, want: { type: 'text', filePaths: [], text: 'hi' } },
    { note: 'files fail, text', answers: { 'get-clipboard-files': new Error('x'), 'get-clipboard-content': 'yo' }, want: { type: 'text', filePaths: [], text: 'yo' } },
    { note: 'both fail', answers: { 'get-clipboard-files': new Error('x'), 'get-clipboard-content': new Error('y') }, want: { type: 'empty', filePaths: [] } },
  ]
  for (const c of cases) {
    it(c.note, async () => expect(await readClipboardForSend(recordingIpc(c.answers))).toEqual(c.want))
  }
})

describe('search bar', () => {
  it('Escape clears, emits escape and keeps the key to itself', async () => {
    const seen = []
    const outside = vi.fn()
    document.addEventListener('keydown', outside)
    const { host, unmount } = mount(SearchBar, { modelValue: 'abc', 'onUpdate:modelValue': (v) => seen.push(['update', v]), onEscape: () => seen.push(['escape']) })
    const input = host.querySelector('input')
    expect(host.querySelector('.search-bar__clear')).not.toBeNull()
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(seen).toEqual([['update', ''], ['escape']])
    expect(outside).not.toHaveBeenCalled()
    document.removeEventListener('keydown', outside)
    unmount()
  })
})

describe('appConfirm', () => {
  // A closed confirmation removes itself 200 ms later; let it before the page is cleared.
  afterEach(() => new Promise((resolve) => setTimeout(resolve, 250)))
  const click = (selector) => document.body.querySelector(selector).click()

  it('shows the message as text with the translated buttons, and confirm resolves', async () => {
    currentLanguage.value = 'en'
    const answer = appConfirm('<b>确定</b>\n第二行', '退出确认', { confirmButtonText: '退出', danger: true })
    await settle()
    const message = document.body.querySelector('.app-confirm__message')
    expect(message.textContent).toBe('<b>确定</b>\n第二行')
    expect(message.querySelector('b')).toBeNull()
    expect(document.body.querySelector('.app-confirm__confirm').textContent.trim()).toBe('Quit')
    expect(document.body.querySelector('.app-confirm__cancel').textContent.trim()).toBe('Cancel')
    click('.app-confirm__confirm')
    await expect(answer).resolves.toBeUndefined()
  })

  it('cancel and Escape reject with "cancel"', async () => {
    const first = appConfirm('a', '')
    await settle()
    click('.app-confirm__cancel')
    await expect(first).rejects.toBe('cancel')
    const second = appConfirm('b', '')
    const dismissed = expect(second).rejects.toBe('cancel')
    await settle()
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    await dismissed
  })

  it('returns the check box state when asked', async () => {
    const answer = appConfirm('a', 't', { checkboxText: '同时删除已下载的文件', returnChecked: true })
    await settle()
    document.body.querySelector('.app-confirm__check input').click()
    await settle()
    click('.app-confirm__confirm')
    await expect(answer).resolves.toBe(true)
  })
})

describe('AppDialog', () => {
  const cases = [
    { props: {}, dialog: ['app-dialog', 'app-dialog--headerless'], overlay: ['app-dialog-overlay'] },
    { props: { title: '退出确认', topmost: true, dialogClass: 'x' }, dialog: ['app-dialog', 'x'], overlay: ['app-dialog-overlay', 'app-dialog-overlay--topmost'] },
  ]
  for (const c of cases) {
    it(JSON.stringify(c.props), async () => {
      const { unmount } = mount(AppDialog, { modelValue: true, ...c.props }, { slots: { default: () => 'body' } })
      await settle()
      const dialog = document.body.querySelector('.el-dialog')
      for (const name of c.dialog) expect(dialog.classList.contains(name), name).toBe(true)
      expect(dialog.classList.contains('app-dialog--headerless')).toBe(c.dialog.includes('app-dialog--headerless'))
      const overlay = document.body.querySelector('.el-overlay')
      for (const name of c.overlay) expect(overlay.classList.contains(name), name).toBe(true)
      expect(overlay.classList.contains('app-dialog-overlay--topmost')).toBe(c.overlay.includes('app-dialog-overlay--topmost'))
      expect(document.body.querySelector('.el-dialog__headerbtn')).toBeNull()
      if (c.props.title) expect(document.body.querySelector('.app-dialog__title').textContent).toBe('退出确认')
      unmount()
    })
  }
})

describe('video cards', () => {
  const sizes = [
    { meta: { width: 4000, height: 100 }, want: { width: '260px', height: '90px' }, note: 'a wide video is raised to the minimum height' },
    { meta: { width: 1920, height: 1080 }, want: { width: '260px', height: '146px' }, note: 'landscape' },
    { meta: { width: 100, height: 50 }, want: { width: '120px', height: '90px' }, note: 'small videos are never scaled up' },
    { meta: null, want: { width: '200px', height: '150px' }, note: 'unknown size' },
  ]
  for (const s of sizes) it(s.note, () => expect(cardSize(s.meta)).toEqual(s.want))
  it('duration badge and thumbnail sizes', () => {
    expect([durationText(59_400), durationText(61_600), durationText(3_600_000), durationText(undefined)]).toEqual(['0:59', '1:02', '60:00', ''])
    expect(thumbnailSize(1920, 1080)).toEqual({ width: 320, height: 180 })
    expect(thumbnailSize(0, 0)).toEqual({ width: 320, height: 240 })
  })
})

describe('video metadata service', () => {
  function memoryCache() {
    const entries = new Map()
    return { entries, get: async (k) => entries.get(k), put: async (k, v) => void entries.set(k, v) }
  }
  const META = { thumbnailUrl: 'data:image/jpeg;base64,AA', durationMs: 2000, width: 320, height: 180 }

  it('three cards asking at once cause one extraction; a changed file gets a new key', async () => {
    const cache = memoryCache()
    const saved = []
    let stat = { size: 10, mtime: 5 }
    let release
    const extract = vi.fn(() => new Promise((resolve) => (release = resolve)))
    const meta = createVideoMetaService({ fileStat: async () => stat, saveToDatabase: async (r) => saved.push(r), cache, extract })
    const asked = [meta('/v.mp4'), meta('/v.mp4'), meta('/v.mp4')]
    await settle()
    release(META)
    expect(await Promise.all(asked)).toEqual([META, META, META])
    expect(extract).toHaveBeenCalledTimes(1)
    expect([...cache.entries.keys()]).toEqual(['/v.mp4:5:10'])
    expect(await meta('/v.mp4')).toEqual(META)
    expect(extract).toHaveBeenCalledTimes(1)
    await settle()
    expect(saved).toEqual([{ path: '/v.mp4', width: 320, height: 180, durationMs: 2000, thumbnailPath: META.thumbnailUrl, type: 'video' }])
    stat = { size: 11, mtime: 6 }
    const again = meta('/v.mp4')
    await settle()
    release(META)
    await again
    expect(extract).toHaveBeenCalledTimes(2)
    expect([...cache.entries.keys()]).toEqual(['/v.mp4:5:10', '/v.mp4:6:11'])
  })

  it('a video that neither loads nor fails gives up after the time limit and leaves no element', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      let answer = 'pending'
      extractVideoFrame('/stuck.mp4').then((value) => (answer = value))
      expect(document.body.querySelectorAll('video')).toHaveLength(1)
      expect(document.body.querySelector('video').getAttribute('src')).toBe('/__local/stuck.mp4')
      await vi.advanceTimersByTimeAsync(14_999)
      expect(answer).toBe('pending')
      await vi.advanceTimersByTimeAsync(1)
      expect(answer).toBeNull()
      expect(document.body.querySelectorAll('video')).toHaveLength(0)
    } finally {
      vi.useRealTimers()
    }
  })

  it('a failed stat, a failing cache and a failed extraction answer null and store nothing', async () => {
    const put = vi.fn()
    const meta = createVideoMetaService({
      fileStat: async () => Promise.reject('FILE_NOT_FOUND'),
      saveToDatabase: vi.fn(),
      cache: { get: async () => Promise.reject(new Error('closed')), put },
      extract: async () => null,
    })
    expect(await meta('/gone.mp4')).toBeNull()
    expect(await meta('')).toBeNull()
    expect(put).not.toHaveBeenCalled()
  })
})

describe('static media', () => {
  it('the chime is PCM 16-bit mono 44,100 Hz, 0.5 s, 44,144 bytes, and the script makes the same bytes', async () => {
    const wav = readFileSync(join(process.cwd(), 'src/assets/sounds/chime.wav'))
    expect(wav.length).toBe(44_144)
    const header = {
      riff: wav.toString('ascii', 0, 4),
      riffSize: wav.readUInt32LE(4),
      wave: wav.toString('ascii', 8, 12),
      fmt: wav.toString('ascii', 12, 16),
      fmtSize: wav.readUInt32LE(16),
      format: wav.readUInt16LE(20),
      channels: wav.readUInt16LE(22),
      rate: wav.readUInt32LE(24),
      byteRate: wav.readUInt32LE(28),
      blockAlign: wav.readUInt16LE(32),
      bits: wav.readUInt16LE(34),
      data: wav.toString('ascii', 36, 40),
      dataSize: wav.readUInt32LE(40),
    }
    expect(header).toEqual({
      riff: 'RIFF', riffSize: 44_136, wave: 'WAVE', fmt: 'fmt ', fmtSize: 16, format: 1, channels: 1,
      rate: 44_100, byteRate: 88_200, blockAlign: 2, bits: 16, data: 'data', dataSize: 44_100,
    })
    expect(header.dataSize / header.byteRate).toBe(0.5)
    const { chimeSamples, wavFile } = await import('../scripts/make-chime.mjs')
    expect(wavFile(chimeSamples()).equals(wav)).toBe(true)
  })

  // The rail and the radar show the logos at tens of pixels: their copies stay small, or the
  // main window's first frame waits again for a 1024-pixel picture to be decoded.
  it('the logos are 1024 x 1024 PNGs, the plain one with a palette, with 256 x 256 RGBA copies', () => {
    const read = (name) => readFileSync(join(process.cwd(), 'src/assets/logo', name))
    const logos = [
      ['logo.png', 1024, 3],
      ['logo-lettering.png', 1024, 6],
      ['logo-256.png', 256, 6],
      ['logo-lettering-256.png', 256, 6],
    ]
    for (const [name, side, colourType] of logos) {
      const png = read(name)
      expect(png.toString('ascii', 12, 16), name).toBe('IHDR')
      expect([png.readUInt32BE(16), png.readUInt32BE(20), png[25]], name).toEqual([side, side, colourType])
    }
  })
})

describe('the video card', () => {
  // A path that changes back and forth while its first answer is still under way: the card
  // ends on the known answer, never on a spinner.
  it('stops its spinner when it comes back to a path it already knows', async () => {
    const { h, ref } = await import('vue')
    const { default: VideoCard } = await import('../src/kit/VideoCard.vue')
    const { mount, settle, unmountAll } = await import('./mount.js')
    let releaseA
    const slowA = new Promise((resolve) => (releaseA = resolve))
    const original = window.electron?.ipcRenderer
    window.electron = { ...(window.electron || {}), ipcRenderer: { invoke: (channel, path) => (path === '/a.mp4' ? slowA : Promise.resolve({ width: 320, height: 180, durationMs: 5000 })) } }
    try {
      const path = ref('/b.mp4')
      const view = mount({ setup: () => () => h(VideoCard, { filePath: path.value }) })
      await settle()
      const spinning = () => !!view.host.querySelector('.video-card__loading')
      expect(spinning()).toBe(false)
      path.value = '/a.mp4'
      await settle()
      expect(spinning()).toBe(true)
      path.value = '/b.mp4'
      await settle()
      expect(spinning()).toBe(false)
      releaseA({ width: 320, height: 180, durationMs: 1000 })
      await settle()
      expect(spinning()).toBe(false)
      unmountAll()
    } finally {
      if (original) window.electron.ipcRenderer = original
    }
  })
})
