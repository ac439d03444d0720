// What the history view uses of the stores, in one place: the transfer list and its
// operations, the bound devices, favorites and the device details window. Tests put their own
// parts in with linkHistory.
import { useDeviceStore } from '../../stores/deviceStore.js'
import { openDeviceDetails } from '../../stores/devices/openDeviceDetails.js'
import { useFavoriteStore } from '../../stores/favoriteStore.js'
import { useTransferStore } from '../../stores/transferStore.js'
import { confirmCancelTransfer } from '../../stores/transfers/transferService.js'
import { copyItemToClipboard } from '../../stores/chat/clipboardCopy.js'

const favorites = () => useFavoriteStore()

export const historyLinks = {
  transfers: () => useTransferStore().transfers,
  revision: () => useTransferStore().revision.value,
  boundDevices: () => useDeviceStore().boundDevices.value,
  newTransferIds: () => [...useTransferStore().newTransferIds],
  newTransferCount: () => Number(useTransferStore().newTransferCount) || 0,
  markAllNewTransfersRead: () => useTransferStore().markAllNewTransfersRead(),
  removeTransfer: (id) => useTransferStore().removeTransfer(id),
  clearHistory: () => useTransferStore().clearHistory(),
  confirmCancelTransfer: (item) => confirmCancelTransfer(item.id),
  copyItemToClipboard: (item, options) => copyItemToClipboard(item, options).catch(() => {}),
  isFavorited: (item) => favorites().isFavorited(undefined, item.id),
  favoriteOf: (item) => favorites().getFavoriteByOriginal(undefined, item.id),
  removeFavorite: (id) => favorites().removeFavorite(id),
  openDeviceDetails: (device, theme) => openDeviceDetails(device, theme),
}

export function linkHistory(part) {
  Object.assign(historyLinks, part)
}
