// The chat popup's form of a message, from the main window's reduced form or a sync event.
const KEPT = ['fileSize', 'mimeType', 'filePath', 'imageWidth', 'imageHeight', 'transferStatus', 'transferProgress', 'transferSpeed', 'transferredBytes', 'sendStatus', 'error', 'transferId', 'autoDestruct', 'autoDestructSeconds', 'autoDestructAt']

export function normalizePopupMessage(message, now = Date.now()) {
  const m = message && typeof message === 'object' ? message : {}
  const out = {
    id: m.id,
    type: m.type || 'text',
    content: typeof m.content === 'string' ? m.content : '',
    deviceId: m.deviceId || '',
    deviceName: m.deviceName || '',
    direction: m.direction || 'receive',
    timestamp: typeof m.timestamp === 'number' ? new Date(m.timestamp) : m.timestamp ? new Date(m.timestamp) : new Date(now),
  }
  for (const key of KEPT) if (m[key] !== undefined) out[key] = m[key]
  return out
}

export function popupSendPayload(deviceId, text, burn, seconds) {
  const payload = { deviceId, text }
  if (burn) Object.assign(payload, { autoDestruct: true, autoDestructSeconds: seconds })
  return payload
}
