// What the dashboard needs to start and stop a discovery, without the whole store.
import { useDeviceStore } from '../deviceStore.js'

export const deviceService = {
  startDiscovery: () => useDeviceStore().startDiscovery(),
  stopDiscovery: () => useDeviceStore().stopDiscovery(),
}
