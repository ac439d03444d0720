// A right-click menu's state for one component: where it opens, for which item, kept inside the
// window, closed by a press anywhere outside it.
import { nextTick, onBeforeUnmount, onMounted, reactive, ref } from 'vue'

const EDGE = 8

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
    const el = menuRef.value
    if (!el) return
    const box = el.getBoundingClientRect()
    if (menu.x + box.width > window.innerWidth - EDGE) menu.x = window.innerWidth - EDGE - box.width
    if (menu.y + box.height > window.innerHeight - EDGE) menu.y = window.innerHeight - EDGE - box.height
    if (menu.x < 0) menu.x = EDGE
    if (menu.y < 0) menu.y = EDGE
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
