// The pulse of the status dots. One timer for the whole page flips an attribute of the document
// root every step, and each dot's style dims under it (`:root[data-pulse='dim'] .my-dot`): lit
// for a step, dimmed for a step, a breath of three seconds. A CSS animation, even one in steps,
// keeps the compositor drawing a frame at every display refresh for as long as a dot is on the
// page: the idle program spent a tenth of a core on it. This way a frame is drawn only when the
// dots change, and each step's frame is most of what an idle window costs (about a hundredth of
// a core at a step a second), so a step lasts a second and a half. The timer runs while some dot
// is shown and the page is visible; when it stops, the dots stay lit.
import { getCurrentInstance, onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'

export const PULSE_ATTRIBUTE = 'data-pulse'
export const PULSE_STEP_MS = 1500

export function createPulseClock({ doc = document, stepMs = PULSE_STEP_MS } = {}) {
  let users = 0
  let timer = null
  let dim = false

  function show(value) {
    dim = value
    if (dim) doc.documentElement.setAttribute(PULSE_ATTRIBUTE, 'dim')
    else doc.documentElement.removeAttribute(PULSE_ATTRIBUTE)
  }

  function sync() {
    const wanted = users > 0 && doc.visibilityState !== 'hidden'
    if (wanted && timer === null) {
      timer = setInterval(() => show(!dim), stepMs)
    } else if (!wanted && timer !== null) {
      clearInterval(timer)
      timer = null
      show(false)
    }
  }

  return {
    // One more dot on the page; the function that takes it away again.
    hold() {
      users += 1
      if (users === 1) doc.addEventListener('visibilitychange', sync)
      sync()
      let held = true
      return () => {
        if (!held) return
        held = false
        users -= 1
        if (users === 0) doc.removeEventListener('visibilitychange', sync)
        sync()
      }
    },
    get running() {
      return timer !== null
    },
  }
}

let pageClock = null

// The page's clock, made with its first dot.
export function pulseClock() {
  if (!pageClock) pageClock = createPulseClock()
  return pageClock
}

// Holds the page's pulse while the calling component is shown: mounted, and not parked in a
// kept-alive cache.
export function usePulse(clock = pulseClock()) {
  if (!getCurrentInstance()) throw new Error('usePulse must be called in a component setup')
  let release = null
  const hold = () => {
    if (!release) release = clock.hold()
  }
  const letGo = () => {
    if (release) release()
    release = null
  }
  onMounted(hold)
  onActivated(hold)
  onDeactivated(letGo)
  onBeforeUnmount(letGo)
}
