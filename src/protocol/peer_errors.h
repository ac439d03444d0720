// The peer API's refusal vocabulary: 46 codes, each with the HTTP status its replies carry, and
// the refusal body every route sends. The status of a refusal follows from its code when the
// reply is written (write_json_response), never from the route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/helpers.h"

namespace velmaren {

enum class PeerErrorCode {
  kShareApprovalPending,
  kProtoBadRequest,
  kAuthInvalidBodyHash,
  kAuthMissingHeaders,
  kE2eSessionMissing,
  kE2eDecryptionFailed,
  kE2eCipherInitFailed,
  kProtoCapabilityMissing,
  kAuthClockSkew,
  kAuthUnknownDevice,
  kAuthReplayedNonce,
  kAuthInvalidSignature,
  kPairInvalidCode,
  kAuthRevoked,
  kAuthNotBound,
  kAuthIpMismatch,
  kPairRejected,
  kPairBlacklisted,
  kShareInactive,
  kShareApprovalRejected,
  kTransferDeclined,
  kClipboardDisabled,
  kE2ePlaintextRejected,
  kRouteNotFound,
  kShareNotFound,
  kPairSessionNotFound,
  kTransferNotFound,
  kShareApprovalTimeout,
  kMessageDuplicate,
  kPairAlreadyBound,
  kTransferAlreadyComplete,
  kShareExpired,
  kPairCodeExpired,
  kTransferCancelled,
  kMessageTooLarge,
  kTransferSizeExceeded,
  kProtoUnsupportedMedia,
  kTransferRangeInvalid,
  kE2eTagMismatch,
  kTransferChecksumMismatch,
  kProtoVersionUnsupported,
  kRateLimited,
  kPairLockedOut,
  kInternalError,
  kIoWriteFailed,
  kIoDiskFull,
};

inline constexpr std::size_t kPeerErrorCodeCount = 46;

struct PeerErrorInfo {
  PeerErrorCode code;
  std::string_view text;  // e.g. "AUTH_NOT_BOUND"
  std::uint16_t status;   // e.g. 403
};

// The whole table, in the vocabulary's order.
const PeerErrorInfo (&peer_error_table())[kPeerErrorCodeCount];

// "AUTH_NOT_BOUND" for kAuthNotBound, and so on.
std::string_view peer_error_text(PeerErrorCode code);
// The status of a code text, matched byte for byte; nothing for a text outside the vocabulary.
std::optional<std::uint16_t> peer_error_status(std::string_view code_text);
// "Forbidden" for 403 ...; "OK" for every status without a phrase of its own, 200 included.
std::string_view reason_phrase(std::uint16_t status);

// {"code":…,"message":…,"service":"velmaren","success":false}; "message" is left out when empty.
// The text form also takes codes outside the vocabulary ("BAD_REQUEST" answers 400).
json error_body(std::string_view code, std::string_view message);
json error_body(PeerErrorCode code, std::string_view message);

inline constexpr std::string_view kServiceName = "velmaren";

}  // namespace velmaren
