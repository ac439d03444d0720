// Transfer ids of clipboard sync: "clipboard-" and the milliseconds of creation, which the
// receiving side recognises by that prefix. One copy is sent to every online device within the
// same millisecond, so the milliseconds taken never repeat: an id asked for in a millisecond
// that is already used takes the next free one, and each device's transfer keeps its own id.
let lastMs = 0

function nextMs(now) {
  const ms = Math.max(Math.floor(Number(now) || 0), lastMs + 1)
  lastMs = ms
  return ms
}

const RANDOM_LENGTH = 6

function randomPart() {
  let text = ''
  while (text.length < RANDOM_LENGTH) text += Math.random().toString(36).slice(2)
  return text.slice(0, RANDOM_LENGTH)
}

// A clipboard text send: "clipboard-" + ms.
export function clipboardTextId(now = Date.now()) {
  return `clipboard-${nextMs(now)}`
}

// A clipboard file send: "clipboard-" + ms + "-" + 6 base-36 characters.
export function clipboardFileId(now = Date.now()) {
  return `clipboard-${nextMs(now)}-${randomPart()}`
}
