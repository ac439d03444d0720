// Where the transfer side looks devices up: the device store once the main page has handed it
// over (setDeviceDirectory), until then the bound devices the shell knows.
import { deviceDisplayName } from '../../kit/deviceKinds.js'
import { shellSeams } from '../../pages/main/shell/seams.js'

const fromShell = {
  getDeviceById: (id) => shellSeams.boundDevices.find((d) => d && d.id === id),
  getDisplayNameById(id, fallback = '') {
    const device = shellSeams.boundDevices.find((d) => d && d.id === id)
    return (device && deviceDisplayName(device)) || fallback
  },
  get boundDevices() {
    return shellSeams.boundDevices
  },
  unbindAndClear: () => Promise.reject(new Error('device store unavailable')),
}

let directory = null

export function setDeviceDirectory(next) {
  directory = next || null
}

export function deviceDirectory() {
  return directory || fromShell
}
