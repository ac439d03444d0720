// What the history view uses of the stores, in one place: the transfer list and its
// operations, the bound devices, favorites and the device details window.
import { shellSeams } from '../../pages/main/shell/seams.js'

export const historyLinks = {
  transfers: () => shellSeams.transfers,
  boundDevices: () => shellSeams.boundDevices,
  newTransferIds: () => [],
  newTransferCount: () => Number(shellSeams.newTransferCount) || 0,
  markAllNewTransfersRead: () => shellSeams.markAllTransfersRead(),
  removeTransfer: async () => {},
  clearHistory: async () => {},
  confirmCancelTransfer: async () => {},
  copyItemToClipboard: async () => {},
  isFavorited: () => false,
  toggleFavorite: async () => {},
  openDeviceDetails: () => {},
}

export function linkHistory(part) {
  Object.assign(historyLinks, part)
}
