// What the dashboard uses of the stores, in one place: the bound devices, discovery, sending
// files and texts, the device details window and unbinding.
import { shellSeams } from '../../pages/main/shell/seams.js'

export const dashboardLinks = {
  boundDevices: () => shellSeams.boundDevices,
  startDiscovery: () => {},
  stopDiscovery: () => {},
  sendFilesToDevice: async () => {},
  sendFilesToDevices: async () => {},
  sendText: async () => {},
  openDeviceDetails: () => {},
  confirmAndUnbindDevice: async () => {},
}

export function linkDashboard(part) {
  Object.assign(dashboardLinks, part)
}
