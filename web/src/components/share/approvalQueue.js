// The queue of browsers' download requests for links that need approval. One request is on
// show at a time, the newest first; each showing counts down from 300 s and declines at 0; an
// answer is sent once however often it is asked for.
import { reactive } from 'vue'

export const APPROVAL_SECONDS = 300
export const CLOSING_MS = 800

export function createApprovalQueue({ ipc }) {
  const state = reactive({
    waiting: [],
    current: null,
    open: false,
    remaining: APPROVAL_SECONDS,
    answering: false,
  })
  let countdown = null
  let closing = null

  function stopCountdown() {
    clearInterval(countdown)
    countdown = null
  }

  function showNext() {
    if (state.answering || state.open || state.waiting.length === 0) return
    state.current = state.waiting.pop()
    state.remaining = APPROVAL_SECONDS
    state.open = true
    stopCountdown()
    countdown = setInterval(() => {
      state.remaining -= 1
      if (state.remaining <= 0) answer(false)
    }, 1000)
  }

  function push(request) {
    if (!request || typeof request !== 'object' || !request.requestId) return
    if (state.current && state.open && !state.answering) {
      // The newest request goes first: the one on show waits behind every other.
      stopCountdown()
      state.waiting.unshift(state.current)
      state.current = null
      state.waiting.push(request)
      state.open = false
      clearTimeout(closing)
      closing = setTimeout(() => {
        closing = null
        showNext()
      }, CLOSING_MS)
      return
    }
    state.waiting.push(request)
    showNext()
  }

  function finishAnswer() {
    if (!state.answering) return
    clearTimeout(closing)
    closing = null
    state.current = null
    state.answering = false
    showNext()
  }

  function answer(approved) {
    if (state.answering || !state.current) return
    state.answering = true
    stopCountdown()
    const { requestId } = state.current
    Promise.resolve()
      .then(() => ipc.invoke('resolve-share-approval', { requestId, approved: !!approved }))
      .catch((error) => console.error('[share-approval] resolve IPC error:', error))
    state.open = false
    clearTimeout(closing)
    closing = setTimeout(finishAnswer, CLOSING_MS)
  }

  // The dialog reports that it has closed: an answer in progress finishes at once.
  function dialogClosed() {
    if (state.answering) finishAnswer()
  }

  function dispose() {
    stopCountdown()
    clearTimeout(closing)
    closing = null
  }

  return { state, push, answer, dialogClosed, dispose }
}
