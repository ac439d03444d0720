import { describe, expect, it } from 'vitest'
import {
  deletableFilePath,
  deviceFilterEntries,
  filterItems,
  historyRowStatus,
  marksNewRead,
  nextSort,
  pageCountFor,
  resolvedFilePath,
  sortItems,
  tabCounts,
  typeKey,
} from '../src/views/history/historyRules.js'

describe('the path of a received file', () => {
  const root = '/home/u/VelMaren'
  it('is the recorded path, or the storage folder, the device folder and the name\'s last segment', () => {
    const cases = [
      ['recorded path wins', { filePath: '/x/y.txt', direction: 'receive', name: 'y.txt', deviceId: 'd' }, '/x/y.txt'],
      ['plain', { direction: 'receive', name: 'a.txt', deviceId: 'dev-1' }, `${root}/dev-1/a.txt`],
      ['device id made safe', { direction: 'receive', name: 'a.txt', deviceId: ' a/b\\c:d*e?f"g<h>i|j ' }, `${root}/a_b_c_d_e_f_g_h_i_j/a.txt`],
      ['device id ".." has the receiver\'s folder "unknown"', { direction: 'receive', name: 'a.txt', deviceId: '..' }, `${root}/unknown/a.txt`],
      ['no device id', { direction: 'receive', name: 'a.txt' }, `${root}/a.txt`],
      ['name climbing out keeps its last segment', { direction: 'receive', name: '../../.ssh/authorized_keys', deviceId: 'd' }, `${root}/d/authorized_keys`],
      ['backslashes too', { direction: 'receive', name: '..\\..\\boot.ini', deviceId: 'd' }, `${root}/d/boot.ini`],
      ['name ".." has no path', { direction: 'receive', name: '..', deviceId: 'd' }, ''],
      ['name "." has no path', { direction: 'receive', name: '.', deviceId: 'd' }, ''],
      ['name ending in a slash has no path', { direction: 'receive', name: 'dir/', deviceId: 'd' }, ''],
      ['empty name', { direction: 'receive', name: '', deviceId: 'd' }, ''],
      ['a sent file without a path', { direction: 'send', name: 'a.txt', deviceId: 'd' }, ''],
      ['a received text', { direction: 'receive', type: 'text', name: 'hello', deviceId: 'd' }, ''],
    ]
    for (const [note, item, want] of cases) expect(resolvedFilePath(item, root), note).toBe(want)
    expect(resolvedFilePath({ direction: 'receive', name: 'a', deviceId: 'd' }, '')).toBe('')
    expect(resolvedFilePath({ direction: 'receive', name: 'a', deviceId: 'd' }, '/s/')).toBe('/s/d/a')
  })
})

describe('the file deleting a record may take', () => {
  it('is only a recorded path, and of a received file only when its transfer completed', () => {
    const cases = [
      ['completed received with its path', { direction: 'receive', status: 'completed', filePath: '/s/d/a' }, '/s/d/a'],
      ['completed received without a path', { direction: 'receive', status: 'completed', name: 'a', deviceId: 'd' }, ''],
      ['failed received', { direction: 'receive', status: 'failed', name: 'a', deviceId: 'd' }, ''],
      ['cancelled received with a path', { direction: 'receive', status: 'cancelled', filePath: '/s/d/a' }, ''],
      ['a sent file', { direction: 'send', status: 'failed', filePath: '/home/u/a' }, '/home/u/a'],
      ['a text', { direction: 'receive', status: 'completed', type: 'text', filePath: '/x' }, ''],
    ]
    for (const [note, given, want] of cases) expect(deletableFilePath(given), note).toBe(want)
  })
})

const item = (id, ts, extra = {}) => ({ id, timestamp: ts, name: id, size: 0, direction: 'receive', status: 'completed', ...extra })

describe('reading new transfers', () => {
  // the shown route, the count of new transfers, whether the page was just opened -> marked read
  const cases = [
    ['opening the history with none new', '/history', 0, true, true],
    ['opening the history with new ones', '/history', 2, true, true],
    ['a new one while the history stays shown', '/history', 1, false, true],
    ['the count dropping to none while shown', '/history', 0, false, false],
    ['a new one while the kept page sits behind the dashboard', '/', 1, false, false],
    ['leaving for the chat', '/chat', 3, true, false],
  ]
  for (const [note, path, count, opened, marks] of cases) it(note, () => expect(marksNewRead(path, count, opened)).toBe(marks))
})

describe('what a list row says of its state', () => {
  const cases = [
    [{ status: 'failed', error: '磁盘已满' }, { kind: 'failed', error: '磁盘已满' }],
    [{ status: 'failed' }, { kind: 'failed', error: '传输失败' }],
    [{ status: 'cancelled', cancelledByPeer: true }, { kind: 'cancelled', label: '对方已取消' }],
    [{ status: 'cancelled' }, { kind: 'cancelled', label: '已取消' }],
    [{ status: 'uploading', direction: 'send' }, { kind: 'moving', label: '发送中' }],
    [{ status: 'downloading', direction: 'receive' }, { kind: 'moving', label: '接收中' }],
    [{ status: 'completed', direction: 'send' }, { kind: 'done', label: '已发送' }],
  ]
  for (const [given, says] of cases) it(JSON.stringify(given), () => expect(historyRowStatus(given)).toMatchObject(says))
})

describe('sorting and filtering', () => {
  const items = [
    item('b.txt', 100, { size: 30, mimeType: 'text/plain' }),
    item('a10.png', 300, { size: 10, mimeType: 'IMAGE/PNG' }),
    item('a9.png', 200, { size: 20 }),
    item('note', 400, { type: 'text', size: 5 }),
    item('late.zip', 1000, { size: 1 }),
  ]
  it('orders by time, or by a field with items newer than the choice on top', () => {
    const ids = (list) => list.map((i) => i.id)
    const cases = [
      ['time desc', 'time', 'desc', 0, ['late.zip', 'note', 'a10.png', 'a9.png', 'b.txt']],
      ['time asc', 'time', 'asc', 0, ['b.txt', 'a9.png', 'a10.png', 'note', 'late.zip']],
      ['size desc, late item first', 'size', 'desc', 500, ['late.zip', 'b.txt', 'a9.png', 'a10.png', 'note']],
      ['size asc', 'size', 'asc', 5000, ['late.zip', 'note', 'a10.png', 'a9.png', 'b.txt']],
      ['name asc with numeric parts', 'name', 'asc', 5000, ['a9.png', 'a10.png', 'b.txt', 'late.zip', 'note']],
      ['type desc', 'type', 'desc', 5000, ['late.zip', 'b.txt', 'note', 'a9.png', 'a10.png']],
    ]
    for (const [note, field, dir, since, want] of cases) expect(ids(sortItems(items, field, dir, since)), note).toEqual(want)
    expect(items.map(typeKey)).toEqual(['text/plain', 'image/png', 'png', 'text', 'zip'])
    expect(typeKey({ name: 'README' })).toBe('other')
  })

  it('flips the direction on the same field and starts a new field descending', () => {
    let s = { field: 'time', dir: 'desc' }
    s = nextSort(s.field, s.dir, 'size')
    expect(s).toEqual({ field: 'size', dir: 'desc' })
    s = nextSort(s.field, s.dir, 'size')
    expect(s).toEqual({ field: 'size', dir: 'asc' })
    expect(nextSort(s.field, s.dir, 'name')).toEqual({ field: 'name', dir: 'desc' })
  })

  it('filters by device, tab and search, and counts only completed items in the tab badges', () => {
    const list = [
      item('x.pdf', 1, { direction: 'send', deviceId: 'd1', deviceName: 'Old name' }),
      item('y.pdf', 2, { direction: 'send', status: 'failed', deviceId: 'd1' }),
      item('t', 3, { type: 'text', content: 'Secret Plan', deviceId: 'd2' }),
    ]
    const names = (o) => filterItems(list, o).map((i) => i.id)
    expect(names({ tab: 'send' })).toEqual(['x.pdf', 'y.pdf'])
    expect(names({ deviceId: 'd2' })).toEqual(['t'])
    expect(names({ query: 'secret' })).toEqual(['t'])
    expect(names({ query: 'old' })).toEqual(['x.pdf'])
    expect(names({ query: 'desk', deviceNameOf: (i) => (i.deviceId === 'd1' ? 'Desk' : '') })).toEqual(['x.pdf', 'y.pdf'])
    expect(tabCounts(list)).toEqual({ all: 3, send: 1, receive: 1 })
    expect(tabCounts(list, 'd1')).toEqual({ all: 2, send: 1, receive: 0 })
  })

  it('lists bound devices and history-only devices, newest first, and pages to the item in view', () => {
    const entries = deviceFilterEntries(
      [{ id: 'b1', name: 'Bound', type: 'laptop', boundAt: 50 }],
      [item('i1', 70, { deviceId: 'h1', deviceName: 'Gone', deviceType: 'phone' }), item('i2', 10, { deviceId: 'h2' }), item('i3', 90, { deviceId: 'b1' })],
      (d) => d.name,
    )
    expect(entries.map((e) => [e.id, e.name, e.type])).toEqual([
      ['h1', 'Gone', 'smartphone'],
      ['b1', 'Bound', 'laptop'],
      ['h2', '未知设备', 'computer'],
    ])
    expect([0, 29, 30, 75, 89].map(pageCountFor)).toEqual([30, 30, 60, 90, 90])
  })
})

describe('history view', async () => {
  const { afterEach, beforeEach, vi } = await import('vitest')
  const { reactive } = await import('vue')
  await import('../src/bridge/install.js')
  const { createMemoryHistory, createRouter } = await import('vue-router')
  const { mount, settle, unmountAll } = await import('./mount.js')
  const { recordingShell } = await import('./recording.js')
  const { currentLanguage } = await import('../src/i18n/language.js')
  const { linkHistory } = await import('../src/views/history/historyLinks.js')
  const History = (await import('../src/views/history/index.vue')).default

  const list = reactive([])
  let removed
  beforeEach(() => {
    localStorage.clear()
    localStorage.setItem('app-settings', JSON.stringify({ storagePath: '/home/u/VM' }))
    currentLanguage.value = 'zh-CN'
    for (const level of ['log', 'warn', 'error']) vi.spyOn(console, level).mockImplementation(() => {})
    removed = []
    list.splice(0)
    linkHistory({
      transfers: () => list,
      boundDevices: () => [],
      removeTransfer: async (id) => {
        removed.push(id)
        list.splice(list.findIndex((i) => i.id === id), 1)
      },
    })
  })
  // A closed confirmation unmounts itself 200 ms later; the page is cleared after that.
  const confirmGone = () => new Promise((resolve) => setTimeout(resolve, 250))
  afterEach(async () => {
    await confirmGone()
    unmountAll()
    document.body.innerHTML = ''
  })

  async function view(query = {}) {
    const shell = recordingShell()
    window.__velmarenShell = shell
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/history', component: History }] })
    router.push({ path: '/history', query })
    await router.isReady()
    mount({ template: '<router-view />' }, {}, { plugins: [router] })
    await settle(6)
    return { shell, router }
  }
  const shownIds = () => [...document.querySelectorAll('[data-test="history-item"]')].map((e) => e.getAttribute('data-transfer-id'))
  const click = (sel) => document.querySelector(sel).click()
  // The grid card's delete action, or the list row's.
  const deleteButton = (id) => document.querySelector(`[data-transfer-id="${id}"] [data-action="delete"], [data-transfer-id="${id}"] [data-test="history-delete"]`)

  it('sorts in grid and list alike, flips on a second choice, and keeps the choice in page storage', async () => {
    list.push(item('small', 100, { size: 1 }), item('big', 50, { size: 9 }), item('mid', 75, { size: 5 }))
    await view()
    expect(shownIds()).toEqual(['small', 'mid', 'big'])
    click('[data-test="sort-size"]')
    await settle()
    expect(shownIds()).toEqual(['big', 'mid', 'small'])
    click('[data-test="view-list"]')
    await settle()
    expect(document.querySelector('[data-test="history-items"]').getAttribute('data-mode')).toBe('list')
    expect(shownIds()).toEqual(['big', 'mid', 'small'])
    click('[data-test="sort-size"]')
    await settle()
    expect(shownIds()).toEqual(['small', 'mid', 'big'])
    expect([localStorage.getItem('pc-qelt-history-view-mode'), localStorage.getItem('pc-qelt-history-sort-field'), localStorage.getItem('pc-qelt-history-sort-dir')]).toEqual(['list', 'size', 'asc'])
  })

  it('pages by 30 and grows to show the item named by the route', async () => {
    // In the list: ninety grid cards take happy-dom minutes; the paging is the same in both.
    localStorage.setItem('pc-qelt-history-view-mode', 'list')
    for (let i = 0; i < 100; i++) list.push(item(`t${i}`, 1000 - i))
    await view({ transferId: 't75' })
    expect(document.querySelector('[data-test="history-items"]').getAttribute('data-shown')).toBe('90')
    expect(document.querySelector('[data-transfer-id="t75"]').classList.contains('transfer-flash-highlight')).toBe(true)
    expect(document.querySelector('[data-test="history-more"]').textContent).toContain('90/100')
  })

  it('the list draws only the rows near its viewport, the paddings standing for the rest', async () => {
    localStorage.setItem('pc-qelt-history-view-mode', 'list')
    for (let i = 0; i < 300; i++) list.push(item(`t${i}`, 1000 - i))
    await view()
    const box = () => document.querySelector('[data-test="history-items"]')
    const drawn = shownIds()
    expect(box().getAttribute('data-shown')).toBe('30')
    expect(drawn[0]).toBe('t0')
    expect(drawn.length).toBeLessThan(30)
    const rowPitch = 62
    expect(parseInt(box().style.paddingBottom, 10)).toBe((30 - drawn.length) * rowPitch)
    // Scrolled down ten rows: the first rows drawn are those just above the viewport.
    const scroller = document.querySelector('[data-test="history-scroll"]')
    scroller.scrollTop = 10 * rowPitch
    scroller.dispatchEvent(new Event('scroll'))
    await settle()
    const first = Number(shownIds()[0].slice(1))
    expect(first).toBeGreaterThan(0)
    expect(parseInt(box().style.paddingTop, 10)).toBe(first * rowPitch)
    expect(shownIds().length).toBeLessThan(Number(box().getAttribute('data-shown')))
  })

  it('deleting a received entry removes only its own recorded file of a completed transfer', async () => {
    // A failed and a cancelled record of the name beside the completed one in the device folder:
    // deleting them leaves the completed file alone.
    const done = '/home/u/VM/d/photo.jpg'
    list.push(
      item('r1', 10, { name: 'photo.jpg', deviceId: 'd', filePath: done }),
      item('f1', 9, { name: 'photo.jpg', deviceId: 'd', status: 'failed' }),
      item('c1', 8, { name: 'photo.jpg', deviceId: 'd', status: 'cancelled', filePath: done }),
      item('n1', 7, { name: '../../../etc/passwd', deviceId: 'dev:1' }),
      item('s1', 5, { direction: 'send', name: 'mine.txt', filePath: '/home/u/mine.txt' }),
    )
    const { shell } = await view()
    const deleted = () => shell.invokes.filter((c) => c.channel === 'delete-file').map((c) => c.args[0])
    // record, whether the box is offered, ticked at first
    const cases = [
      ['f1', false, false],
      ['c1', false, false],
      ['n1', false, false],
      ['s1', true, false],
      ['r1', true, true],
    ]
    for (const [id, offered, ticked] of cases) {
      deleteButton(id).click()
      await settle()
      const box = document.querySelector('.app-confirm__check input')
      expect(!!box, id).toBe(offered)
      if (box) expect(box.checked, id).toBe(ticked)
      click('.app-confirm__confirm')
      await settle(6)
      await confirmGone()
    }
    expect(deleted()).toEqual([done])
    expect(removed).toEqual(['f1', 'c1', 'n1', 's1', 'r1'])
  })

  it('edit mode deletes the selected entries, their received files when asked, and refuses active ones', async () => {
    list.push(item('a', 3, { deviceId: 'd', filePath: '/home/u/VM/d/a' }), item('b', 2, { type: 'text', content: 'hi' }), item('c', 1, { status: 'downloading' }))
    const { shell } = await view()
    click('[data-test="history-edit"]')
    await settle()
    document.querySelector('[data-transfer-id="c"] .transfer-grid-card').click()
    await settle()
    expect([...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())).toContain('传输中的项目暂时不能编辑')
    click('[data-test="history-select-all"]')
    await settle()
    expect(document.querySelector('[data-test="history-editbar"]').textContent).toContain('已选择 2 项')
    click('[data-test="history-delete-selected"]')
    await settle()
    document.querySelector('.app-confirm__check input').click()
    await settle()
    click('.app-confirm__confirm')
    await settle(6)
    expect(shell.invokes.filter((c) => c.channel === 'delete-file').map((c) => c.args[0])).toEqual(['/home/u/VM/d/a'])
    expect(removed).toEqual(['a', 'b'])
    expect(document.querySelector('[data-test="history-editbar"]')).toBeNull()
  })

  it('a favorite from a card goes through the favorite dialog with the transfer\'s fields, and a second press takes it away', async () => {
    const favs = new Map()
    const taken = []
    linkHistory({ isFavorited: (i) => favs.has(i.id), favoriteOf: (i) => favs.get(i.id), removeFavorite: (id) => taken.push(id) })
    list.push(item('r1', 10, { name: 'pic.png', mimeType: 'image/png', size: 2048, deviceId: 'd1', deviceName: 'Phone' }))
    const { shell } = await view()
    document.querySelector('[data-transfer-id="r1"] [data-action="favorite"]').click()
    await settle(6)
    expect(document.querySelector('.favorite-dialog__file-name').textContent).toBe('pic.png')
    document.querySelector('.favorite-dialog [data-action="save"]').click()
    await settle(6)
    const added = shell.invokes.find((c) => JSON.stringify(c).includes('db:favorites:add'))
    expect(JSON.stringify(added)).toContain('"originalTransferId":"r1"')
    expect(JSON.stringify(added)).toContain('"filePath":"/home/u/VM/d1/pic.png"')
    favs.set('r1', { id: 'fav-1' })
    list.push(item('r2', 1))
    await settle()
    document.querySelector('[data-transfer-id="r1"] [data-action="favorite"]').click()
    await settle()
    expect(taken).toEqual(['fav-1'])
    expect([...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())).toContain('已取消收藏')
  })

  it('drags a list thumbnail out through the shell with the picture\'s one path', async () => {
    localStorage.setItem('pc-qelt-history-view-mode', 'list')
    list.push(item('r1', 10, { name: '../up/pic.png', mimeType: 'image/png', deviceId: 'd1' }))
    const { shell } = await view()
    document.querySelector('[data-transfer-id="r1"] [data-test="history-thumb"]').dispatchEvent(new Event('dragstart', { bubbles: true, cancelable: true }))
    await settle()
    expect(shell.sends.filter((c) => c.channel === 'start-drag').map((c) => c.args[0].filePath)).toEqual(['/home/u/VM/d1/pic.png'])
  })

  it('kept alive behind another route, it leaves new transfers unread until it is shown again', async () => {
    const read = []
    const fresh = reactive({ ids: [] })
    linkHistory({
      newTransferIds: () => fresh.ids,
      newTransferCount: () => fresh.ids.length,
      markAllNewTransfersRead: () => {
        read.push([...fresh.ids])
        fresh.ids = []
      },
    })
    window.__velmarenShell = recordingShell()
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/history', component: History }, { path: '/', component: { template: '<p>dashboard</p>' } }] })
    router.push('/history')
    await router.isReady()
    mount({ template: '<router-view v-slot="{ Component, route }"><keep-alive><component :is="Component" :key="route.path" /></keep-alive></router-view>' }, {}, { plugins: [router] })
    await settle()
    expect(read).toEqual([[]])
    await router.push('/')
    await settle()
    fresh.ids = ['n1']
    await settle()
    expect(read).toEqual([[]])
    expect(fresh.ids).toEqual(['n1'])
    await router.push('/history')
    await settle()
    expect(read).toEqual([[], ['n1']])
    fresh.ids = ['n2']
    await settle()
    expect(read).toEqual([[], ['n1'], ['n2']])
  })

  it('list rows: a failure with its error, a peer\'s cancel, the speed while moving, and a cancel button on an active grid card', async () => {
    localStorage.setItem('pc-qelt-history-view-mode', 'list')
    const cancelled = []
    linkHistory({ confirmCancelTransfer: (i) => cancelled.push(i.id) })
    list.push(
      item('f', 3, { direction: 'send', status: 'failed', error: '对方拒绝接收' }),
      item('c', 2, { status: 'cancelled', cancelledByPeer: true }),
      item('m', 1, { status: 'downloading', progress: 40, speed: 2048 }),
    )
    await view()
    const row = (id) => document.querySelector(`[data-transfer-id="${id}"]`)
    expect(row('f').querySelector('[data-part="outcome"]').textContent).toContain('对方拒绝接收')
    expect(row('f').querySelector('.send-failed-icon').getAttribute('aria-label')).toBe('对方拒绝接收')
    expect(row('c').querySelector('[data-part="outcome"]').textContent).toBe('对方已取消')
    expect(row('m').querySelector('[data-part="speed"]').textContent).toBe('2.0 KB/s')
    expect(row('m').querySelector('[data-part="moving"]').textContent).toBe('接收中')
    expect([...row('f').querySelectorAll('[data-action]')].map((b) => b.getAttribute('data-action'))).toEqual(['copy', 'favorite'])
    row('m').querySelector('[data-test="history-cancel"]').click()
    click('[data-test="view-grid"]')
    await settle()
    expect(row('f').querySelector('[data-test="history-cancel"]')).toBeNull()
    row('m').querySelector('[data-test="history-cancel"]').click()
    expect(cancelled).toEqual(['m', 'm'])
  })

  it('shows peer names and texts only as text', async () => {
    list.push(item('x', 1, { name: '<img src=x onerror=alert(1)>.png', deviceName: '<b>Evil</b>', deviceId: 'q' }), item('y', 0, { type: 'text', content: '<script>1</script>' }))
    await view()
    const box = document.querySelector('[data-test="history-items"]')
    expect(box.querySelector('[onerror], b, script')).toBeNull()
    expect(box.textContent).toContain('<b>Evil</b>')
    expect(box.textContent).toContain('<script>1</script>')
  })
})
