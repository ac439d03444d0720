import { describe, expect, it } from 'vitest'
import {
  cardSizes,
  moveInOrder,
  placeMenu,
  pointerAngle,
  radarSide,
  readRadarOrder,
  reorderTarget,
  slotPlace,
  sortRadarDevices,
  writeRadarOrder,
} from '../src/views/dashboard/radarGeometry.js'

const round = (p) => ({ left: Math.round(p.left * 10) / 10, top: Math.round(p.top * 10) / 10, labelAbove: p.labelAbove })

describe('radar slots', () => {
  it('places 0 to 6 devices from 12 o\'clock clockwise on at least four slots', () => {
    const T = { left: 50, top: 9, labelAbove: false }
    const R = { left: 91, top: 50, labelAbove: false }
    const Bo = { left: 50, top: 91, labelAbove: true }
    const L = { left: 9, top: 50, labelAbove: false }
    const cases = [
      [0, []],
      [1, [T]],
      [2, [T, R]],
      [3, [T, R, Bo]],
      [4, [T, R, Bo, L]],
      // five: every 72 degrees; the two lower ones have their labels above
      [5, [T, { left: 89, top: 37.3, labelAbove: false }, { left: 74.1, top: 83.2, labelAbove: true }, { left: 25.9, top: 83.2, labelAbove: true }, { left: 11, top: 37.3, labelAbove: false }]],
      [6, [T, { left: 85.5, top: 29.5, labelAbove: false }, { left: 85.5, top: 70.5, labelAbove: true }, Bo, { left: 14.5, top: 70.5, labelAbove: true }, { left: 14.5, top: 29.5, labelAbove: false }]],
    ]
    for (const [n, want] of cases) {
      const got = Array.from({ length: n }, (_, i) => round(slotPlace(i, n)))
      expect(got, `${n} devices`).toEqual(want)
    }
  })

  it('sizes the radar and its cards by window and count', () => {
    expect([radarSide(900, 1000), radarSide(500, 1000), radarSide(900, 520), radarSide(900, 100)]).toEqual([600, 500, 300, 0])
    const cases = [
      [3, false, { card: 60, icon: 26 }],
      [7, false, { card: 52, icon: 22 }],
      [9, false, { card: 46, icon: 20 }],
      [13, false, { card: 42, icon: 18 }],
      [3, true, { card: 72, icon: 30 }],
      [13, true, { card: 46, icon: 20 }],
    ]
    for (const [n, wide, want] of cases) expect(cardSizes(n, wide), `${n} ${wide}`).toEqual(want)
  })
})

describe('radar order and reorder', () => {
  it('keeps the stored order, puts unordered devices after it by bind time, and survives a bad record', () => {
    const devices = [
      { id: 'c', boundAt: 30 },
      { id: 'new', boundAt: 5 },
      { id: 'a', boundAt: 10 },
      { id: 'b' },
    ]
    localStorage.clear()
    writeRadarOrder(['a', 'c'])
    expect(sortRadarDevices(devices, readRadarOrder()).map((d) => d.id)).toEqual(['a', 'c', 'b', 'new'])
    localStorage.setItem('radar_device_order', '{not json')
    expect(readRadarOrder()).toEqual([])
    localStorage.setItem('radar_device_order', '{"a":1}')
    expect(readRadarOrder()).toEqual([])
  })

  it('moves a dragged card to the slot the pointer passed for 0 to 6 devices', () => {
    const q = Math.PI / 2
    // angle of the pointer, current index, device count, wanted index
    const cases = [
      ['one device stays', 3 * q, 0, 1, 0],
      ['two devices: pointer at the right slot', q, 0, 2, 1],
      ['two devices: pointer at the empty bottom slot wraps back to the top', 2 * q, 0, 2, 0],
      ['two devices: pointer at the empty left slot goes to the right one', 3 * q, 0, 2, 1],
      ['three devices: a little past the top stays', 0.5, 0, 3, 0],
      ['four devices: a quarter turn clockwise swaps top and right', q, 0, 4, 1],
      ['four devices: a quarter turn back wraps to the left', 3 * q, 0, 4, 3],
      ['four devices: half a slot is not enough', 0.55 * q, 0, 4, 0],
      ['five devices: from the last to the first across 12 o\'clock', 0.1, 4, 5, 0],
      ['six devices: two slots ahead', (2 * Math.PI * 3) / 6, 1, 6, 3],
      ['no devices', 1, 0, 0, 0],
    ]
    for (const [note, angle, current, n, want] of cases) expect(reorderTarget(angle, current, n), note).toBe(want)
    expect(moveInOrder(['a', 'b', 'c', 'd'], 0, 1)).toEqual(['b', 'a', 'c', 'd'])
    expect(pointerAngle(100, 0, 100, 100)).toBeCloseTo(0)
    expect(pointerAngle(200, 100, 100, 100)).toBeCloseTo(Math.PI / 2)
    expect(pointerAngle(0, 100, 100, 100)).toBeCloseTo(3 * q)
  })

  it('keeps the context menu 8 px inside the window', () => {
    expect(placeMenu(790, 590, 168, 200, 800, 600)).toEqual({ left: 624, top: 392 })
    expect(placeMenu(10, 10, 168, 200, 800, 600)).toEqual({ left: 10, top: 10 })
    expect(placeMenu(100, 100, 900, 700, 800, 600)).toEqual({ left: 8, top: 8 })
  })
})
