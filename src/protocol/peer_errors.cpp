/*
 * Holds the peer error vocabulary as one constant table whose rows follow the order of
 * PeerErrorCode, so a code's numeric value is its row index. Code-to-text lookup is a direct index
 * and text-to-status lookup is a linear scan. The reason phrase comes from a fixed switch over the
 * statuses the table uses, and error_body builds the JSON refusal from either form of the code.
 */
#include "protocol/peer_errors.h"

namespace velmaren {

namespace {
using C = PeerErrorCode;
// The array is sized by kPeerErrorCodeCount. An extra row fails to compile, but a missing row is
// filled with a zero-valued row, so each new enumerator needs its own row at the same position.
constexpr PeerErrorInfo kTable[kPeerErrorCodeCount] = {
    {C::kShareApprovalPending, "SHARE_APPROVAL_PENDING", 202},
    {C::kProtoBadRequest, "PROTO_BAD_REQUEST", 400},
    {C::kAuthInvalidBodyHash, "AUTH_INVALID_BODY_HASH", 400},
    {C::kAuthMissingHeaders, "AUTH_MISSING_HEADERS", 400},
    {C::kE2eSessionMissing, "E2E_SESSION_MISSING", 400},
    {C::kE2eDecryptionFailed, "E2E_DECRYPTION_FAILED", 400},
    {C::kE2eCipherInitFailed, "E2E_CIPHER_INIT_FAILED", 400},
    {C::kProtoCapabilityMissing, "PROTO_CAPABILITY_MISSING", 400},
    {C::kAuthClockSkew, "AUTH_CLOCK_SKEW", 401},
    {C::kAuthUnknownDevice, "AUTH_UNKNOWN_DEVICE", 401},
    {C::kAuthReplayedNonce, "AUTH_REPLAYED_NONCE", 401},
    {C::kAuthInvalidSignature, "AUTH_INVALID_SIGNATURE", 401},
    {C::kPairInvalidCode, "PAIR_INVALID_CODE", 401},
    {C::kAuthRevoked, "AUTH_REVOKED", 403},
    {C::kAuthNotBound, "AUTH_NOT_BOUND", 403},
    {C::kAuthIpMismatch, "AUTH_IP_MISMATCH", 403},
    {C::kPairRejected, "PAIR_REJECTED", 403},
    {C::kPairBlacklisted, "PAIR_BLACKLISTED", 403},
    {C::kShareInactive, "SHARE_INACTIVE", 403},
    {C::kShareApprovalRejected, "SHARE_APPROVAL_REJECTED", 403},
    {C::kTransferDeclined, "TRANSFER_DECLINED", 403},
    {C::kClipboardDisabled, "CLIPBOARD_DISABLED", 403},
    {C::kE2ePlaintextRejected, "E2E_PLAINTEXT_REJECTED", 403},
    {C::kRouteNotFound, "ROUTE_NOT_FOUND", 404},
    {C::kShareNotFound, "SHARE_NOT_FOUND", 404},
    {C::kPairSessionNotFound, "PAIR_SESSION_NOT_FOUND", 404},
    {C::kTransferNotFound, "TRANSFER_NOT_FOUND", 404},
    {C::kShareApprovalTimeout, "SHARE_APPROVAL_TIMEOUT", 408},
    {C::kMessageDuplicate, "MESSAGE_DUPLICATE", 409},
    {C::kPairAlreadyBound, "PAIR_ALREADY_BOUND", 409},
    {C::kTransferAlreadyComplete, "TRANSFER_ALREADY_COMPLETE", 409},
    {C::kShareExpired, "SHARE_EXPIRED", 410},
    {C::kPairCodeExpired, "PAIR_CODE_EXPIRED", 410},
    {C::kTransferCancelled, "TRANSFER_CANCELLED", 410},
    {C::kMessageTooLarge, "MESSAGE_TOO_LARGE", 413},
    {C::kTransferSizeExceeded, "TRANSFER_SIZE_EXCEEDED", 413},
    {C::kProtoUnsupportedMedia, "PROTO_UNSUPPORTED_MEDIA", 415},
    {C::kTransferRangeInvalid, "TRANSFER_RANGE_INVALID", 416},
    {C::kE2eTagMismatch, "E2E_TAG_MISMATCH", 422},
    {C::kTransferChecksumMismatch, "TRANSFER_CHECKSUM_MISMATCH", 422},
    {C::kProtoVersionUnsupported, "PROTO_VERSION_UNSUPPORTED", 426},
    {C::kRateLimited, "RATE_LIMITED", 429},
    {C::kPairLockedOut, "PAIR_LOCKED_OUT", 429},
    {C::kInternalError, "INTERNAL_ERROR", 500},
    {C::kIoWriteFailed, "IO_WRITE_FAILED", 500},
    {C::kIoDiskFull, "IO_DISK_FULL", 507},
};
}  // namespace

const PeerErrorInfo (&peer_error_table())[kPeerErrorCodeCount] { return kTable; }

std::string_view peer_error_text(PeerErrorCode code) {
  // Reads the row at the enumerator's value: kAuthNotBound is 14, and row 14 holds AUTH_NOT_BOUND
  // and 403.
  return kTable[static_cast<std::size_t>(code)].text;
}

std::optional<std::uint16_t> peer_error_status(std::string_view code_text) {
  // Compares the whole text byte for byte, so "auth_not_bound" is not found. The texts are all
  // distinct, so the first match is the only one.
  for (const auto& entry : kTable) {
    if (entry.text == code_text) return entry.status;
  }
  return std::nullopt;
}

std::string_view reason_phrase(std::uint16_t status) {
  // Covers every status the table uses; any other value, 200 included, answers "OK".
  switch (status) {
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 507: return "Insufficient Storage";
    default: return "OK";
  }
}

json error_body(std::string_view code, std::string_view message) {
  json body = json::object();
  body["code"] = std::string(code);
  // An empty message leaves the key out instead of sending an empty string.
  if (!message.empty()) body["message"] = std::string(message);
  body["service"] = std::string(kServiceName);
  // The body only ever describes a refusal, so success is always false.
  body["success"] = false;
  return body;
}

json error_body(PeerErrorCode code, std::string_view message) {
  // Gives the same body as the text form, using the code's vocabulary text.
  return error_body(peer_error_text(code), message);
}

}  // namespace velmaren
