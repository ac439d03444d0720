import { describe, expect, it } from 'vitest'
import { chatTextSegments, cutLongText, openableChatLink } from '../src/views/chat/chatText.js'
import {
  calendarDays,
  dayKey,
  filterMessages,
  highlightSegments,
  kindCounts,
  resultImageBox,
  searchFileSize,
  searchKind,
} from '../src/pages/chatSearch/searchRules.js'

describe('chat text: literal pieces and web links', () => {
  const cases = [
    { text: '<script>window.__x=1</script>', segments: [{ text: '<script>window.__x=1</script>' }] },
    { text: 'a & b "c" \'d\'', segments: [{ text: 'a & b "c" \'d\'' }] },
    {
      text: 'go https://a.example/p?q=1&r=2 now',
      segments: [{ text: 'go ' }, { text: 'https://a.example/p?q=1&r=2', url: 'https://a.example/p?q=1&r=2' }, { text: ' now' }],
    },
    {
      text: 'http://x.y/"onmouseover="alert(1)',
      segments: [{ text: 'http://x.y/"onmouseover="alert(1)', url: 'http://x.y/"onmouseover="alert(1)' }],
    },
    { text: 'javascript:alert(1) file:///etc/passwd', segments: [{ text: 'javascript:alert(1) file:///etc/passwd' }] },
    { text: 'www.example.org', segments: [{ text: 'www.example.org' }] },
    {
      text: 'HTTPS://A.B\nhttp://c.d',
      segments: [{ text: 'HTTPS://A.B', url: 'HTTPS://A.B' }, { text: '\n' }, { text: 'http://c.d', url: 'http://c.d' }],
    },
    { text: '', segments: [] },
  ]
  for (const c of cases) it(JSON.stringify(c.text), () => expect(chatTextSegments(c.text)).toEqual(c.segments))

  const opens = [
    ['https://a.b/c', 'https://a.b/c'],
    ['HTTP://A.B', 'HTTP://A.B'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['/__local/etc/passwd', null],
    ['', null],
  ]
  for (const [url, expected] of opens) it(`opens ${url || '(empty)'} as ${expected}`, () => expect(openableChatLink(url)).toBe(expected))

  it('cuts long texts by lines first, then by characters', () => {
    const lines = Array.from({ length: 60 }, (_, i) => `l${i}`).join('\n')
    expect(cutLongText(lines)).toEqual({ text: lines.split('\n').slice(0, 50).join('\n'), cut: true })
    expect(cutLongText('z'.repeat(1001))).toEqual({ text: 'z'.repeat(1000), cut: true })
    expect(cutLongText('z'.repeat(1000))).toEqual({ text: 'z'.repeat(1000), cut: false })
  })
})

describe('chat search', () => {
  const at = (d, h = 12) => new Date(2026, 11, d, h, 0, 0).getTime()
  const messages = [
    { id: 't1', type: 'text', content: 'compute a.b*c here', timestamp: at(1) },
    { id: 't2', type: 'text', content: 'aXbbbc is not it', timestamp: at(2) },
    { id: 'l1', type: 'text', content: 'HTTPS://docs.example/a', timestamp: at(2, 9) },
    { id: 'l2', type: 'text', content: 'see this', linkMeta: { url: 'https://x', title: 'Guide' }, timestamp: at(3) },
    { id: 'i1', type: 'file', content: 'photo.HEIC', timestamp: at(3, 8) },
    { id: 'i2', type: 'file', content: 'scan', mimeType: 'image/png', timestamp: at(4) },
    { id: 'v1', type: 'file', content: 'clip.3gp', timestamp: at(4, 10) },
    { id: 'f1', type: 'file', content: 'a.b*c.pdf', mimeType: 'application/pdf', timestamp: at(5) },
  ]
  const kinds = { t1: 'text', t2: 'text', l1: 'link', l2: 'link', i1: 'image', i2: 'image', v1: 'video', f1: 'file' }
  for (const m of messages) it(`kind of ${m.id}`, () => expect(searchKind(m)).toBe(kinds[m.id]))

  const filters = [
    { filter: { query: 'a.b*c' }, expected: ['f1', 't1'] },
    { filter: { query: '  GUIDE ' }, expected: ['l2'] },
    { filter: { query: 'image/png' }, expected: ['i2'] },
    { filter: { type: 'link' }, expected: ['l2', 'l1'] },
    { filter: { day: dayKey(at(2)) }, expected: ['t2', 'l1'] },
    { filter: { day: dayKey(at(2)), query: 'docs' }, expected: ['l1'] },
    { filter: { query: 'nothing like it' }, expected: [] },
  ]
  for (const c of filters) {
    it(`results for ${JSON.stringify(c.filter)}`, () => expect(filterMessages(messages, c.filter).map((m) => m.id)).toEqual(c.expected))
  }

  it('counts kinds under the day and the query', () => {
    expect(kindCounts(messages, {})).toEqual({ all: 8, text: 2, link: 2, image: 2, video: 1, file: 1 })
    expect(kindCounts(messages, { query: 'a.b*c' })).toEqual({ all: 2, text: 1, link: 0, image: 0, video: 0, file: 1 })
  })

  const highlights = [
    { text: 'compute a.b*c here', query: 'a.b*c', pieces: [['compute ', false], ['a.b*c', true], [' here', false]] },
    { text: 'x<b>A.B*C</b>', query: 'a.b*c', pieces: [['x<b>', false], ['A.B*C', true], ['</b>', false]] },
    { text: 'aaaa', query: 'aa', pieces: [['aa', true], ['aa', true]] },
    { text: '(.*)[x]', query: '.*', pieces: [['(', false], ['.*', true], [')[x]', false]] },
    { text: 'no query', query: '  ', pieces: [['no query', false]] },
    { text: 'abc', query: 'zz', pieces: [['abc', false]] },
  ]
  for (const c of highlights) {
    it(`highlights ${JSON.stringify(c.query)} in ${JSON.stringify(c.text)}`, () => {
      expect(highlightSegments(c.text, c.query).map((p) => [p.text, p.mark])).toEqual(c.pieces)
    })
  }

  const sizes = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ]
  for (const [bytes, text] of sizes) it(`size ${bytes}`, () => expect(searchFileSize(bytes)).toBe(text))

  const boxes = [
    [[360, 270], { width: 180, height: 135 }],
    [[100, 50], { width: 100, height: 50 }],
    [[4000, 100], { width: 180, height: 45 }],
    [[30, 20], { width: 60, height: 45 }],
    [[0, 0], { maxWidth: 180, maxHeight: 135 }],
  ]
  for (const [[w, h], box] of boxes) it(`image box ${w}x${h}`, () => expect(resultImageBox(w, h)).toEqual(box))

  it('lays out a month in whole weeks from Monday', () => {
    // December 2026 begins on a Tuesday and ends on a Thursday.
    const days = calendarDays(2026, 12, { enabledDays: new Set(['2026-12-02', '2026-12-03']), chosen: '2026-12-03', today: '2026-12-16' })
    expect(days.length).toBe(35)
    expect(days[0]).toMatchObject({ key: '2026-11-30', inMonth: false })
    expect(days[1]).toMatchObject({ key: '2026-12-01', inMonth: true, enabled: false })
    expect(days[2]).toMatchObject({ key: '2026-12-02', enabled: true, dot: true })
    expect(days[3]).toMatchObject({ key: '2026-12-03', enabled: true, chosen: true, dot: false })
    expect(days.find((d) => d.today).key).toBe('2026-12-16')
    expect(days.at(-1)).toMatchObject({ key: '2027-01-03', inMonth: false })
    // February 2027 begins on a Monday: exactly four weeks.
    expect(calendarDays(2027, 2).length).toBe(28)
  })
})

describe('chat popup messages', async () => {
  const { normalizePopupMessage, popupSendPayload } = await import('../src/pages/chatPopup/popupRules.js')
  it('fills the defaults and keeps the transfer fields', () => {
    const m = normalizePopupMessage({ id: 'a', timestamp: 5, transferStatus: 'uploading', sendStatus: 'sent', other: 1 }, 99)
    expect(m).toEqual({
      id: 'a',
      type: 'text',
      content: '',
      deviceId: '',
      deviceName: '',
      direction: 'receive',
      timestamp: new Date(5),
      transferStatus: 'uploading',
      sendStatus: 'sent',
    })
    expect(normalizePopupMessage({ id: 'b' }, 99).timestamp).toEqual(new Date(99))
  })
  it('carries the lifetime only with burn after reading', () => {
    expect(popupSendPayload('d', 'x', false, 30)).toEqual({ deviceId: 'd', text: 'x' })
    expect(popupSendPayload('d', 'x', true, 30)).toEqual({ deviceId: 'd', text: 'x', autoDestruct: true, autoDestructSeconds: 30 })
  })
})
