// The main window's side of the quick-send widget: it runs the widget's send requests through
// the transfer service and reports their progress and result to the widget window.
//
// Public surface: createFloatWidgetHost({ ipc, listen, emitTo, transfer, storage, theme })
// -> { start, stop, requests }; `transfer` gives the transfer service's { sendText, sendFilesByPath }
// (a getter is allowed), `theme()` the resolved theme ("light" or "dark") and `onThemeChange`.
import { FLOAT_WIDGET_EVENTS as EVENTS, FLOAT_WIDGET_VISIBLE_KEY, FLOAT_WIDGET_WINDOW_LABEL } from '../../protocol/floatWidgetEvents.js'
import { clampProgress, meanProgress } from './widgetRules.js'

const TAG = '[FloatWidgetHost]'
export const TEXT_SEND_PROGRESS = 12

export function createFloatWidgetHost({ ipc, listen, emitTo, transfer, storage = window.localStorage, theme = () => 'light', onThemeChange = () => () => {} }) {
  // requestId -> { deviceId, transferIds: Map(id -> progress), cancelled }
  const requests = new Map()
  const byTransfer = new Map()
  const cancels = []
  let started = false

  const service = () => (typeof transfer === 'function' ? transfer() : transfer)
  const tell = (event, payload) => Promise.resolve().then(() => emitTo(FLOAT_WIDGET_WINDOW_LABEL, event, payload)).catch(() => {})

  function progressOf(requestId, request, progress) {
    return tell(EVENTS.sendProgress, { requestId, deviceId: request.deviceId, progress, transferIds: [...request.transfers.keys()] })
  }

  function onTransferProgress(payload) {
    const id = payload && (payload.id || payload.transferId)
    const requestId = id && byTransfer.get(id)
    const request = requestId && requests.get(requestId)
    if (!request) return
    request.transfers.set(id, clampProgress(payload.progress))
    progressOf(requestId, request, meanProgress(request.transfers.values()))
  }

  async function onSend(payload) {
    if (!payload || !payload.requestId || !payload.deviceId) return
    const { requestId, deviceId } = payload
    const request = { deviceId, transfers: new Map(), cancelled: false }
    requests.set(requestId, request)
    let ok = false
    try {
      if (payload.kind === 'text') {
        progressOf(requestId, request, TEXT_SEND_PROGRESS)
        await service().sendText(String(payload.text ?? ''), deviceId)
      } else {
        const paths = (Array.isArray(payload.filePaths) ? payload.filePaths : []).filter((p) => typeof p === 'string' && p)
        await service().sendFilesByPath(paths, deviceId, (ids) => {
          for (const id of ids) {
            request.transfers.set(id, 0)
            byTransfer.set(id, requestId)
          }
          progressOf(requestId, request, 0)
        })
      }
      ok = true
    } catch (error) {
      console.error(`${TAG} Send failed:`, error)
    }
    if (ok && !request.cancelled) await progressOf(requestId, request, 100)
    await tell(EVENTS.sendResult, { requestId, deviceId, ok: ok && !request.cancelled, cancelled: request.cancelled })
    for (const id of request.transfers.keys()) byTransfer.delete(id)
    requests.delete(requestId)
  }

  function onCancel(payload) {
    const request = payload && requests.get(payload.requestId)
    if (request) request.cancelled = true
  }

  function onClosed() {
    storage.setItem(FLOAT_WIDGET_VISIBLE_KEY, 'false')
  }

  function pushTheme(value) {
    ipc.invoke('update-float-widget-theme', value === 'dark' ? 'dark' : 'light').catch(() => {})
  }

  function subscribe(event, handler) {
    cancels.push(
      Promise.resolve()
        .then(() => listen(event, handler))
        .catch((error) => {
          console.error(`${TAG} Failed to listen to ${event}:`, error)
          return null
        }),
    )
  }

  function start() {
    if (started) return
    started = true
    subscribe('transfer-progress', onTransferProgress)
    subscribe(EVENTS.send, onSend)
    subscribe(EVENTS.cancelSend, onCancel)
    subscribe(EVENTS.closed, onClosed)
    pushTheme(theme())
    const stopTheme = onThemeChange((value) => pushTheme(value))
    cancels.push(Promise.resolve(stopTheme))
  }

  function stop() {
    for (const pending of cancels.splice(0)) pending.then((cancel) => typeof cancel === 'function' && cancel())
    started = false
  }

  return { start, stop, requests, onSend, onCancel, onTransferProgress }
}
