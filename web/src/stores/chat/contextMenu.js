// A right-click menu's state for one component: where it opens, for which item, kept inside the
// window, closed by a press anywhere outside it.
import { nextTick, onBeforeUnmount, onMounted, reactive, ref } from 'vue'

const EDGE = 8

// Where a menu opened at (x, y) stands so that all of it is inside the window. The menu's own
// layout size counts (its padding and border, which a content element given as the reference
// lacks; not its opening animation's scale).
export function keptInside({ x, y }, el, width = window.innerWidth, height = window.innerHeight) {
  const shell = (el.closest && el.closest('.context-menu')) || el
  const w = shell.offsetWidth || shell.getBoundingClientRect().width
  const h = shell.offsetHeight || shell.getBoundingClientRect().height
  return {
    x: Math.max(EDGE, Math.min(x, width - EDGE - w)),
    y: Math.max(EDGE, Math.min(y, height - EDGE - h)),
  }
}

export function useContextMenu() {
  const menu = reactive({ visible: false, x: 0, y: 0, item: null })
  const menuRef = ref(null)

  function close() {
    menu.visible = false
    menu.item = null
  }

  async function open(event, item) {
    event.preventDefault()
    menu.item = item
    menu.x = event.clientX
    menu.y = event.clientY
    menu.visible = true
    await nextTick()
    if (!menuRef.value) return
    Object.assign(menu, keptInside(menu, menuRef.value))
  }

  function onDocumentDown(event) {
    if (!menu.visible) return
    if (menuRef.value && menuRef.value.contains(event.target)) return
    close()
  }

  onMounted(() => document.addEventListener('mousedown', onDocumentDown))
  onBeforeUnmount(() => document.removeEventListener('mousedown', onDocumentDown))

  return { menu, menuRef, open, close }
}
