// How the pages announce new content: showAppNotification (the system banner through
// "show-notification", plus the standard web notification) and playNotificationChime (asks the
// native side to tell the main window's player to play). Both read the user's notification
// settings at each call.
import { readSettings } from '../settings/appSettings.js'

const ipcOf = (ipc) => ipc || window.electron.ipcRenderer

// The body that replaces the text when only the sender may be shown.
export const SENDER_ONLY_BODY = '[收到一条新消息]'

// Each notification with a click action gets the next id of this page. The desktop hands the
// id back with the event "notification-action" {id} when the user clicks its banner; the
// action waiting under that id then runs once. Only the latest actions are kept.
let nextClickId = 1
export const NOTIFICATION_ACTION_EVENT = 'notification-action'
const MAX_WAITING_ACTIONS = 100
const waitingActions = new Map()
let listeningTo = null

function listenForClicks(ipc) {
  const renderer = ipcOf(ipc)
  if (!renderer || typeof renderer.on !== 'function' || listeningTo === renderer) return
  listeningTo = renderer
  renderer.on(NOTIFICATION_ACTION_EVENT, (_event, payload) => runNotificationAction(payload && payload.id))
}

// Runs the click action of the notification with this id, once; false when none waits.
export function runNotificationAction(id) {
  const action = waitingActions.get(id)
  if (!action) return false
  waitingActions.delete(id)
  try {
    action()
  } catch (error) {
    console.error('[Notification] click action failed:', error)
  }
  return true
}

export function notificationDetails(record = readSettings()) {
  const value = record && record.notificationDetails
  return value === 'sender' || value === 'none' ? value : 'all'
}

export function chimeEnabled(record = readSettings()) {
  return !(record && record.notificationSound === false)
}

function raiseWebNotification(title, body, onClick) {
  const Web = typeof window !== 'undefined' ? window.Notification : undefined
  if (!Web) return
  const raise = () => {
    const n = new Web(title, { body, silent: true })
    n.onclick = (event) => {
      if (event && typeof event.preventDefault === 'function') event.preventDefault()
      if (onClick) onClick()
    }
  }
  try {
    if (Web.permission === 'granted') return raise()
    if (Web.permission === 'denied') return
    Promise.resolve(Web.requestPermission())
      .then((state) => {
        if (state === 'granted') raise()
      })
      .catch((error) => console.error('Standard Web Notification failed:', error))
  } catch (error) {
    console.error('Standard Web Notification failed:', error)
  }
}

export function showAppNotification(title, body, onClick, { ipc } = {}) {
  const details = notificationDetails()
  if (details === 'none') return
  const shownBody = details === 'sender' ? SENDER_ONLY_BODY : String(body ?? '')
  const shownTitle = String(title ?? '')
  let id
  if (typeof onClick === 'function') {
    id = nextClickId++
    listenForClicks(ipc)
    waitingActions.set(id, onClick)
    if (waitingActions.size > MAX_WAITING_ACTIONS) waitingActions.delete(waitingActions.keys().next().value)
  }
  const args = id === undefined ? [shownTitle, shownBody] : [shownTitle, shownBody, id]
  Promise.resolve()
    .then(() => ipcOf(ipc).invoke('show-notification', ...args))
    .catch((error) => console.error('[Notification] show-notification failed:', error))
  raiseWebNotification(shownTitle, shownBody, typeof onClick === 'function' ? onClick : null)
}

export function playNotificationChime({ ipc } = {}) {
  if (!chimeEnabled()) return
  Promise.resolve()
    .then(() => ipcOf(ipc).invoke('play-notification-sound'))
    .catch(() => {})
}

// Only for tests: a fresh page's counter.
export function resetNotificationIds() {
  nextClickId = 1
  waitingActions.clear()
  listeningTo = null
}
