// The address that a phone scans to pair with this computer; the values go in as they are.
export const DEFAULT_PAIRING_PORT = 38888

export function pairingAddress(ip, port) {
  return `velmaren://bind?ip=${ip ?? ''}&port=${port ?? DEFAULT_PAIRING_PORT}`
}

// "online" once this computer has an address on the LAN.
export function lanStatus(ip) {
  return ip && ip !== '0.0.0.0' ? 'online' : 'disconnected'
}
