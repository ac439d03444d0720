// The one face-to-face session of the main page, built on first use over the page's bridge.
// The stores connect their parts with connectF2f as they are built.
import { ipc } from '../../bridge/install.js'
import { appMessage } from '../../kit/appMessage.js'
import { createF2fSession } from './f2fSession.js'

const hooks = {
  addTransfer: () => {},
  updateTransfer: () => {},
  findDevice: () => null,
  deviceLists: () => ({ bound: [], discovered: [] }),
  firewall: () => {},
  chime: () => {},
  scan: () => {},
}

let session = null

export function connectF2f(part) {
  Object.assign(hooks, part)
}

export function f2fHooks() {
  return hooks
}

export function useF2fSession() {
  if (!session) {
    session = createF2fSession({
      ipc,
      addTransfer: (item) => hooks.addTransfer(item),
      updateTransfer: (id, patch) => hooks.updateTransfer(id, patch),
      findDevice: (id) => hooks.findDevice(id),
      deviceLists: () => hooks.deviceLists(),
      firewall: (error, action) => hooks.firewall(error, action),
      chime: () => Promise.resolve().then(() => hooks.chime()).catch(() => {}),
      toast: appMessage,
    })
  }
  return session
}
