// Face-to-face grants by peer: reused until shortly before they expire, dropped when the peer
// shows up at another address, and requested once however many sends wait for one.
import { normalizePeerAddress } from './peerAddress.js'

export const GRANT_RENEWAL_MARGIN_MS = 30_000
export const DEFAULT_GRANT_LIFE_MS = 600_000

export class F2fGrantCache {
  constructor({ now = () => Date.now() } = {}) {
    this.now = now
    this.grants = new Map() // peer key -> {token, expiresAt, ip}
    this.pending = new Map() // peer key -> promise of a token or null
  }

  getValidToken(peerKey, currentAddress) {
    const grant = this.grants.get(peerKey)
    if (!grant) return null
    const expired = grant.expiresAt - GRANT_RENEWAL_MARGIN_MS <= this.now()
    const moved = !!currentAddress && !!grant.ip && grant.ip !== normalizePeerAddress(currentAddress)
    if (expired || moved) {
      this.grants.delete(peerKey)
      return null
    }
    return grant.token
  }

  setGrant(peerKey, token, expiresAt, address) {
    const ip = address ? normalizePeerAddress(address) : undefined
    this.grants.set(peerKey, { token, expiresAt, ip })
  }

  invalidate(peerKey) {
    this.grants.delete(peerKey)
  }

  clear() {
    this.grants.clear()
    this.pending.clear()
  }

  ensureGrant(peerKey, currentAddress, request) {
    const token = this.getValidToken(peerKey, currentAddress)
    if (token) return Promise.resolve(token)
    const waiting = this.pending.get(peerKey)
    if (waiting) return waiting
    const started = Promise.resolve()
      .then(() => request())
      .then((result) => {
        if (!result || !result.token) return null
        const given = Number(result.expiresAt)
        const expiresAt = result.expiresAt != null && Number.isFinite(given) && given > 0 ? given : this.now() + DEFAULT_GRANT_LIFE_MS
        this.setGrant(peerKey, result.token, expiresAt, currentAddress)
        return result.token
      })
      .finally(() => {
        if (this.pending.get(peerKey) === started) this.pending.delete(peerKey)
      })
    this.pending.set(peerKey, started)
    return started
  }
}
