// The face-to-face peers: those met directly this run (the registry), and the candidate list
// the drawer offers, merged from them and the device store's lists.
import { normalizePeerAddress } from '../../protocol/peerAddress.js'

export const F2F_PORT = 38888
export const UNKNOWN_DEVICE = '未知设备'
export const FAILURE_LIMIT = 2

export function isPlaceholderId(id) {
  const text = String(id ?? '')
  return text === '' || text.startsWith('manual-') || text.startsWith('device-')
}

function properName(name, ...addresses) {
  return typeof name === 'string' && name !== '' && name !== UNKNOWN_DEVICE && !addresses.includes(name)
}

const isActive = (d) => d && (d.isF2fActive === true || d.f2fActive === true)

export class F2fPeerRegistry {
  constructor() {
    this.peers = new Map()
    this.failures = new Map()
  }

  addOrUpdatePeer(peer) {
    if (!peer || !peer.id || !peer.ip) return null
    const ip = normalizePeerAddress(peer.ip)
    const entry = {
      id: peer.id,
      name: peer.name || UNKNOWN_DEVICE,
      ip,
      port: Number(peer.port) || F2F_PORT,
      type: peer.type || 'smartphone',
      platform: peer.platform || 'Unknown',
      model: peer.model || '',
      status: 'online',
      lastSeen: peer.lastSeen || Date.now(),
      isF2fActive: peer.isF2fActive !== false,
    }
    const previous = this.peers.get(peer.id)
    if (previous) {
      if (!properName(peer.name, ip) && properName(previous.name, previous.ip)) entry.name = previous.name
      if (!peer.model && previous.model) entry.model = previous.model
      if ((!peer.platform || peer.platform === 'Unknown') && previous.platform) entry.platform = previous.platform
    }
    // One peer per address: a peer that now answers under another id takes over the older one.
    for (const [id, old] of [...this.peers]) {
      if (id === peer.id || old.ip !== ip) continue
      if (!properName(entry.name, ip) && properName(old.name, old.ip)) entry.name = old.name
      if (!entry.model && old.model) entry.model = old.model
      if ((!entry.platform || entry.platform === 'Unknown') && old.platform) entry.platform = old.platform
      this.peers.delete(id)
    }
    this.peers.set(entry.id, entry)
    this.failures.delete(entry.id)
    this.failures.delete(ip)
    return entry
  }

  registerInbound(device) {
    if (!device || !device.id || !device.ip) return null
    return this.addOrUpdatePeer({ ...device, name: device.name || UNKNOWN_DEVICE, isF2fActive: true })
  }

  removePeer(id) {
    this.peers.delete(id)
  }

  // One more failed probe of an address; at the limit its peers are gone, before it inactive.
  recordProbeFailure(ip, id) {
    const key = normalizePeerAddress(ip)
    const count = (this.failures.get(key) || 0) + 1
    this.failures.set(key, count)
    for (const [peerId, peer] of [...this.peers]) {
      if (peer.ip !== key && peerId !== id) continue
      if (count >= FAILURE_LIMIT) this.peers.delete(peerId)
      else peer.isF2fActive = false
    }
    return count
  }

  recordProbeSuccess(ip) {
    this.failures.delete(normalizePeerAddress(ip))
  }

  // One probe target per address: the direct peers first, then the bound, then the discovered.
  aggregateCandidates(bound = [], discovered = []) {
    const seen = new Set()
    const out = []
    const take = (d, direct) => {
      if (!d || !d.ip) return
      const ip = normalizePeerAddress(d.ip)
      if (!ip || seen.has(ip)) return
      seen.add(ip)
      out.push({ ...d, ip, port: Number(d.port) || F2F_PORT, direct })
    }
    for (const p of this.peers.values()) take(p, true)
    for (const d of bound) take(d, false)
    for (const d of discovered) take(d, false)
    return out
  }

  getAllPeers() {
    return [...this.peers.values()]
  }

  clear() {
    this.peers.clear()
    this.failures.clear()
  }
}

const addressCollator = new Intl.Collator('en', { numeric: true })

// The devices that can receive now: active ones, one entry per id or address.
export function mergeCandidates(direct = [], discovered = [], bound = []) {
  const list = []
  for (const d of [...direct, ...discovered, ...bound]) {
    if (!isActive(d)) continue
    const ip = d.ip ? normalizePeerAddress(d.ip) : ''
    const kept = list.find((k) => (d.id && k.id === d.id) || (ip && k.ip === ip))
    if (!kept) {
      list.push({ ...d, ip, port: Number(d.port) || F2F_PORT, isF2fActive: true })
      continue
    }
    if (!isPlaceholderId(d.id) && isPlaceholderId(kept.id)) kept.id = d.id
    if (properName(d.name, ip, kept.ip)) kept.name = d.name
    if (ip) kept.ip = ip
    kept.isF2fActive = true
  }
  return list.sort((a, b) => addressCollator.compare(a.ip, b.ip))
}

// The hint of an empty candidate list.
export function emptyCandidateHint(candidates, discovered = []) {
  const outside = discovered.some((d) => {
    const ip = d.ip ? normalizePeerAddress(d.ip) : ''
    const listed = candidates.some((c) => c.id === d.id || (ip && c.ip === ip))
    return !listed && !isActive(d)
  })
  return outside ? '附近设备未处于快传页面，无法进行投送' : '未发现附近设备，请确保对方也开启此页面'
}

export function isSelected(selection, candidate) {
  return selection.includes(candidate.id) || (!!candidate.ip && selection.includes(candidate.ip))
}

export function toggleSelection(selection, candidate) {
  if (isSelected(selection, candidate)) return selection.filter((s) => s !== candidate.id && s !== candidate.ip)
  return [...selection, candidate.id || candidate.ip]
}
