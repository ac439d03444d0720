// Where the transfer side looks devices up: the device store once the main window's transfer
// service has handed it over (setDeviceDirectory), until then a directory without devices.
const empty = {
  getDeviceById: () => undefined,
  getDisplayNameById: (_id, fallback = '') => fallback,
  get boundDevices() {
    return []
  },
  unbindAndClear: () => Promise.reject(new Error('device store unavailable')),
}

let directory = null

export function setDeviceDirectory(next) {
  directory = next || null
}

export function deviceDirectory() {
  return directory || empty
}
