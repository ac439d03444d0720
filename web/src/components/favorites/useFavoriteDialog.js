// The favorite dialog's state holder, with the pieces that go with favorites elsewhere: the
// missing-file placeholder, the file error toast and the link metadata service.
import { ref } from 'vue'

export { default as MissingFilePlaceholder } from './MissingFilePlaceholder.vue'
export { showFileError } from './showFileError.js'
export { fetchLinkMeta } from './linkMeta.js'
export { extractFirstLink, containsLink, isOnlyLink } from '../../stores/favorites/linkRules.js'

export function useFavoriteDialog() {
  const visible = ref(false)
  const editItem = ref(null)
  const prefill = ref(null)
  return {
    visible,
    editItem,
    prefill,
    openEdit(item) {
      editItem.value = item || null
      prefill.value = null
      visible.value = true
    },
    openAdd(fill) {
      editItem.value = null
      prefill.value = fill || null
      visible.value = true
    },
    close() {
      visible.value = false
    },
  }
}
