import { beforeEach, describe, expect, it } from 'vitest'
import { currentLanguage } from '../src/i18n/language.js'
import { F2fGrantCache, DEFAULT_GRANT_LIFE_MS } from '../src/protocol/f2fGrantCache.js'
import { normalizePeerAddress } from '../src/protocol/peerAddress.js'
import clientFailures from './data/peerClientFailures.json'
import {
  NETWORK_ERRORS,
  PEER_ERROR_CODES,
  PeerErrorMessages,
  f2fRefusalText,
  formatPeerError,
  isNetworkFailure,
  isRevocationCode,
} from '../src/protocol/peerErrors.js'

beforeEach(() => {
  currentLanguage.value = 'zh-CN'
})

describe('formatPeerError', () => {
  // Guards the order of the steps: codes before socket texts, socket rows in order, code-like
  // texts to the fallback, everything else passed through.
  const cases = [
    { note: 'nothing', failure: null, want: '发送失败，请稍后重试' },
    { note: 'blank text', failure: '   ', want: '发送失败，请稍后重试' },
    { note: 'given fallback', failure: undefined, fallback: '配对失败', want: '配对失败' },
    { note: 'code with a message', failure: 'AUTH_REVOKED', want: '对方已解除与本设备的绑定' },
    { note: 'code padded', failure: ' TRANSFER_DECLINED\n', want: '对方拒绝了本次传输' },
    { note: 'decryption = tag mismatch', failure: 'E2E_DECRYPTION_FAILED', want: '端对端加密密钥不匹配' },
    { note: 'tag mismatch', failure: 'E2E_TAG_MISMATCH', want: '端对端加密密钥不匹配' },
    { note: 'code without message', failure: 'SHARE_EXPIRED', want: '发送失败，请稍后重试' },
    { note: 'unknown code-like text', failure: 'X9_Y', want: '发送失败，请稍后重试' },
    { note: 'a single capital is text', failure: 'A', want: 'A' },
    { note: 'lower-case code is text', failure: 'auth_revoked', want: 'auth_revoked' },
    { note: 'timeout any case', failure: 'connect ETIMEDOUT 10.0.0.2:38888', want: '连接超时，对方未响应' },
    { note: 'reset before timeout', failure: 'ECONNRESET after timeout', want: '无法连接到对方设备（对方可能已离线或退出）' },
    { note: 'hang up', failure: 'socket hang up', want: '无法连接到对方设备（对方可能已离线或退出）' },
    { note: 'address row', failure: 'getaddrinfo EAI_AGAIN x', want: '找不到对方设备地址（IP 可能已变化）' },
    { note: 'native text passes', failure: 'Device is not bound', want: 'Device is not bound' },
    { note: 'an Error object', failure: new Error('EPIPE'), want: '无法连接到对方设备（对方可能已离线或退出）' },
    { note: 'a number', failure: 404, want: '404' },
  ]
  for (const c of cases) {
    it(c.note, () => {
      expect(formatPeerError(c.failure, c.fallback)).toBe(c.want)
    })
  }

  it('translates the result into the shown language', () => {
    currentLanguage.value = 'en'
    expect(formatPeerError('RATE_LIMITED')).toBe('Too many requests. Try again later.')
    expect(formatPeerError('')).toBe('Send failed. Try again later.')
    // No entry in the table: Simplified Chinese in every language.
    expect(formatPeerError('AUTH_IP_MISMATCH')).toBe('身份验证失败：该地址上的设备不是要找的设备')
  })

  it('knows the 46 codes and messages for 21 of them', () => {
    expect(PEER_ERROR_CODES).toHaveLength(46)
    expect(new Set(PEER_ERROR_CODES).size).toBe(46)
    expect(Object.keys(PeerErrorMessages)).toHaveLength(21)
    for (const code of Object.keys(PeerErrorMessages)) expect(PEER_ERROR_CODES).toContain(code)
  })
})

describe('the peer client failure texts', () => {
  // The texts are the ones the peer client writes (its own test checks this table against real
  // sockets). Guards a failed send showing the system's raw text instead of the network message,
  // and the firewall help missing a failure to reach a peer.
  const english = Object.fromEntries(NETWORK_ERRORS.map((row) => [row.message, row.en]))
  for (const row of clientFailures) {
    it(`${row.failure}: ${row.text}`, () => {
      expect(formatPeerError(row.text)).toBe(row.message)
      expect(formatPeerError(`Failed to send: ${row.text}`)).toBe(row.message)
      expect(isNetworkFailure(row.text)).toBe(row.networkFailure)
      currentLanguage.value = 'en'
      expect(formatPeerError(row.text)).toBe(english[row.message])
    })
    it(`${row.failure}: in the words of another locale`, () => {
      const localised = row.text.replace(/^.*(?= \(os error \d+\)$)/, '系统的说法')
      expect(formatPeerError(localised)).toBe(row.message)
      expect(isNetworkFailure(localised)).toBe(row.networkFailure)
    })
  }
  it('does not take an unrelated system error for a network failure', () => {
    expect(formatPeerError('No space left on device (os error 28)')).toBe('No space left on device (os error 28)')
    expect(formatPeerError('Structure needs cleaning (os error 117)')).toBe('Structure needs cleaning (os error 117)')
    expect(isNetworkFailure('No such file or directory (os error 2)')).toBe(false)
  })
})

describe('face-to-face refusals', () => {
  const cases = [
    ['TRANSFER_DECLINED', '', '对方拒绝了本次投送'],
    ['PAIR_REJECTED', 'x', '对方拒绝了本次投送'],
    ['ROUTE_NOT_FOUND', '', '对方未打开面对面快传页面'],
    ['PAIR_BLACKLISTED', '', '对方已将本设备加入黑名单'],
    ['PROTO_BAD_REQUEST', '', '网络地址不一致，请确认双方在同一局域网'],
    ['AUTH_MISSING_HEADERS', 'detail', '面对面快传授权已失效，请重新投送'],
    ['RATE_LIMITED', 'busy', '申请投送授权失败（RATE_LIMITED）'],
    ['', 'socket closed', '申请投送授权失败（socket closed）'],
    ['RATE_LIMITED', '', '对方无响应，请确认其仍在此页面'],
  ]
  for (const [code, detail, want] of cases) {
    it(`${code || '(none)'} / ${detail || '(none)'}`, () => expect(f2fRefusalText(code, detail)).toBe(want))
  }
  it('revocation codes', () => {
    expect(['AUTH_REVOKED', 'AUTH_NOT_BOUND', 'AUTH_MISSING_HEADERS', 'AUTH_UNKNOWN_DEVICE'].map(isRevocationCode)).toEqual([true, true, true, false])
  })
})

describe('normalizePeerAddress', () => {
  const cases = [
    ['192.168.1.5', '192.168.1.5'],
    ['  10.0.0.1 ', '10.0.0.1'],
    ['[::ffff:192.168.1.5]', '192.168.1.5'],
    ['::FFFF:10.1.2.3', '10.1.2.3'],
    ['fe80::1%eth0', 'fe80::1'],
    ['[fe80::1%25en0]', 'fe80::1'],
    ['%eth0', '%eth0'],
    ['::ffff:abcd', '::ffff:abcd'],
    ['2001:db8::7', '2001:db8::7'],
    ['', ''],
  ]
  for (const [given, want] of cases) {
    it(JSON.stringify(given), () => expect(normalizePeerAddress(given)).toBe(want))
  }
})

describe('F2fGrantCache', () => {
  function cache(start = 1_000_000) {
    const clock = { now: start }
    return { clock, grants: new F2fGrantCache({ now: () => clock.now }) }
  }

  // The renewal margin: a grant is given up 30 s before its expiry.
  const margins = [
    { left: 60_000, valid: true },
    { left: 30_001, valid: true },
    { left: 30_000, valid: false },
    { left: 20_000, valid: false },
    { left: -1, valid: false },
  ]
  for (const m of margins) {
    it(`a grant with ${m.left} ms left is ${m.valid ? 'used' : 'dropped'}`, () => {
      const { clock, grants } = cache()
      grants.setGrant('dev', 'tok', clock.now + m.left, '10.0.0.2')
      expect(grants.getValidToken('dev', '10.0.0.2')).toBe(m.valid ? 'tok' : null)
      expect(grants.grants.has('dev')).toBe(m.valid)
    })
  }

  const addresses = [
    { stored: '10.0.0.2', seen: '[::ffff:10.0.0.2]', valid: true, note: 'same address, other spelling' },
    { stored: '10.0.0.2', seen: '10.0.0.9', valid: false, note: 'address changed' },
    { stored: '10.0.0.2', seen: '', valid: true, note: 'no current address' },
    { stored: '', seen: '10.0.0.9', valid: true, note: 'grant without address' },
  ]
  for (const a of addresses) {
    it(a.note, () => {
      const { clock, grants } = cache()
      grants.setGrant('dev', 'tok', clock.now + 120_000, a.stored)
      expect(grants.getValidToken('dev', a.seen)).toBe(a.valid ? 'tok' : null)
    })
  }

  it('two sends at once share one request, and the grant is kept for its address', async () => {
    const { clock, grants } = cache()
    let calls = 0
    let release
    const request = () => {
      calls += 1
      return new Promise((resolve) => (release = resolve))
    }
    const first = grants.ensureGrant('dev', '[::ffff:10.0.0.2]', request)
    const second = grants.ensureGrant('dev', '10.0.0.2', request)
    await Promise.resolve()
    release({ token: 'T1' })
    expect(await Promise.all([first, second])).toEqual(['T1', 'T1'])
    expect(calls).toBe(1)
    expect(grants.grants.get('dev')).toEqual({ token: 'T1', expiresAt: clock.now + DEFAULT_GRANT_LIFE_MS, ip: '10.0.0.2' })
    expect(grants.pending.size).toBe(0)
    expect(await grants.ensureGrant('dev', '10.0.0.2', request)).toBe('T1')
    expect(calls).toBe(1)
  })

  it('a grant about to expire and a moved peer ask again', async () => {
    const { clock, grants } = cache()
    grants.setGrant('dev', 'old', clock.now + 20_000, '10.0.0.2')
    expect(await grants.ensureGrant('dev', '10.0.0.2', async () => ({ token: 'new', expiresAt: clock.now + 90_000 }))).toBe('new')
    expect(grants.grants.get('dev').expiresAt).toBe(clock.now + 90_000)
    expect(await grants.ensureGrant('dev', '10.0.0.3', async () => ({ token: 'moved' }))).toBe('moved')
  })

  it('a failed request reaches every waiting send and leaves nothing pending', async () => {
    const { grants } = cache()
    const request = () => Promise.reject(new Error('ECONNREFUSED'))
    const outcomes = await Promise.allSettled([grants.ensureGrant('dev', '', request), grants.ensureGrant('dev', '', request)])
    expect(outcomes.map((o) => o.status)).toEqual(['rejected', 'rejected'])
    expect(grants.pending.size).toBe(0)
    expect(await grants.ensureGrant('dev', '', async () => ({}))).toBe(null)
    expect(grants.grants.has('dev')).toBe(false)
  })
})
