import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../src/bridge/install.js'
import { currentLanguage } from '../src/i18n/language.js'
import FavoritesView from '../src/components/favorites/FavoritesView.vue'
import { resetFavoriteStoreForTests } from '../src/stores/favoriteStore.js'
import { mount, settle, unmountAll } from './mount.js'
import { recordingShell } from './recording.js'

const items = [
  { id: 'fav-1', type: 'custom', title: 'note', content: '# Plan\n\n**bold**', mimeType: 'text/markdown', groupId: 'grp-1', createdAt: Date.now() },
  { id: 'fav-2', type: 'link', title: 'x', content: 'https://example.org', linkMeta: { url: 'https://example.org', title: '<b>Example</b>' }, createdAt: Date.now() },
  { id: 'fav-3', type: 'file', title: 'a.pdf', content: 'a.pdf', filePath: '/f/a.pdf', mimeType: 'application/pdf', fileSize: 2048, note: 'keep', createdAt: Date.now() },
]

function shell() {
  const s = recordingShell()
  Object.assign(s.answers, {
    'db:kv:get': '1',
    'db:favorites:getAll': items,
    'db:groups:getAll': [{ id: 'grp-1', name: 'Work', color: 'red' }],
    'file:exists': true,
  })
  window.__velmarenShell = s
  return s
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

const ids = (host) => [...host.querySelectorAll('.favorite-card')].map((c) => c.dataset.favorite)
const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }))

describe('the favorites drawer', () => {
  it('the hover copy marks its success with a check, and a missing file with none', async () => {
    const s = shell()
    s.answers['file:exists'] = false
    const view = mount(FavoritesView)
    await settle(5)
    const copyOf = (id) => view.host.querySelector(`[data-favorite="${id}"] .favorite-card__action[data-copied]`)
    click(copyOf('fav-1'))
    await settle(4)
    expect(copyOf('fav-1').dataset.copied).toBe('true')
    click(copyOf('fav-3'))
    await settle(4)
    expect(copyOf('fav-3').dataset.copied).toBe('false')
  })

  it('lists, filters by tab and group, renders Markdown sanitised and the link title as text', async () => {
    shell()
    const view = mount(FavoritesView)
    await settle(5)
    expect(ids(view.host)).toEqual(['fav-1', 'fav-2', 'fav-3'])
    expect(view.host.querySelector('[data-favorite="fav-1"] .favorite-markdown-snippet strong').textContent).toBe('bold')
    expect(view.host.querySelector('[data-favorite="fav-2"] .favorite-card__link-title').textContent).toBe('<b>Example</b>')
    expect(view.host.querySelector('[data-favorite="fav-2"] b')).toBeNull()
    expect(view.host.querySelector('[data-favorite="fav-1"]').style.borderLeftColor).toBe('#ef4444')
    click(view.host.querySelector('[data-tab="file"]'))
    await settle()
    expect(ids(view.host)).toEqual(['fav-3'])
    click(view.host.querySelector('[data-tab="all"]'))
    click(view.host.querySelector('[data-group-filter="grp-1"]'))
    await settle()
    expect(ids(view.host)).toEqual(['fav-1'])
    click(view.host.querySelector('[data-tab="link"]'))
    await settle()
    expect(view.host.textContent).toContain('当前筛选条件下没有收藏')
    click(view.host.querySelector('[data-action="empty-action"]'))
    await settle()
    expect(ids(view.host)).toEqual(['fav-1', 'fav-2', 'fav-3'])
  })

  it('a click on a file shows its folder; on a link opens the preview channel', async () => {
    const s = shell()
    const view = mount(FavoritesView)
    await settle(5)
    click(view.host.querySelector('[data-favorite="fav-3"]'))
    click(view.host.querySelector('[data-favorite="fav-2"]'))
    await settle()
    expect(s.invokes.filter((c) => c.channel === 'image-preview:open-in-finder' || c.channel === 'open-link-preview').map((c) => [c.channel, c.args[0]])).toEqual([
      ['image-preview:open-in-finder', { filePath: '/f/a.pdf' }],
      ['open-link-preview', { url: 'https://example.org', title: '<b>Example</b>' }],
    ])
  })
})
