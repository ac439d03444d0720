import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import MarkdownEditorWindowView from '../src/pages/markdownEditor/MarkdownEditorWindowView.vue'
import { initialEditorState, syncedScrollTop } from '../src/pages/markdownEditor/editorRules.js'
import FavoriteDialog from '../src/components/favorites/FavoriteDialog.vue'
import ImagePreviewView from '../src/pages/imagePreview/ImagePreviewView.vue'
import { resetFavoriteStoreForTests } from '../src/stores/favoriteStore.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

function shellWithEmit() {
  const shell = recordingShell()
  shell.emitted = []
  shell.emit = (event, payload) => {
    shell.emitted.push({ event, payload })
    shell.emitNative(event, payload)
    return Promise.resolve()
  }
  shell.answers['db:kv:get'] = '1'
  shell.answers['db:favorites:getAll'] = []
  shell.answers['db:groups:getAll'] = []
  window.__velmarenShell = shell
  return shell
}

function post(data) {
  window.dispatchEvent(new MessageEvent('message', { data }))
}

function click(el) {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true }))
}

beforeEach(() => {
  localStorage.clear()
  currentLanguage.value = 'zh-CN'
  resetFavoriteStoreForTests()
  for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
})
afterEach(() => {
  unmountAll()
  document.body.innerHTML = ''
  delete window.__velmarenShell
})

describe('editor rules', () => {
  const inits = [
    { message: { type: 'init-markdown-editor', content: '# a', theme: 'dark' }, state: { content: '# a', pinned: false, dark: true } },
    { message: { type: 'init-markdown-editor', content: 5 }, state: { content: '', pinned: false, dark: false } },
    { message: { type: 'init-markdown-editor', pinned: true, theme: 'light' }, state: { content: '', pinned: true, dark: false } },
    { message: { type: 'init-markdown-editor', pinned: 'yes' }, state: { content: '', pinned: false, dark: false } },
  ]
  for (const c of inits) it(JSON.stringify(c.message), () => expect(initialEditorState(c.message)).toEqual(c.state))

  const scrolls = [
    { editor: { scrollTop: 50, scrollHeight: 200, clientHeight: 100 }, preview: { scrollHeight: 500, clientHeight: 100 }, top: 200 },
    { editor: { scrollTop: 0, scrollHeight: 100, clientHeight: 100 }, preview: { scrollHeight: 500, clientHeight: 100 }, top: null },
    { editor: { scrollTop: 100, scrollHeight: 200, clientHeight: 100 }, preview: { scrollHeight: 50, clientHeight: 100 }, top: 0 },
  ]
  for (const c of scrolls) it(`scroll ${JSON.stringify(c.editor)}`, () => expect(syncedScrollTop(c.editor, c.preview)).toBe(c.top))
})

describe('the editor window and the favorite dialog', () => {
  it('"确认回填" reaches every window as markdown-editor:apply {content} and fills the open dialog', async () => {
    const shell = shellWithEmit()
    const dialog = mount(FavoriteDialog, { visible: true })
    const editor = mount(MarkdownEditorWindowView)
    await settle()
    post({ type: 'init-markdown-editor', content: 'draft', theme: 'light' })
    await settle()
    const area = editor.host.querySelector('.md-editor__input')
    expect(area.value).toBe('draft')
    area.value = '# Title\n\n**bold**'
    area.dispatchEvent(new Event('input'))
    await settle()
    expect(editor.host.querySelector('.preview-area strong').textContent).toBe('bold')
    click(editor.host.querySelector('[data-action="apply"]'))
    await settle()
    expect(shell.emitted).toEqual([{ event: 'markdown-editor:apply', payload: { content: '# Title\n\n**bold**' } }])
    expect(shell.sends.map((s) => s.channel)).toEqual(['window-close'])
    expect(document.querySelector('[data-field="content"]').value).toBe('# Title\n\n**bold**')
    dialog.unmount()
    await settle()
    expect(shell.unlistened).toContain('markdown-editor:apply')
  })

  it('starts unpinned, pins by its button, cancels by Escape', async () => {
    const shell = shellWithEmit()
    const editor = mount(MarkdownEditorWindowView)
    await settle()
    post({ type: 'init-markdown-editor', content: 'x' })
    await settle()
    const pin = editor.host.querySelector('[data-action="pin"]')
    expect(pin.getAttribute('aria-pressed')).toBe('false')
    click(pin)
    await settle()
    expect(pin.getAttribute('aria-pressed')).toBe('true')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(shell.sends.map((s) => [s.channel, s.args])).toEqual([
      ['markdown-editor-toggle-pin', [true]],
      ['window-close', []],
    ])
    expect(shell.emitted).toEqual([])
  })

  it('a link in the preview leaves through the opener, not by navigating the window', async () => {
    const shell = shellWithEmit()
    const editor = mount(MarkdownEditorWindowView)
    await settle()
    post({ type: 'init-markdown-editor', content: '[site](https://example.org) [bad](javascript:alert(1))' })
    await settle()
    const links = editor.host.querySelectorAll('.preview-area a')
    expect([...links].map((a) => a.getAttribute('href'))).toEqual(['https://example.org'])
    expect(links[0].getAttribute('target')).toBe('_blank')
    expect(shell.sends).toEqual([])
  })
})

describe('the image preview window', () => {
  it('takes the posted items, rotates by -90 and copies by path when the picture cannot be drawn', async () => {
    const shell = shellWithEmit()
    const view = mount(ImagePreviewView)
    await settle()
    post({ images: [{ url: '/__local/home/u/a.jpg', name: 'a.jpg' }, { url: '/__local/home/u/b.OGG', name: 'b.OGG' }], initialIndex: 0 })
    await settle()
    expect(view.host.querySelector('[data-preview-image]').getAttribute('src')).toBe('/__local/home/u/a.jpg')
    click(view.host.querySelector('[data-action="rotate"]'))
    await settle()
    expect(view.host.querySelector('[data-preview-image]').style.transform).toContain('rotate(-90deg)')
    click(view.host.querySelector('[data-action="copy"]'))
    await settle()
    expect(shell.invokes.find((c) => c.channel === 'image-preview:copy-clipboard').args).toEqual([{ filePath: '/home/u/a.jpg' }])
    expect(view.host.querySelector('.image-preview__toast').textContent).toBe('已复制')
    click(view.host.querySelector('[data-action="next"]'))
    await settle()
    expect(view.host.querySelector('video')).not.toBeNull()
    expect(view.host.querySelector('[data-action="rotate"]')).toBeNull()
    expect(shell.invokes.some((c) => c.channel === 'video:get-meta')).toBe(false)
  })
})
