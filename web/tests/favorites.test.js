import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  dialogFileSize,
  dialogMimeType,
  favoriteColors,
  favoriteFromForm,
  nextGroupColor,
  shownFavorites,
} from '../src/stores/favorites/favoriteRules.js'
import { containsLink, extractFirstLink, isOnlyLink } from '../src/stores/favorites/linkRules.js'
import { createLinkMetaService } from '../src/components/favorites/linkMeta.js'
import { showFileError } from '../src/components/favorites/showFileError.js'
import { createFavoriteStore } from '../src/stores/favoriteStore.js'
import { flush, recordingIpc } from './recording.js'

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  window.localStorage.clear()
})
afterEach(() => window.localStorage.clear())

describe('link rules', () => {
  const cases = [
    { text: 'see https://a.example/x?y=1 now', first: 'https://a.example/x?y=1', has: true, only: false },
    { text: '  www.example.org/a  ', first: 'https://www.example.org/a', has: true, only: true },
    { text: 'HTTP://UP.example', first: 'HTTP://UP.example', has: true, only: true },
    { text: 'x <http://a.b/c> y', first: 'http://a.b/c', has: true, only: false },
    { text: 'http://a.b/"quoted"', first: 'http://a.b/', has: true, only: false },
    { text: 'http://a.b/{x}|y', first: 'http://a.b/', has: true, only: false },
    { text: 'ftp://a.b and javascript:alert(1)', first: undefined, has: false, only: false },
    { text: 'plain words', first: undefined, has: false, only: false },
    { text: '', first: undefined, has: false, only: false },
  ]
  for (const c of cases) {
    it(JSON.stringify(c.text), () => {
      expect(extractFirstLink(c.text)).toBe(c.first)
      expect(containsLink(c.text)).toBe(c.has)
      expect(isOnlyLink(c.text)).toBe(c.only)
    })
  }
})

describe('group colours', () => {
  const keys = favoriteColors.map((c) => c.key)
  const cases = [
    { name: 'none used', used: [], expected: 'blue' },
    { name: 'first used', used: ['blue'], expected: 'green' },
    { name: 'gap in the middle', used: ['blue', 'green', 'cyan'], expected: 'teal' },
    { name: 'unknown colours do not count', used: ['black', 'white'], expected: 'blue' },
    { name: 'a 14th group when all 13 are used', used: keys, expected: 'blue' },
    { name: 'a 15th group', used: [...keys, 'blue'], expected: 'green' },
  ]
  for (const c of cases) it(c.name, () => expect(nextGroupColor(c.used)).toBe(c.expected))
  it('has the 13 keys of the table in order', () => {
    expect(keys).toEqual(['blue', 'green', 'teal', 'cyan', 'lime', 'orange', 'amber', 'red', 'rose', 'purple', 'indigo', 'pink', 'gray'])
  })
})

describe('dialog size and type texts', () => {
  const sizes = [
    [0, '0 B'],
    [-5, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1234567, '1.18 MB'],
    [5 * 1024 ** 3, '5 GB'],
    [3 * 1024 ** 4, '3072 GB'],
  ]
  for (const [bytes, text] of sizes) it(`${bytes} bytes`, () => expect(dialogFileSize(bytes)).toBe(text))
  const types = [
    ['a.JPG', 'image/jpeg'],
    ['b.jpeg', 'image/jpeg'],
    ['c.png', 'image/png'],
    ['d.heic', 'image/heic'],
    ['e.svg', 'image/svg+xml'],
    ['f.ico', 'image/x-icon'],
    ['g.tiff', 'image/tiff'],
    ['h.mp4', 'application/octet-stream'],
    ['noext', 'application/octet-stream'],
  ]
  for (const [name, mime] of types) it(name, () => expect(dialogMimeType(name)).toBe(mime))
})

describe('what a saved form becomes', () => {
  const groups = [{ id: 'grp-1', name: 'Work', color: 'red' }]
  const cases = [
    { name: 'blank custom text saves nothing', form: { type: 'custom', content: '   ' }, kind: null },
    { name: 'a file item without a file saves nothing', form: { type: 'file', content: '' }, kind: null },
    {
      name: 'a text with an address becomes a link',
      form: { type: 'custom', content: 'read www.example.org today', groupId: 'grp-1' },
      kind: 'add',
      check: (f) => {
        expect(f.type).toBe('link')
        expect(f.linkMeta).toEqual({ url: 'https://www.example.org' })
        expect(f.color).toBe('red')
        expect(f.groupId).toBe('grp-1')
      },
    },
    {
      name: 'Markdown with a link stays text as text/markdown',
      form: { type: 'custom', content: '# Notes\n\nsee [x](https://a.b)' },
      kind: 'add',
      check: (f) => {
        expect(f.type).toBe('custom')
        expect(f.mimeType).toBe('text/markdown')
        expect(f.color).toBe('blue')
      },
    },
    {
      name: 'a vanished group falls back to blue and no group',
      form: { type: 'custom', content: 'x', groupId: 'grp-gone' },
      kind: 'add',
      check: (f) => {
        expect(f.groupId).toBe('')
        expect(f.color).toBe('blue')
      },
    },
    {
      name: 'the title is the first 50 characters',
      form: { type: 'custom', content: 'y'.repeat(80) },
      kind: 'add',
      check: (f) => expect(f.title).toBe('y'.repeat(50)),
    },
    {
      name: 'editing a link keeps only note, group and colour',
      form: { type: 'link', content: 'changed', note: 'n', groupId: 'grp-1' },
      editing: { id: 'fav-1', type: 'link' },
      kind: 'link-edit',
      check: (f) => expect(f).toEqual({ note: 'n', groupId: 'grp-1', color: 'red' }),
    },
    {
      name: 'editing a file keeps its type',
      form: { type: 'file', content: 'a.bin', filePath: '/x/a.bin' },
      editing: { id: 'fav-2', type: 'file' },
      kind: 'edit',
      check: (f) => expect(f.type).toBe('file'),
    },
  ]
  for (const c of cases) {
    it(c.name, () => {
      const result = favoriteFromForm(c.form, { editing: c.editing || null, groups })
      if (c.kind === null) return expect(result).toBeNull()
      expect(result.kind).toBe(c.kind)
      c.check(result.fields)
    })
  }
})

describe('the shown list', () => {
  const items = [
    { id: '1', type: 'custom', title: 'alpha', content: 'alpha', groupId: 'g1' },
    { id: '2', type: 'link', title: 'beta', content: 'https://b', groupId: '' },
    { id: '3', type: 'image', title: 'pic', content: 'pic.png', mimeType: 'image/png', groupId: 'g1' },
    { id: '4', type: 'file', title: 'clip', content: 'clip.mp4', mimeType: 'video/mp4', groupId: '' },
    { id: '5', type: 'file', title: 'doc', content: 'doc.pdf', mimeType: 'application/pdf', note: 'Alpha note', groupId: 'g2' },
  ]
  const ids = (list) => list.map((i) => i.id)
  const cases = [
    { filter: {}, expected: ['1', '2', '3', '4', '5'] },
    { filter: { group: 'g1' }, expected: ['1', '3'] },
    { filter: { group: 'ungrouped' }, expected: ['2', '4'] },
    { filter: { tab: 'media' }, expected: ['3', '4'] },
    { filter: { tab: 'file' }, expected: ['5'] },
    { filter: { tab: 'text' }, expected: ['1'] },
    { filter: { search: ' ALPHA ', group: 'g2' }, expected: ['1', '5'] },
    { filter: { search: 'alpha', group: 'g2', tab: 'file' }, expected: ['5'] },
  ]
  for (const c of cases) it(JSON.stringify(c.filter), () => expect(ids(shownFavorites(items, c.filter))).toEqual(c.expected))
})

describe('FavoriteStore', () => {
  function storeWith(answers = {}) {
    let clock = 1000
    const ipc = recordingIpc({ 'db:kv:get': '1', 'db:favorites:getAll': [], 'db:groups:getAll': [], ...answers })
    const store = createFavoriteStore({ ipc, storage: window.localStorage, now: () => ++clock })
    return { ipc, store }
  }

  it('loads after moving the old page storage once', async () => {
    window.localStorage.setItem('favorites-items', JSON.stringify([{ id: 'fav-old' }]))
    const { ipc, store } = storeWith({ 'db:kv:get': null, 'db:favorites:getAll': [{ id: 'fav-a', type: 'text' }] })
    await store.ready
    expect(ipc.channels()).toEqual(['db:kv:get', 'db:migrate:fromLocalStorage', 'db:kv:set', 'db:favorites:getAll', 'db:groups:getAll'])
    expect(ipc.calls[1].args[0]).toEqual({ favorites: [{ id: 'fav-old' }] })
    expect(window.localStorage.getItem('favorites-items')).toBeNull()
    expect(store.favorites.value.map((f) => f.id)).toEqual(['fav-a'])
  })

  it('a failed load keeps the lists and logs', async () => {
    const { store } = storeWith({ 'db:favorites:getAll': new Error('disk gone') })
    await store.ready
    expect(store.favorites.value).toEqual([])
    expect(console.error).toHaveBeenCalledWith('[FavoriteStore] Failed to load from database:', 'disk gone')
  })

  it('adds first, writes the whole item and finds it by its origin', async () => {
    const { ipc, store } = storeWith()
    await store.ready
    store.addFavorite({ type: 'text', content: 'one', originalMessageId: 'msg-1' })
    const second = store.addFavorite({ type: 'file', content: 'b', originalTransferId: 'transfer_9' })
    await flush()
    expect(store.favorites.value[0].id).toBe(second.id)
    expect(second.id).toMatch(/^fav-\d+-[0-9a-z]{6}$/)
    expect(ipc.calls.filter((c) => c.channel === 'db:favorites:add').map((c) => c.args[0].content)).toEqual(['one', 'b'])
    expect(store.isFavorited('msg-1')).toBe(true)
    expect(store.isFavorited(undefined, 'transfer_9')).toBe(true)
    expect(store.isFavorited(undefined, undefined)).toBe(false)
    expect(store.isFavorited('msg-2', 'transfer_2')).toBe(false)
  })

  it('removing a group keeps its favorites, which become ungrouped', async () => {
    const { ipc, store } = storeWith()
    await store.ready
    const group = store.addGroup('Work')
    const other = store.addGroup('Home')
    expect([group.color, other.color]).toEqual(['blue', 'green'])
    const a = store.addFavorite({ type: 'text', content: 'a', groupId: group.id })
    store.addFavorite({ type: 'text', content: 'b', groupId: other.id })
    expect(store.groupFavoriteCounts.value).toEqual({ [group.id]: 1, [other.id]: 1 })
    store.removeGroup(group.id)
    await flush()
    expect(store.groups.value.map((g) => g.name)).toEqual(['Home'])
    expect(store.favorites.value.find((f) => f.id === a.id).groupId).toBe('')
    expect(store.favorites.value.find((f) => f.id === a.id).updatedAt).toBeGreaterThan(a.updatedAt)
    expect(store.ungroupedFavorites.value.map((f) => f.content)).toEqual(['a'])
    expect(ipc.calls.at(-1)).toMatchObject({ channel: 'db:groups:delete', args: [group.id] })
  })

  it('a group name another group holds is refused and nothing is replaced', async () => {
    const { ipc, store } = storeWith()
    await store.ready
    const work = store.addGroup('Work')
    const home = store.addGroup('Home')
    store.addFavorite({ type: 'text', content: 'a', groupId: work.id })
    const cases = [
      ['adding', () => store.addGroup('Work'), null],
      ['renaming', () => store.updateGroup(home.id, { name: 'Work' }), false],
    ]
    for (const [what, attempt, refused] of cases) {
      expect(attempt(), what).toBe(refused)
      expect(store.groups.value.map((g) => [g.id, g.name]), what).toEqual([[work.id, 'Work'], [home.id, 'Home']])
    }
    expect(store.updateGroup(work.id, { name: 'Work', color: 'red' })).toBe(true)
    await flush()
    expect(ipc.channels().filter((c) => c.startsWith('db:groups:'))).toEqual(['db:groups:getAll', 'db:groups:add', 'db:groups:add', 'db:groups:update'])
    expect(store.groupFavoriteCounts.value).toEqual({ [work.id]: 1 })
  })

  it('a group the database refuses is dropped from the page again', async () => {
    const { store } = storeWith({ 'db:groups:add': new Error('a group named "Work" already exists') })
    await store.ready
    expect(store.addGroup('Work')).not.toBeNull()
    await flush()
    await flush()
    expect(store.groups.value).toEqual([])
  })

  it('a failed write changes nothing in memory and only logs', async () => {
    const { store } = storeWith({ 'db:favorites:add': new Error('locked') })
    await store.ready
    store.addFavorite({ type: 'text', content: 'kept' })
    await flush()
    await flush()
    expect(store.favorites.value.map((f) => f.content)).toEqual(['kept'])
    expect(console.error).toHaveBeenCalledWith('[FavoriteStore] db:favorites:add failed:', 'locked')
  })
})

describe('link metadata', () => {
  it('shares a running request, caches answers and remembers failures as the address', async () => {
    const asked = []
    let release
    const invoke = (channel, address) => {
      asked.push(address)
      if (address === 'https://bad') return Promise.reject('offline')
      if (address === 'https://no') return Promise.resolve({ success: false })
      return new Promise((resolve) => (release = () => resolve({ url: 'https://a/', title: 'A', description: '', icon: 'i' })))
    }
    const service = createLinkMetaService(invoke)
    const one = service.fetchLinkMeta('https://a')
    const two = service.fetchLinkMeta('https://a')
    await flush()
    release()
    expect(await one).toEqual({ url: 'https://a/', title: 'A', icon: 'i' })
    expect(await two).toBe(await one)
    expect(await service.fetchLinkMeta('https://a')).toBe(await one)
    expect(await service.fetchLinkMeta('https://bad')).toEqual({ url: 'https://bad' })
    expect(await service.fetchLinkMeta('https://no')).toEqual({ url: 'https://no' })
    await service.fetchLinkMeta('https://bad')
    expect(asked).toEqual(['https://a', 'https://bad', 'https://no'])
  })
})

describe('showFileError', () => {
  const cases = [
    { error: 'FILE_NOT_FOUND', options: {}, shown: '文件不存在' },
    { error: new Error('x FILE_NOT_FOUND y'), options: { missingKind: 'image' }, shown: '图片不存在' },
    { error: 'FILE_NOT_FOUND', options: { notFoundMsg: '没了' }, shown: '没了' },
    { error: 'EACCES', options: {}, shown: '操作失败' },
    { error: 'EACCES', options: { fallbackMsg: '打开文件位置失败' }, shown: '打开文件位置失败' },
  ]
  for (const c of cases) {
    it(`${c.error} ${JSON.stringify(c.options)}`, () => {
      const toast = { error: vi.fn() }
      showFileError(c.error, c.options, toast)
      expect(toast.error).toHaveBeenCalledWith(c.shown)
    })
  }
})
