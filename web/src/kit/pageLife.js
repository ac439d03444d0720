// The rule for the main window's kept-alive pages. The shell keeps every visited page alive on
// the other routes, so a page that is not shown still exists, hears window events and sees the
// route change. A page (or any part of one) registers here what may only run while it is shown:
//   - global listeners (window and document events, bridge events that act) are attached while
//     the page is active and detached when it is left;
//   - route watchers and watchers that change state run while the page is the current route,
//     and once more on coming back when what they watch changed meanwhile;
//   - `shown` adds the window being visible, for what marks things read;
//   - overlays (drawers, dialogs, menus, tooltips) close when the page is left.
// Outside a kept-alive tree (a test mounting one page) the page counts as active from mount.
import { computed, getCurrentInstance, onActivated, onBeforeUnmount, onDeactivated, onMounted, ref, watch } from 'vue'

const visibleNow = (doc) => !doc || doc.visibilityState !== 'hidden'

// Whether the window is shown, one listener per document for every page part that asks.
const visibility = new WeakMap()
function windowVisibility(doc) {
  if (!doc) return ref(true)
  let state = visibility.get(doc)
  if (!state) {
    state = ref(visibleNow(doc))
    doc.addEventListener('visibilitychange', () => (state.value = visibleNow(doc)))
    visibility.set(doc, state)
  }
  return state
}

export function usePageLife({ route = null, path = null, doc = typeof document !== 'undefined' ? document : null } = {}) {
  const active = ref(false)
  const windowVisible = windowVisibility(doc)
  const onRoute = () => !route || path === null || route.path === path
  const current = computed(() => active.value && onRoute())
  const shown = computed(() => current.value && windowVisible.value)
  const entering = []
  const leaving = []
  const attached = []

  function enter() {
    if (active.value) return
    active.value = true
    for (const a of attached) a.attach()
    for (const fn of entering) fn()
  }
  function leave() {
    if (!active.value) return
    active.value = false
    for (const a of attached) a.detach()
    for (const fn of leaving) fn()
  }

  if (getCurrentInstance()) {
    onMounted(enter)
    onActivated(enter)
    onDeactivated(leave)
    onBeforeUnmount(leave)
  }

  function hold(attach, detach) {
    let on = false
    const entry = {
      attach() {
        if (!on) attach()
        on = true
      },
      detach() {
        if (on) detach()
        on = false
      },
    }
    attached.push(entry)
    if (active.value) entry.attach()
  }

  // A listener on the window, the document or any event target, attached while active.
  function listen(target, type, handler, options) {
    hold(
      () => target.addEventListener(type, handler, options),
      () => target.removeEventListener(type, handler, options),
    )
  }

  // A bridge event (`ipc.on`) that acts, heard while active.
  function bridge(ipc, channel, handler) {
    hold(
      () => ipc.on(channel, handler),
      () => ipc.removeListener(channel, handler),
    )
  }

  // Any other subscription, held while active: `attach` subscribes and returns what ends it.
  function subscribe(attach) {
    let end = null
    hold(
      () => (end = attach()),
      () => {
        if (typeof end === 'function') end()
        end = null
      },
    )
  }

  // A watcher that runs `run` only while the page is current: when `source` changes then, and on
  // coming back (the first mount included) when its value differs from the one last handled.
  // `key` says when two values are the same (by default their JSON text).
  function watchCurrent(source, run, { key = (value) => JSON.stringify(value ?? null), when = current } = {}) {
    let handled
    let first = true
    const attempt = () => {
      if (!when.value) return
      const value = source()
      const k = key(value)
      if (!first && k === handled) return
      first = false
      handled = k
      run(value)
    }
    watch(source, attempt, { deep: true })
    watch(when, (on) => on && attempt())
    if (when.value) attempt()
  }

  // Runs `fn` each time the page becomes shown in a visible window.
  function whenShown(fn) {
    watch(shown, (on) => on && fn())
    if (shown.value) fn()
  }

  // An overlay that closes when the page is left: a ref set to `closed`, or a function.
  function overlay(target, closed = false) {
    leaving.push(() => {
      if (typeof target === 'function') target()
      else if (target) target.value = closed
    })
  }

  return {
    active,
    current,
    shown,
    windowVisible,
    listen,
    bridge,
    subscribe,
    watchCurrent,
    whenShown,
    overlay,
    onEnter: (fn) => entering.push(fn),
    onLeave: (fn) => leaving.push(fn),
  }
}
