// What the dashboard uses of the stores, in one place: the bound devices, discovery, sending
// files and texts, the device details window and unbinding. Tests put their own parts in with
// linkDashboard.
import { useDeviceStore } from '../../stores/deviceStore.js'
import { deviceService } from '../../stores/devices/deviceService.js'
import { useDeviceUnbind } from '../../stores/devices/deviceUnbind.js'
import { openDeviceDetails } from '../../stores/devices/openDeviceDetails.js'
import { useFileSend, useTransferService } from '../../stores/transfers/mainService.js'

export const dashboardLinks = {
  boundDevices: () => useDeviceStore().boundDevices.value,
  startDiscovery: () => deviceService.startDiscovery(),
  stopDiscovery: () => deviceService.stopDiscovery(),
  sendFilesToDevice: (paths, deviceId) => useFileSend().sendFilePathsToDevice(paths, deviceId),
  sendFilesToDevices: (paths, deviceIds) => useFileSend().sendFilePathsToDevices(paths, deviceIds),
  sendText: (text, deviceId) => useTransferService().sendText(text, deviceId),
  openDeviceDetails: (device, theme) => openDeviceDetails(device, theme),
  confirmAndUnbindDevice: (device) => useDeviceUnbind().confirmAndUnbindDevice(device.id),
}

export function linkDashboard(part) {
  Object.assign(dashboardLinks, part)
}
