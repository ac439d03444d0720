// The failures of peer operations in the user's words: the peer API's error codes, the messages
// for those that have one, socket-level errors, and the face-to-face refusal texts.
import { t } from '../i18n/language.js'

// The peer API's vocabulary, as the native side passes it on.
export const PEER_ERROR_CODES = Object.freeze([
  'AUTH_MISSING_HEADERS',
  'AUTH_UNKNOWN_DEVICE',
  'AUTH_INVALID_SIGNATURE',
  'AUTH_INVALID_BODY_HASH',
  'AUTH_CLOCK_SKEW',
  'AUTH_REPLAYED_NONCE',
  'AUTH_NOT_BOUND',
  'AUTH_REVOKED',
  'AUTH_IP_MISMATCH',
  'PAIR_INVALID_CODE',
  'PAIR_CODE_EXPIRED',
  'PAIR_REJECTED',
  'PAIR_BLACKLISTED',
  'PAIR_LOCKED_OUT',
  'PAIR_ALREADY_BOUND',
  'PAIR_SESSION_NOT_FOUND',
  'PROTO_VERSION_UNSUPPORTED',
  'PROTO_CAPABILITY_MISSING',
  'PROTO_BAD_REQUEST',
  'PROTO_UNSUPPORTED_MEDIA',
  'TRANSFER_NOT_FOUND',
  'TRANSFER_ALREADY_COMPLETE',
  'TRANSFER_CANCELLED',
  'TRANSFER_SIZE_EXCEEDED',
  'TRANSFER_CHECKSUM_MISMATCH',
  'TRANSFER_RANGE_INVALID',
  'TRANSFER_DECLINED',
  'MESSAGE_TOO_LARGE',
  'MESSAGE_DUPLICATE',
  'CLIPBOARD_DISABLED',
  'E2E_SESSION_MISSING',
  'E2E_CIPHER_INIT_FAILED',
  'E2E_TAG_MISMATCH',
  'E2E_DECRYPTION_FAILED',
  'E2E_PLAINTEXT_REJECTED',
  'ROUTE_NOT_FOUND',
  'SHARE_NOT_FOUND',
  'SHARE_EXPIRED',
  'SHARE_INACTIVE',
  'SHARE_APPROVAL_PENDING',
  'SHARE_APPROVAL_REJECTED',
  'SHARE_APPROVAL_TIMEOUT',
  'RATE_LIMITED',
  'IO_DISK_FULL',
  'IO_WRITE_FAILED',
  'INTERNAL_ERROR',
])

// The messages of the codes that have one, each beside its English, which the English table must
// give word for word (the translation test holds the two together). A code with `en: null` has
// no English entry and is shown in Simplified Chinese in every language.
export const PEER_ERROR_VOCABULARY = Object.freeze({
  AUTH_NOT_BOUND: { message: '对方未绑定本设备，请重新配对', en: 'The other device has not paired with this device. Pair again.' },
  AUTH_REVOKED: { message: '对方已解除与本设备的绑定', en: 'The other device has unpaired this device.' },
  AUTH_UNKNOWN_DEVICE: { message: '对方不认识本设备，请重新配对', en: 'The other device does not recognize this device. Pair again.' },
  AUTH_IP_MISMATCH: { message: '身份验证失败：该地址上的设备不是要找的设备', en: null },
  E2E_SESSION_MISSING: { message: '端对端加密会话缺失，请重新配对', en: 'End-to-end encryption session is missing. Pair again.' },
  E2E_CIPHER_INIT_FAILED: { message: '端对端加密初始化失败', en: 'Failed to initialize end-to-end encryption.' },
  E2E_TAG_MISMATCH: { message: '端对端加密密钥不匹配', en: 'End-to-end encryption keys do not match.' },
  E2E_DECRYPTION_FAILED: { message: '端对端加密密钥不匹配', en: 'End-to-end encryption keys do not match.' },
  E2E_PLAINTEXT_REJECTED: {
    message: '对方仅接收加密数据，请开启端对端加密后重试',
    en: 'The other device only accepts encrypted data. Enable end-to-end encryption and try again.',
  },
  TRANSFER_CANCELLED: { message: '传输已取消', en: 'Transfer cancelled' },
  TRANSFER_SIZE_EXCEEDED: { message: '文件超出对方允许的大小限制', en: 'The file exceeds the size limit allowed by the other device.' },
  TRANSFER_CHECKSUM_MISMATCH: {
    message: '文件校验失败，数据可能在传输中损坏',
    en: 'File verification failed. The data may have been corrupted during transfer.',
  },
  TRANSFER_DECLINED: { message: '对方拒绝了本次传输', en: 'The other device declined this transfer.' },
  MESSAGE_TOO_LARGE: { message: '消息内容过大', en: 'The message is too large.' },
  PROTO_BAD_REQUEST: { message: '请求格式错误', en: 'Invalid request format.' },
  PROTO_VERSION_UNSUPPORTED: {
    message: '对方版本不兼容，请升级到最新版本',
    en: 'The other device is incompatible. Please update to the latest version.',
  },
  ROUTE_NOT_FOUND: {
    message: '对方不支持该操作，请升级到最新版本',
    en: 'The other device does not support this action. Please update to the latest version.',
  },
  IO_DISK_FULL: { message: '对方磁盘空间不足', en: 'The other device does not have enough disk space.' },
  IO_WRITE_FAILED: { message: '对方写入文件失败', en: 'The other device failed to write the file.' },
  RATE_LIMITED: { message: '请求过于频繁，请稍后再试', en: 'Too many requests. Try again later.' },
  INTERNAL_ERROR: { message: '对方处理时发生错误', en: 'The other device encountered an error.' },
})

export const PeerErrorMessages = Object.freeze(
  Object.fromEntries(Object.entries(PEER_ERROR_VOCABULARY).map(([code, { message }]) => [code, message])),
)

// Socket-level failures, tested in this order on the lower-cased text: the first row that
// matches wins. Besides the peer API's tokens, each row names the texts this program's own peer
// client writes for the same failure: the system's message and then " (os error N)", matched by
// the number as well because the message follows the user's locale.
export const NETWORK_ERRORS = Object.freeze([
  {
    fragments: [
      'econnrefused', 'econnreset', 'ehostunreach', 'enetunreach', 'socket hang up', 'epipe',
      'connection refused', 'connection reset', 'broken pipe', 'no route to host', 'network is unreachable',
      '(os error 111)', '(os error 104)', '(os error 32)', '(os error 113)', '(os error 101)',
    ],
    message: '无法连接到对方设备（对方可能已离线或退出）',
    en: 'Cannot connect to the other device. It may be offline or closed.',
  },
  {
    // A receive that outlives its time-out reports "would block" (EAGAIN).
    fragments: ['timeout', 'etimedout', 'timed out', 'resource temporarily unavailable', '(os error 110)', '(os error 11)'],
    message: '连接超时，对方未响应',
    en: 'Connection timed out. The other device did not respond.',
  },
  {
    fragments: ['enotfound', 'eai_again', 'eaddrnotavail', 'cannot assign requested address', '(os error 99)'],
    message: '找不到对方设备地址（IP 可能已变化）',
    en: 'Cannot find the other device address. Its IP may have changed.',
  },
])

// What the firewall help takes for a failure to reach a peer: a firewall or an isolating router
// makes a connection be refused, time out or find no route. The other platforms' error numbers
// stay, since a peer may pass its own text on; this system's own failures are the network rows'
// connection and time-out texts above.
const FIREWALL_FRAGMENTS = Object.freeze([
  'econnrefused', 'connection refused', 'ehostunreach', 'host unreachable', 'no route to host', 'enetunreach',
  'network is unreachable', 'etimedout', 'timed out', 'timeout', 'os error 61', 'os error 10061', 'os error 65',
  'os error 10065', 'os error 60', 'os error 10060', 'os error 51', 'os error 10051', 'os error 13',
  'permission denied', 'socket hang up', 'connection reset', 'econnreset', 'failed to fetch', 'networkerror',
  'target machine actively refused', 'destination host unreachable',
  ...NETWORK_ERRORS[0].fragments,
  ...NETWORK_ERRORS[1].fragments,
])

// The text of any failure value: an error object's message, else its text form.
export function failureText(error) {
  if (error === undefined || error === null) return ''
  if (typeof error === 'object' && 'message' in error) return String(error.message ?? '')
  return String(error)
}

export function isNetworkFailure(error) {
  const text = failureText(error).toLowerCase()
  return text !== '' && FIREWALL_FRAGMENTS.some((fragment) => text.includes(fragment))
}

export const DEFAULT_PEER_ERROR = '发送失败，请稍后重试'

const CODE_LIKE = /^[A-Z][A-Z0-9_]+$/

function messageFor(failure, fallback) {
  if (failure === null || failure === undefined || failure === '') return fallback
  const text = (failure instanceof Error ? failure.message : String(failure)).trim()
  if (text === '') return fallback
  if (Object.prototype.hasOwnProperty.call(PeerErrorMessages, text)) return PeerErrorMessages[text]
  const lower = text.toLowerCase()
  for (const { fragments, message } of NETWORK_ERRORS) {
    if (fragments.some((fragment) => lower.includes(fragment))) return message
  }
  // A bare code without a message of its own means nothing to the user.
  if (CODE_LIKE.test(text)) return fallback
  return text
}

export function formatPeerError(failure, fallback = DEFAULT_PEER_ERROR) {
  return t(messageFor(failure, fallback))
}

export const REVOCATION_CODES = Object.freeze(['AUTH_REVOKED', 'AUTH_NOT_BOUND', 'AUTH_MISSING_HEADERS'])

export function isRevocationCode(code) {
  return REVOCATION_CODES.includes(code)
}

// Shown in Simplified Chinese in every language.
export function f2fRefusalText(code, detail) {
  switch (code) {
    case 'TRANSFER_DECLINED':
    case 'PAIR_REJECTED':
      return '对方拒绝了本次投送'
    case 'ROUTE_NOT_FOUND':
      return '对方未打开面对面快传页面'
    case 'PAIR_BLACKLISTED':
      return '对方已将本设备加入黑名单'
    case 'PROTO_BAD_REQUEST':
      return '网络地址不一致，请确认双方在同一局域网'
    default:
      break
  }
  if (isRevocationCode(code)) return '面对面快传授权已失效，请重新投送'
  if (detail) return `申请投送授权失败（${code || detail}）`
  return '对方无响应，请确认其仍在此页面'
}
