// The one face-to-face session of the main page, built on first use over the page's bridge,
// with the stores' parts it uses; tests put their own in with connectF2f.
import { ipc } from '../../bridge/install.js'
import { appMessage } from '../../kit/appMessage.js'
import { handleFirewallConnectionFailure } from '../../services/firewallHelp.js'
import { playNotificationChime } from '../../services/notifications.js'
import { useDeviceStore } from '../../stores/deviceStore.js'
import { useTransferStore } from '../../stores/transferStore.js'
import { createF2fSession } from './f2fSession.js'

const hooks = {
  addTransfer: (item) => useTransferStore().addTransfer(item),
  updateTransfer: (id, patch) => useTransferStore().updateTransfer(id, patch),
  findDevice: (id) => useDeviceStore().getDeviceById(id),
  deviceLists: () => ({ bound: useDeviceStore().boundDevices.value, discovered: useDeviceStore().discoveredDevices.value }),
  firewall: (error, action) => handleFirewallConnectionFailure(error, action),
  chime: () => playNotificationChime(),
  scan: () => useDeviceStore().startDiscovery(),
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
