// The confirmation queue of incoming pair requests: one dialog at a time, the newest first, a
// 60-second countdown that declines, and an 800 ms gap between two dialogs so that the closing
// one has finished before the next opens. A request from a new id at a bound device's address
// is refused at once and offered as a conflict instead.
import { reactive } from 'vue'
import { appConfirm } from '../../kit/appConfirm.js'
import { appMessage } from '../../kit/appMessage.js'
import { resolvedLanguage, t } from '../../i18n/language.js'

export const COUNTDOWN_S = 60
export const GAP_MS = 800

export function createPairingQueue({ send, store, confirm = appConfirm, message = appMessage }) {
  // `shown` keeps the last request on screen while its dialog closes.
  const state = reactive({ waiting: [], current: null, shown: null, visible: false, countdown: COUNTDOWN_S, closing: false })
  let countdownTimer = null
  let gapTimer = null

  function stopCountdown() {
    clearInterval(countdownTimer)
    countdownTimer = null
  }

  function respond(request, accepted, blacklist) {
    send(`pair-response-${request.requestId}`, { accepted, blacklist })
  }

  function startGap() {
    state.visible = false
    state.closing = true
    clearTimeout(gapTimer)
    gapTimer = setTimeout(endGap, GAP_MS)
  }

  function endGap() {
    if (!state.closing) return
    clearTimeout(gapTimer)
    gapTimer = null
    state.closing = false
    advance()
  }

  function advance() {
    if (state.visible || state.closing || state.waiting.length === 0) return
    state.current = state.waiting.pop()
    state.shown = state.current
    state.countdown = COUNTDOWN_S
    state.visible = true
    stopCountdown()
    countdownTimer = setInterval(() => {
      state.countdown -= 1
      if (state.countdown <= 0) answer(false, false)
    }, 1000)
  }

  function answer(accepted, blacklist = false) {
    if (state.closing || !state.visible || !state.current) return
    stopCountdown()
    const request = state.current
    state.current = null
    respond(request, !!accepted, !!blacklist)
    startGap()
  }

  function conflictText(device, old) {
    const spaced = resolvedLanguage.value === 'en'
    const quote = (name) => (spaced ? ` 「${name}」 ` : `「${name}」`)
    return [t('检测到相同 IP 的新设备'), quote(device.name || ''), t('尝试与您配对，但其设备 ID 与已绑定设备'), quote(old.name || ''), t('冲突。是否立即解绑原设备？')].join('')
  }

  function refuseConflict(request, old) {
    const device = request.device
    console.log(`[App] Rejecting passive pair from ${device.ip} due to conflict with "${old.name}"`)
    respond(request, false, false)
    confirm(conflictText(device, old), t('设备绑定冲突'), {
      danger: true,
      closeOnClickModal: false,
      confirmButtonText: '解绑原设备',
      cancelButtonText: '我知道了',
      checkboxText: '同时清空与该设备的聊天记录、传输记录和对应文件',
      checkboxDefaultChecked: true,
      returnChecked: true,
    })
      .then(async (clearData) => {
        console.log(`[App] User confirmed unbinding conflicting device: ${old.id}, clearData: ${!!clearData}`)
        await store().unbindAndClear(old.id, !!clearData)
        message.success('原设备已解绑，请对端重新发起配对')
      })
      .catch(() => {})
  }

  function receive(payload) {
    if (!payload || typeof payload !== 'object' || !payload.requestId) return
    const request = { requestId: String(payload.requestId), device: payload.device && typeof payload.device === 'object' ? payload.device : {} }
    const device = request.device
    const old = device.ip ? store().boundDevices.value.find((d) => d.ip === device.ip && d.id !== device.id) : null
    if (old) return refuseConflict(request, old)
    if (state.visible && state.current) {
      stopCountdown()
      state.waiting.unshift(state.current)
      state.current = null
      state.waiting.push(request)
      startGap()
      return
    }
    state.waiting.push(request)
    advance()
  }

  function dispose() {
    stopCountdown()
    clearTimeout(gapTimer)
    gapTimer = null
  }

  return {
    state,
    receive,
    accept: () => answer(true, false),
    decline: () => answer(false, false),
    blacklist: () => answer(false, true),
    dialogClosed: endGap,
    dispose,
  }
}
