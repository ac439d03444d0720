// Opens (or refreshes) the details window of one device.
import { detailsEntry } from './deviceEntries.js'

export function openDeviceDetails(device, theme, ipc = window.electron.ipcRenderer) {
  return ipc.invoke('open-device-details', { theme, device: detailsEntry(device) })
}
