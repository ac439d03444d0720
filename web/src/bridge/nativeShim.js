/*
 * The page side's only way into the desktop shell.
 *
 * The shell installs `window.__velmarenShell` in every window before any page script runs
 * (a document-creation script of the web view). Contract, implemented by the shell:
 *
 *   label: string
 *     This window's label ("main", "chatPopup_<id>", "floatWidget", ...).
 *
 *   invoke(channel: string, args: any[]) -> Promise<any>
 *     The command "ipc_invoke" with the request {channel, args}. Resolves with the channel's JSON
 *     reply; rejects with the native error text (a string) unchanged.
 *
 *   send(channel: string, args: any[]) -> Promise<null> | void
 *     The command "ipc_send" with {channel, args}. A rejection carries the error text.
 *
 *   listen(event: string, handler: (payload) => void) -> (() => void) | Promise<() => void>
 *     Subscribes to every event of that name, whether the native side emitted it or a page did
 *     through emit/emitTo. The handler receives the payload exactly as emitted (JSON value).
 *     Returns (or resolves to) the function that cancels the subscription.
 *
 *   emit(event: string, payload) -> void | Promise
 *     Emits an event to every window.
 *
 *   emitTo(label: string, event: string, payload) -> void | Promise
 *     Emits an event to the window with that label only.
 *
 *   call(facility: string, args: object) -> Promise<any>
 *     The other shell facilities, by name:
 *       "window:show" | "window:hide" | "window:close" | "window:minimize" | "window:focus"
 *                                     the calling window; resolves null
 *       "dialog:open"  {title, multiple, directory}  resolves a path, an array of paths or null
 *       "opener:open-url" {url}        opens the URL with the system
 *       "app:restart"                  restarts the application
 *       "notification:show" {title, body}
 *       "menu:popup" {items: [{id, label} | {separator: true}]}
 *                                     a native context menu at the pointer; resolves the chosen
 *                                     item's id, or null when it closes without a choice
 *     An unknown facility rejects with "unsupported facility: <name>".
 *
 *   onDragDrop(handler: (event) => void) -> (() => void) | Promise<() => void>
 *     Files dragged from the desktop onto this window: {type: "enter" | "over" | "drop" |
 *     "leave", paths: string[] (absolute, enter and drop), position: {x, y} (CSS pixels of the
 *     window's page)}. The shell delivers "drop" before the page's own DOM drop event.
 *
 *   Local files are shown through "/__local/" on the pages' own origin (see localFileUrl); the
 *   shell serves an absolute path there, percent-decoded segment by segment.
 */

const UNAVAILABLE = 'native shell unavailable'

function shim() {
  return typeof window !== 'undefined' ? window.__velmarenShell : undefined
}

export function hasNativeShell() {
  return !!shim()
}

function required(member) {
  const s = shim()
  if (!s || typeof s[member] !== 'function') throw new Error(UNAVAILABLE)
  return s
}

export function nativeInvoke(channel, args) {
  try {
    return Promise.resolve(required('invoke').invoke(channel, args))
  } catch (error) {
    return Promise.reject(error.message)
  }
}

export function nativeSend(channel, args) {
  try {
    return Promise.resolve(required('send').send(channel, args))
  } catch (error) {
    return Promise.reject(error.message)
  }
}

// Always a promise of the cancel function, whether the shell answers at once or later.
export function listen(event, handler) {
  try {
    return Promise.resolve(required('listen').listen(event, handler))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function emit(event, payload) {
  try {
    return Promise.resolve(required('emit').emit(event, payload))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function emitTo(label, event, payload) {
  try {
    return Promise.resolve(required('emitTo').emitTo(label, event, payload))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function callFacility(facility, args = {}) {
  try {
    return Promise.resolve(required('call').call(facility, args))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function onDragDrop(handler) {
  try {
    return Promise.resolve(required('onDragDrop').onDragDrop(handler))
  } catch (error) {
    return Promise.reject(error)
  }
}

export function currentWindowLabel() {
  const s = shim()
  return s && typeof s.label === 'string' ? s.label : ''
}
