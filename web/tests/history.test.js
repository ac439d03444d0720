import { describe, expect, it } from 'vitest'
import {
  deviceFilterEntries,
  filterItems,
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

const item = (id, ts, extra = {}) => ({ id, timestamp: ts, name: id, size: 0, direction: 'receive', status: 'completed', ...extra })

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
      [item('i1', 70, { deviceId: 'h1', deviceName: 'Gone', deviceCategory: 'phone' }), item('i2', 10, { deviceId: 'h2' }), item('i3', 90, { deviceId: 'b1' })],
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
