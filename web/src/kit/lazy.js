// Parts of a page that are fetched on their first opening rather than with the page: a flag that
// turns true when its source first does and then stays so (the part, once drawn, keeps its state
// between openings, as it did when it came with the page).
import { ref, watch } from 'vue'

export function openedOnce(source) {
  const opened = ref(false)
  const stop = watch(
    source,
    (open) => {
      if (!open) return
      opened.value = true
      Promise.resolve().then(() => stop())
    },
    { immediate: true },
  )
  return opened
}
