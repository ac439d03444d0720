import { describe, expect, it } from 'vitest'
import {
  clampScale,
  formatMediaTime,
  imageTransform,
  normalizePreviewItem,
  pathFromUrl,
  rotateLeft,
  rotatedBox,
  wheelZoom,
  zoomIn,
  zoomOut,
} from '../src/components/preview/previewRules.js'

describe('preview arithmetic', () => {
  const boxes = [
    { w: 400, h: 300, deg: 0, box: { width: 400, height: 300 } },
    { w: 400, h: 300, deg: -90, box: { width: 300, height: 400 } },
    { w: 400, h: 300, deg: -180, box: { width: 400, height: 300 } },
    { w: 400, h: 300, deg: -270, box: { width: 300, height: 400 } },
    { w: 100, h: 100, deg: 45, box: { width: 141, height: 141 } },
    { w: 1, h: 3, deg: -450, box: { width: 3, height: 1 } },
  ]
  for (const c of boxes) it(`${c.w}x${c.h} at ${c.deg}°`, () => expect(rotatedBox(c.w, c.h, c.deg)).toEqual(c.box))

  const scales = [
    ['in from 1', zoomIn(1), 1.25],
    ['out from 1', zoomOut(1), 0.8],
    ['in stops at 10', zoomIn(9), 10],
    ['out stops at 0.05', zoomOut(0.05), 0.05],
    ['wheel up', wheelZoom(1, -1), 1.1],
    ['wheel down', wheelZoom(1, 3), 0.9],
    ['clamp below', clampScale(0), 0.05],
  ]
  for (const [name, got, expected] of scales) it(name, () => expect(got).toBeCloseTo(expected, 10))

  it('rotates by -90 per step and draws translate, scale, rotate in that order', () => {
    expect(rotateLeft(rotateLeft(0))).toBe(-180)
    expect(imageTransform({ x: 5, y: -2, scale: 2, rotation: -90 })).toBe('translate(5px, -2px) scale(2) rotate(-90deg)')
  })

  const times = [
    [0, '0:00'],
    [NaN, '0:00'],
    [9.9, '0:09'],
    [61, '1:01'],
    [3600, '60:00'],
  ]
  for (const [s, text] of times) it(`time ${s}`, () => expect(formatMediaTime(s)).toBe(text))
})

describe('preview items', () => {
  const paths = [
    ['/__local/home/u/a%20b.png', '/home/u/a b.png'],
    ['http://pages.local/__local/home/u/%23x.jpg', '/home/u/#x.jpg'],
    ['file:///home/u/c.png', '/home/u/c.png'],
    ['https://example.org/x.png', ''],
    ['data:image/png;base64,AAAA', ''],
    ['', ''],
  ]
  for (const [url, path] of paths) it(`path of ${url || '(empty)'}`, () => expect(pathFromUrl(url)).toBe(path))

  const items = [
    { item: { url: '/__local/m/a.OGG' }, type: 'video', filePath: '/m/a.OGG' },
    { item: { url: '/__local/m/a.mp4?t=1' }, type: 'video', filePath: '/m/a.mp4' },
    { item: { url: '/__local/m/b.jpg', filePath: '/given.jpg' }, type: 'image', filePath: '/given.jpg' },
    { item: { url: 'data:x', mimeType: 'video/webm' }, type: 'video', filePath: '' },
    { item: { url: '/__local/m/c.mov', type: 'image' }, type: 'image', filePath: '/m/c.mov' },
  ]
  for (const c of items) {
    it(`normalises ${c.item.url}`, () => expect(normalizePreviewItem(c.item)).toMatchObject({ type: c.type, filePath: c.filePath }))
  }
})
