// The status dots' pulse: one timer for every dot of the page, running only while a dot is shown
// on a visible page; when it stops the dots are left lit, never dimmed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, KeepAlive, nextTick, ref, shallowRef } from 'vue'
import { createPulseClock, PULSE_ATTRIBUTE, PULSE_STEP_MS, usePulse } from '../src/kit/pulse.js'
import StatusChip from '../src/components/shell/StatusChip.vue'
import { mount, unmountAll } from './mount.js'

const dimmed = () => document.documentElement.getAttribute(PULSE_ATTRIBUTE) === 'dim'

function setVisibility(state) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
  document.dispatchEvent(new Event('visibilitychange'))
}

beforeEach(() => {
  vi.useFakeTimers()
  setVisibility('visible')
})
afterEach(() => {
  unmountAll()
  vi.useRealTimers()
  delete document.visibilityState
  document.documentElement.removeAttribute(PULSE_ATTRIBUTE)
})

describe('the pulse clock', () => {
  it('drives every dot from one timer, flips once a step, and leaves the dots lit when the last one goes', () => {
    const intervals = vi.spyOn(globalThis, 'setInterval')
    const clock = createPulseClock()
    const releases = [clock.hold(), clock.hold(), clock.hold()]
    expect(intervals).toHaveBeenCalledTimes(1)
    const seen = []
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(PULSE_STEP_MS)
      seen.push(dimmed())
    }
    expect(seen).toEqual([true, false, true, false])
    vi.advanceTimersByTime(PULSE_STEP_MS)
    expect(dimmed()).toBe(true)

    releases[0]()
    releases[0]() // a second release of the same hold counts once
    releases[1]()
    expect(clock.running).toBe(true)
    releases[2]()
    expect(clock.running).toBe(false)
    expect(dimmed()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stops while the page is hidden and starts again when it is shown', () => {
    const clock = createPulseClock()
    const release = clock.hold()
    vi.advanceTimersByTime(PULSE_STEP_MS)
    expect(dimmed()).toBe(true)
    setVisibility('hidden')
    expect(clock.running).toBe(false)
    expect(dimmed()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
    setVisibility('visible')
    expect(clock.running).toBe(true)
    vi.advanceTimersByTime(PULSE_STEP_MS)
    expect(dimmed()).toBe(true)

    release()
    setVisibility('hidden')
    setVisibility('visible') // with no dot left, showing the page starts nothing
    expect(clock.running).toBe(false)
  })

  it('is held by a component while it is shown, not while it is parked in a kept-alive cache', async () => {
    const clock = createPulseClock()
    const Dot = defineComponent({ setup: () => (usePulse(clock), () => h('span')) })
    const Other = defineComponent({ render: () => h('i') })
    const shown = shallowRef(Dot)
    const present = ref(true)
    mount(defineComponent({ render: () => (present.value ? h(KeepAlive, null, [h(shown.value)]) : null) }))
    await nextTick()
    expect(clock.running).toBe(true)
    shown.value = Other
    await nextTick()
    expect(clock.running).toBe(false)
    shown.value = Dot
    await nextTick()
    expect(clock.running).toBe(true)
    present.value = false
    await nextTick()
    expect(clock.running).toBe(false)
  })

  it('pulses the status chip of the page and stops with it', async () => {
    const chip = mount(StatusChip, { status: 'online', text: 'Ethernet' })
    await nextTick()
    expect(chip.host.querySelector('.status-chip__dot--online')).not.toBeNull()
    vi.advanceTimersByTime(PULSE_STEP_MS)
    expect(dimmed()).toBe(true)
    chip.unmount()
    expect(dimmed()).toBe(false)
    vi.advanceTimersByTime(PULSE_STEP_MS * 3)
    expect(dimmed()).toBe(false)
  })
})
