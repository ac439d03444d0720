import { describe, expect, it, vi } from 'vitest'
import { createBadgePush } from '../src/pages/main/badgePush.js'

describe('the badge push', () => {
  it('pushes changes at once now and then, and a count moving per file a few times a second, its latest value last', async () => {
    vi.useFakeTimers()
    const pushed = []
    const push = createBadgePush((count) => pushed.push(count), { now: () => Date.now() })
    push(1)
    push(2)
    expect(pushed).toEqual([1, 2])
    await vi.advanceTimersByTimeAsync(5000)
    // A received folder: 1,000 counts in ten seconds.
    for (let i = 1; i <= 1000; i += 1) {
      push(100 + i)
      await vi.advanceTimersByTimeAsync(10)
    }
    await vi.advanceTimersByTimeAsync(1000)
    expect(pushed.length).toBeLessThanOrEqual(2 + 4 + 4 * 11)
    expect(pushed.at(-1)).toBe(1100)
    // The same count again pushes nothing.
    const before = pushed.length
    push(1100)
    await vi.advanceTimersByTimeAsync(1000)
    expect(pushed).toHaveLength(before + 0)
    vi.useRealTimers()
  })
})
