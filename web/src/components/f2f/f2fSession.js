// The face-to-face module of the main page: what outlives one opening of the drawer (the
// grants, the directly met peers, the pending request, the items received this run) and the
// sends. The transfer history, the device lists, the chime, the firewall check and the toasts
// come in as hooks so that the module holds none of them itself.
import { reactive } from 'vue'
import { F2fGrantCache } from '../../protocol/f2fGrantCache.js'
import { normalizePeerAddress } from '../../protocol/peerAddress.js'
import { f2fRefusalText, isRevocationCode } from '../../protocol/peerErrors.js'
import { deviceCategory } from '../../kit/deviceKinds.js'
import { localFileUrl } from '../../bridge/shellFacilities.js'
import { mimeTypeForName } from '../../stores/chat/itemKinds.js'
import { F2F_PORT, F2fPeerRegistry, UNKNOWN_DEVICE, isPlaceholderId } from './f2fPeers.js'

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp|heic|heif|svg|avif)$/i
const VIDEO_EXT = /\.(mp4|mov|m4v|webm|mkv|avi)$/i

// A staged text's shown name: the text itself, or its first 20 characters and "…" when longer.
export function stagedTextName(text) {
  const chars = Array.from(String(text ?? ''))
  return chars.length > 20 ? chars.slice(0, 20).join('') + '…' : chars.join('')
}

export function stagedKind(name) {
  if (IMAGE_EXT.test(name)) return 'image'
  if (VIDEO_EXT.test(name)) return 'video'
  return 'file'
}

// What a click on a staged item does: a picture or video opens the viewer over every staged
// picture and video, another file opens, a text is copied.
export function stagedOpening(staged, item) {
  if (!item) return null
  if (item.type === 'text') return { kind: 'copy', text: String(item.content ?? '') }
  if (item.type !== 'image' && item.type !== 'video') return { kind: 'path', path: item.path }
  const media = staged.filter((s) => s.type === 'image' || s.type === 'video')
  const images = media.map((s) => ({
    url: localFileUrl(s.path),
    name: s.name,
    filePath: s.path,
    type: s.type,
    mimeType: s.type === 'video' ? 'video/mp4' : 'image/jpeg',
  }))
  return { kind: 'preview', path: item.path, images, initialIndex: Math.max(0, media.indexOf(item)) }
}

// Whether a file is there before it is opened; a check that cannot answer counts as present.
export async function fileIsThere(ipc, path) {
  try {
    return (await ipc.invoke('file:exists', path)) !== false
  } catch {
    return true
  }
}

export function lastSegment(path) {
  const parts = String(path ?? '').split(/[/\\]/)
  return parts[parts.length - 1] || 'unknown'
}

const randomPart = (n) => Math.random().toString(36).slice(2, 2 + n).padEnd(n, '0')
export const makeId = (prefix, n, now = Date.now()) => `${prefix}${now}-${randomPart(n)}`

export const utf8Length = (text) => new TextEncoder().encode(String(text ?? '')).length

const cut = (text, n, tail) => (text.length > n ? text.slice(0, n) + tail : text)

const messageOf = (error) => (error && error.message) || (typeof error === 'string' ? error : '')

export function createF2fSession(hooks) {
  const h = {
    now: () => Date.now(),
    addTransfer: () => {},
    updateTransfer: () => {},
    findDevice: () => null,
    deviceLists: () => ({ bound: [], discovered: [] }),
    firewall: () => {},
    toast: { success() {}, error() {}, warning() {} },
    chime: () => {},
    ...hooks,
  }
  const ipc = h.ipc
  const grants = new F2fGrantCache({ now: h.now })
  const registry = new F2fPeerRegistry()
  const state = reactive({ active: false, directPeers: [], pending: null, received: [], preparing: false })
  let listening = false

  function syncPeers() {
    state.directPeers = registry.getAllPeers()
  }

  async function activate() {
    state.active = true
    try {
      await ipc.invoke('set-f2f-active', true)
    } catch (error) {
      console.error('[F2F] Failed to activate face to face in backend:', error)
    }
    if (!listening) {
      listening = true
      ipc.on('f2f-request-received', (_e, p) => onRequest(p))
      ipc.on('f2f-text-received', (_e, p) => onText(p))
      ipc.on('f2f-file-received', (_e, p) => onFile(p))
      ipc.on('f2f-peer-authorized', (_e, p) => onAuthorized(p))
    }
  }

  async function deactivate() {
    state.active = false
    state.pending = null
    state.preparing = false
    grants.clear()
    registry.clear()
    syncPeers()
    try {
      await ipc.invoke('set-f2f-active', false)
    } catch (error) {
      console.error('[F2F] Failed to deactivate face to face in backend:', error)
    }
  }

  function token(candidate) {
    const port = Number(candidate.port) || F2F_PORT
    return grants
      .ensureGrant(candidate.id, candidate.ip, async () => {
        let reply
        try {
          reply = await ipc.invoke('request-f2f-grant', candidate.ip, port)
        } catch (error) {
          h.firewall(error, '面对面快传授权')
          throw error
        }
        if (reply && reply.success && reply.data && reply.data.token) return { token: reply.data.token, expiresAt: reply.data.expiresAt }
        if (reply && reply.error) h.firewall(reply.error, '面对面快传授权')
        throw new Error(f2fRefusalText((reply && (reply.code || reply.message)) || 'TRANSFER_DECLINED'))
      })
      .then((value) => {
        if (!value) throw new Error('获取面对面授权失败')
        return value
      })
  }

  function sourceOf(candidate) {
    return { deviceId: candidate.id, deviceName: candidate.name || candidate.ip, deviceType: deviceCategory(candidate.type || 'smartphone') }
  }

  async function sendFiles(candidate, paths) {
    if (!paths || paths.length === 0) return false
    let granted
    try {
      granted = await token(candidate)
    } catch (error) {
      h.toast.error(messageOf(error) || '获取授权失败')
      return false
    }
    const ids = paths.map(() => makeId('f2f-send-', 6, h.now()))
    paths.forEach((path, i) =>
      h.addTransfer({
        id: ids[i],
        name: lastSegment(path),
        size: 0,
        type: 'file',
        mimeType: mimeTypeForName(lastSegment(path)),
        status: 'uploading',
        progress: 0,
        speed: 0,
        ...sourceOf(candidate),
        direction: 'send',
        filePath: path,
        timestamp: h.now(),
        isF2f: true,
      }),
    )
    const port = Number(candidate.port) || F2F_PORT
    try {
      let reply = await ipc.invoke('send-f2f-files', candidate.ip, port, paths, ids, granted)
      if (reply && reply.success === true) {
        h.toast.success('投送完成')
        return true
      }
      const results = (reply && Array.isArray(reply.results) && reply.results) || []
      if (results.some((r) => isRevocationCode(r && r.error))) {
        grants.invalidate(candidate.id)
        granted = await token(candidate)
        reply = await ipc.invoke('send-f2f-files', candidate.ip, port, paths, ids, granted)
        if (reply && reply.success === true) {
          h.toast.success('投送完成')
          return true
        }
      }
      const failed = ((reply && reply.results) || []).find((r) => r && !r.success && r.error)
      h.firewall((failed && failed.error) || (reply && reply.error) || '部分文件发送失败', '面对面快传发送')
      h.toast.error(failed ? `发送失败: ${f2fRefusalText(failed.error)}` : '部分文件发送失败')
      return false
    } catch (error) {
      h.firewall(error, '面对面快传发送')
      const text = messageOf(error) || '文件投送失败'
      h.toast.error(text)
      for (const id of ids) h.updateTransfer(id, { status: 'failed', error: text })
      return false
    }
  }

  async function sendText(candidate, text) {
    let granted
    try {
      granted = await token(candidate)
    } catch (error) {
      h.toast.error(messageOf(error) || '获取授权失败')
      return false
    }
    const id = makeId('f2f-send-text-', 6, h.now())
    h.addTransfer({
      id,
      name: cut(text, 60, '…'),
      content: text,
      size: utf8Length(text),
      type: 'text',
      status: 'uploading',
      progress: 0,
      speed: 0,
      ...sourceOf(candidate),
      direction: 'send',
      timestamp: h.now(),
      isF2f: true,
    })
    const port = Number(candidate.port) || F2F_PORT
    const fail = (message) => {
      h.updateTransfer(id, { status: 'failed', error: message })
      h.toast.error(message)
      return false
    }
    try {
      let reply = await ipc.invoke('send-f2f-text', candidate.ip, port, text, candidate.id, granted, id)
      if (reply && !reply.success && isRevocationCode(reply.code)) {
        grants.invalidate(candidate.id)
        granted = await token(candidate)
        reply = await ipc.invoke('send-f2f-text', candidate.ip, port, text, candidate.id, granted, id)
      }
      if (reply && reply.success) {
        h.updateTransfer(id, { status: 'completed', progress: 100 })
        h.toast.success('文本已成功投送')
        return true
      }
      if (reply && reply.error) h.firewall(reply.error, '面对面快传发送')
      return fail(reply && reply.code ? f2fRefusalText(reply.code) : (reply && reply.error) || '文本发送失败')
    } catch (error) {
      h.firewall(error, '面对面快传发送')
      return fail(messageOf(error) || '文本发送失败')
    }
  }

  // Probes every candidate and keeps the registry and the device lists' marks up to date.
  async function refreshCandidates() {
    const { bound, discovered } = h.deviceLists()
    const targets = registry.aggregateCandidates(bound, discovered)
    await Promise.all(
      targets.map(async (c) => {
        let reply
        try {
          reply = await ipc.invoke('fetch-device-info', c.ip, c.port)
        } catch (error) {
          if (c.direct) {
            console.error('[F2F] refresh candidate probe error:', c.ip, error)
            registry.recordProbeFailure(c.ip, c.id)
            syncPeers()
          }
          return
        }
        const desc = reply && reply.success ? reply.data || reply.device : null
        if (!desc) return
        const active = desc.f2fActive === true || desc.isF2fActive === true
        const id = desc.id || desc.deviceId || c.id
        const name = desc.name || c.name || c.ip
        for (const d of [...bound, ...discovered]) {
          if (!d || (d.id !== id && normalizePeerAddress(d.ip || '') !== c.ip)) continue
          d.isF2fActive = active
          if (id !== d.id && isPlaceholderId(d.id)) d.id = id
        }
        if (active) {
          registry.recordProbeSuccess(c.ip)
          registry.addOrUpdatePeer({ ...c, ...desc, id, name, ip: c.ip, port: Number(desc.port) || c.port, isF2fActive: true })
        } else if (c.direct) {
          registry.recordProbeFailure(c.ip, c.id)
        }
        syncPeers()
      }),
    )
  }

  function addPeer(peer) {
    const entry = registry.addOrUpdatePeer(peer)
    syncPeers()
    return entry
  }

  function onRequest(payload) {
    if (!state.active || !payload || !payload.requestId) return
    const device = payload.device || {}
    if (device.id && device.ip) registry.registerInbound(device)
    syncPeers()
    state.pending = { requestId: payload.requestId, device }
    h.chime()
  }

  function answerRequest(requestId, accepted) {
    ipc.send(`f2f-response-${requestId}`, { accepted: !!accepted })
    if (state.pending && state.pending.requestId === requestId) state.pending = null
  }

  function senderOf(payload) {
    const id = payload.sourceDeviceId
    const device = (id && h.findDevice(id)) || state.directPeers.find((p) => p.id === id) || null
    return {
      sourceDeviceId: id || '',
      sourceDeviceName: (device && (device.remark || device.name)) || payload.sourceDeviceName || '附近设备',
      sourceDeviceType: (device && device.type) || '',
      sourceDevicePlatform: (device && device.platform) || '',
      sourceDeviceModel: (device && device.model) || '',
      category: (device && deviceCategory(device.type)) || 'phone',
    }
  }

  function onText(payload) {
    if (!state.active || !payload) return
    const content = String(payload.content ?? '')
    const id = payload.id || payload.transferId || `f2f-text-${h.now()}`
    const { category, ...source } = senderOf(payload)
    const size = utf8Length(content)
    state.received.unshift({ id, transferId: payload.transferId || id, type: 'text', name: cut(content, 40, '...'), content, size, ...source, timestamp: payload.timestamp || h.now() })
    h.addTransfer({
      id,
      name: cut(content, 60, '…'),
      content,
      size,
      type: 'text',
      status: 'completed',
      progress: 100,
      speed: 0,
      deviceId: source.sourceDeviceId || 'remote',
      deviceName: source.sourceDeviceName,
      deviceType: category,
      direction: 'receive',
      timestamp: h.now(),
      isF2f: true,
    })
    state.preparing = false
    h.chime()
  }

  function onFile(payload) {
    if (!state.active || !payload) return
    const { category: _c, ...source } = senderOf(payload)
    const name = payload.fileName || '未知文件'
    const id = payload.id || payload.transferId || `f2f-file-${h.now()}`
    state.received.unshift({
      id,
      transferId: payload.transferId || id,
      type: stagedKind(name),
      name,
      filePath: payload.filePath || '',
      size: Number(payload.size) || Number(payload.fileSize) || 0,
      ...source,
      timestamp: payload.timestamp || h.now(),
    })
    state.preparing = false
    h.chime()
  }

  function onAuthorized(payload) {
    const device = payload && payload.device
    if (device && device.id) addPeer({ ...device, isF2fActive: true })
  }

  function clearReceived() {
    state.received.splice(0)
  }

  return {
    state,
    grants,
    registry,
    activate,
    deactivate,
    token,
    sendFiles,
    sendText,
    refreshCandidates,
    addPeer,
    answerRequest,
    clearReceived,
    unknownName: UNKNOWN_DEVICE,
  }
}
