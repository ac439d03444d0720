// The main window's player of the notification chime: one audio element in the document, played
// from the start for every "play-notification-sound" event. The main window's web view may
// play without a user gesture.
import { chimeUrl } from '../kit/media.js'

export const CHIME_ELEMENT_ID = 'notification-chime'

function chimeElement(doc = document) {
  let el = doc.getElementById(CHIME_ELEMENT_ID)
  if (!el) {
    el = doc.createElement('audio')
    el.id = CHIME_ELEMENT_ID
    el.preload = 'auto'
    el.src = chimeUrl
    el.setAttribute('aria-hidden', 'true')
    doc.body.appendChild(el)
  }
  return el
}

export function playChime(doc = document) {
  const el = chimeElement(doc)
  try {
    el.currentTime = 0
  } catch {
    // not yet seekable: it plays from the start anyway
  }
  return Promise.resolve(el.play())
}
