// The devices view's rules apart from its components: what a failed pairing tells the user, the
// waiting message, and the shown scan progress that eases towards the store's value.
import { t } from '../../i18n/language.js'

// The toast after a failed pairing: [kind, text].
export function pairFailureToast(error) {
  const text = String((error && error.message) ?? error ?? '').toLowerCase()
  if (text.includes('blacklist')) return ['error', '您已被该设备加入黑名单，无法发送绑定申请']
  if (text.includes('declined') || text.includes('rejected') || text.includes('user_declined')) return ['warning', '对方拒绝了绑定请求']
  if (text.includes('timeout')) return ['warning', '对方未响应，请稍后再试']
  return ['error', '绑定失败，请确认设备在线后重试']
}

// The bind-by-IP dialog's error line for the same failures.
export function pairFailureLine(error) {
  const [, text] = pairFailureToast(error)
  return text === '您已被该设备加入黑名单，无法发送绑定申请' ? '您已被该设备加入黑名单' : text
}

// The waiting message as two lines of text; the name is never read as markup.
export function waitingLines(name) {
  return t('正在向 "{name}" 发送绑定申请，<br>等待对方确认...')
    .split('<br>')
    .map((line) => line.split('{name}').join(name))
}

export const EASE_SHARE = 0.12
export const SNAP_DISTANCE = 0.5

// One frame of the shown progress moving towards the target.
export function easedProgress(shown, target) {
  if (target === 0) return 0
  const next = shown + (target - shown) * EASE_SHARE
  return Math.abs(target - next) < SNAP_DISTANCE ? target : next
}

// Follows a target with one easing step per animation frame; a target of 0 is taken at once.
export function createProgressFollower(onFrame, { frame = (fn) => requestAnimationFrame(fn), cancel = (id) => cancelAnimationFrame(id) } = {}) {
  let shown = 0
  let target = 0
  let pending = null
  function step() {
    pending = null
    shown = easedProgress(shown, target)
    onFrame(shown)
    if (shown !== target) pending = frame(step)
  }
  return {
    follow(value) {
      target = Number(value) || 0
      if (target === 0) {
        if (pending !== null) cancel(pending)
        pending = null
        shown = 0
        onFrame(0)
        return
      }
      if (pending === null) pending = frame(step)
    },
    stop() {
      if (pending !== null) cancel(pending)
      pending = null
    },
  }
}
