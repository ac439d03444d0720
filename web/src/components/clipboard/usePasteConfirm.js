// One pending paste confirmation at a time: `show` opens the dialog and resolves true once when
// the user confirms, false when the dialog closes any other way.
import { ref } from 'vue'

export function usePasteConfirm() {
  const visible = ref(false)
  const data = ref(null)
  let settle = null

  function finish(answer) {
    const resolve = settle
    settle = null
    if (resolve) resolve(answer)
  }

  function show(next) {
    finish(false)
    data.value = next || null
    visible.value = true
    return new Promise((resolve) => (settle = resolve))
  }

  function onOk() {
    visible.value = false
    finish(true)
  }

  function onClose() {
    visible.value = false
    finish(false)
  }

  return { visible, data, show, onOk, onClose }
}
