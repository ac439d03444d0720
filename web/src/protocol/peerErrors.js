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

export const PeerErrorMessages = Object.freeze({
  AUTH_NOT_BOUND: '对方未绑定本设备，请重新配对',
  AUTH_REVOKED: '对方已解除与本设备的绑定',
  AUTH_UNKNOWN_DEVICE: '对方不认识本设备，请重新配对',
  AUTH_IP_MISMATCH: '身份验证失败：该地址上的设备不是要找的设备',
  E2E_SESSION_MISSING: '端对端加密会话缺失，请重新配对',
  E2E_CIPHER_INIT_FAILED: '端对端加密初始化失败',
  E2E_TAG_MISMATCH: '端对端加密密钥不匹配',
  E2E_DECRYPTION_FAILED: '端对端加密密钥不匹配',
  E2E_PLAINTEXT_REJECTED: '对方仅接收加密数据，请开启端对端加密后重试',
  TRANSFER_CANCELLED: '传输已取消',
  TRANSFER_SIZE_EXCEEDED: '文件超出对方允许的大小限制',
  TRANSFER_CHECKSUM_MISMATCH: '文件校验失败，数据可能在传输中损坏',
  TRANSFER_DECLINED: '对方拒绝了本次传输',
  MESSAGE_TOO_LARGE: '消息内容过大',
  PROTO_BAD_REQUEST: '请求格式错误',
  PROTO_VERSION_UNSUPPORTED: '对方版本不兼容，请升级到最新版本',
  ROUTE_NOT_FOUND: '对方不支持该操作，请升级到最新版本',
  IO_DISK_FULL: '对方磁盘空间不足',
  IO_WRITE_FAILED: '对方写入文件失败',
  RATE_LIMITED: '请求过于频繁，请稍后再试',
  INTERNAL_ERROR: '对方处理时发生错误',
})

// Tested in this order on the lower-cased text: the first row that matches wins.
const NETWORK_ERRORS = Object.freeze([
  [['econnrefused', 'econnreset', 'ehostunreach', 'enetunreach', 'socket hang up', 'epipe'], '无法连接到对方设备（对方可能已离线或退出）'],
  [['timeout', 'etimedout'], '连接超时，对方未响应'],
  [['enotfound', 'eai_again', 'eaddrnotavail'], '找不到对方设备地址（IP 可能已变化）'],
])

export const DEFAULT_PEER_ERROR = '发送失败，请稍后重试'

const CODE_LIKE = /^[A-Z][A-Z0-9_]+$/

function messageFor(failure, fallback) {
  if (failure === null || failure === undefined || failure === '') return fallback
  const text = (failure instanceof Error ? failure.message : String(failure)).trim()
  if (text === '') return fallback
  if (Object.prototype.hasOwnProperty.call(PeerErrorMessages, text)) return PeerErrorMessages[text]
  const lower = text.toLowerCase()
  for (const [needles, message] of NETWORK_ERRORS) {
    if (needles.some((needle) => lower.includes(needle))) return message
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
