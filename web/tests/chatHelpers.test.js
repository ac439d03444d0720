import { beforeEach, describe, expect, it } from 'vitest'
import { currentLanguage } from '../src/i18n/language.js'
import {
  classifyItemKind, formatClockTime, formatCountdown, formatDayTime, formatFileSize, formatListTime, formatRelativeTime, formatSpeed,
  isImageItem, isLinkText, mimeTypeForName,
} from '../src/stores/chatStore.js'
import { middleTruncate, splitExtension } from '../src/stores/chat/middleTruncate.js'
import { keptInside } from '../src/stores/chat/contextMenu.js'

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
})

describe('display helpers', () => {
  it('sizes, speeds and countdowns', () => {
    const sizes = [[0, '0 B'], [-5, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [5 * 1024 ** 3, '5.0 GB'], [3 * 1024 ** 5, '3072.0 TB']]
    expect(sizes.map(([n]) => formatFileSize(n))).toEqual(sizes.map(([, text]) => text))
    expect([formatSpeed(0), formatSpeed(2048)]).toEqual(['', '2.0 KB/s'])
    expect([formatCountdown(5), formatCountdown(59), formatCountdown(60), formatCountdown(125)]).toEqual(['0:05', '0:59', '1:00', '2:05'])
  })
  it('times by the day they fall on', () => {
    const now = new Date(2026, 11, 16, 10, 30).getTime()
    const at = (d, h, m) => new Date(2026, 11, d, h, m)
    expect([formatListTime(at(16, 8, 5), now), formatListTime(at(15, 23, 0), now), formatListTime(at(3, 9, 0), now), formatListTime(null, now)])
      .toEqual(['08:05', '昨天', '12/3', ''])
    expect([formatDayTime(at(16, 8, 5), now), formatDayTime(at(15, 23, 0), now), formatDayTime(at(3, 9, 7), now)])
      .toEqual(['今天 08:05', '昨天 23:00', '12/3 09:07'])
    expect([formatClockTime(at(16, 0, 0)), formatClockTime(at(16, 8, 5)), formatClockTime(at(16, 23, 59)), formatClockTime('x'), formatClockTime(null)])
      .toEqual(['00:00', '08:05', '23:59', '', ''])
    const ago = (ms) => formatRelativeTime(now - ms, now)
    expect([ago(59_000), ago(60_000), ago(3_599_000), ago(3_600_000), ago(86_400_000), ago(2 * 86_400_000), ago(6 * 86_400_000)])
      .toEqual(['刚刚', '1分钟前', '59分钟前', '1小时前', '昨天', '2天前', '6天前'])
  })
})

describe('kinds of items', () => {
  it('MIME types by name', () => {
    const names = [['IMAGE', 'image/png'], ['a.SVG', 'image/svg+xml'], ['clip.mov', 'video/quicktime'], ['song.m4a', 'audio/mp4'],
      ['notes.markdown', 'text/markdown'], ['x.7z', 'application/x-7z-compressed'], ['app.apk', 'application/vnd.android.package-archive'],
      ['noext', 'application/octet-stream'], ['archive.tar.gz', 'application/gzip']]
    expect(names.map(([n]) => mimeTypeForName(n))).toEqual(names.map(([, m]) => m))
  })
  it('links, images, texts and files', () => {
    expect([isLinkText('  HTTPS://x.y'), isLinkText('ftp://x'), isLinkText(undefined)]).toEqual([true, false, false])
    expect([isImageItem({ name: 'p.HEIC' }), isImageItem({ mimeType: 'image/gif' }), isImageItem({ name: 'a.pdf' })]).toEqual([true, true, false])
    const items = [[{ type: 'text', content: 'http://a' }, 'link'], [{ type: 'text', content: 'hi' }, 'text'],
      [{ type: 'file', content: 'a.png' }, 'image'], [{ type: 'file', name: 'a.zip' }, 'file']]
    expect(items.map(([i]) => classifyItemKind(i))).toEqual(items.map(([, k]) => k))
  })
})

describe('shortening in the middle', () => {
  const measure = (text) => text.length * 10
  it('keeps a short extension and both ends', () => {
    expect(splitExtension('.bashrc')).toEqual({ stem: '.bashrc', ext: '' })
    expect(splitExtension('a.verylongextension')).toEqual({ stem: 'a.verylongextension', ext: '' })
    expect(middleTruncate('short.txt', 200, measure)).toBe('short.txt')
    expect(middleTruncate('abcdefghijklmnop.txt', 150, measure)).toBe('abcde…lmnop.txt')
    expect(middleTruncate('abcdefghijklmnop.txt', 50, measure)).toBe('….txt')
    expect(middleTruncate('anything', 0, measure)).toBeNull()
    expect(middleTruncate('', 100, measure)).toBe('')
  })
})

describe('a context menu kept inside the window', () => {
  // The reference is the menu's content; the menu around it (padding and border) is what counts.
  const content = { closest: () => ({ offsetWidth: 174, offsetHeight: 200 }) }
  const cases = [
    ['room enough', { x: 100, y: 100 }, { x: 100, y: 100 }],
    ['at the right and bottom edges', { x: 790, y: 590 }, { x: 800 - 8 - 174, y: 600 - 8 - 200 }],
    ['at the top left', { x: -5, y: 2 }, { x: 8, y: 8 }],
  ]
  for (const [note, at, want] of cases) it(note, () => expect(keptInside(at, content, 800, 600)).toEqual(want))
})
