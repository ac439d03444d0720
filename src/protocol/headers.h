// The request header names of the peer API. A sender writes the `wire` form; a receiver's
// header map holds names lower-cased, so it looks them up by `lower`. Both forms stand side by
// side and the compiler checks that they agree.
#pragma once

#include <string_view>

#include "core/text.h"
#include "crypto/protocol_constants.h"

namespace velmaren {

struct HeaderName {
  std::string_view wire;
  std::string_view lower;
};

namespace detail {
constexpr bool lower_form_of(std::string_view wire, std::string_view lower) {
  if (wire.size() != lower.size()) return false;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (lower[i] != ascii_lower(wire[i])) return false;
  }
  return true;
}
}  // namespace detail

namespace peer_header {
inline constexpr HeaderName kSourceDeviceId{"X-Source-Device-Id", "x-source-device-id"};
inline constexpr HeaderName kRequestId{"X-Request-Id", "x-request-id"};
inline constexpr HeaderName kF2fToken{"X-F2F-Token", "x-f2f-token"};
inline constexpr HeaderName kTransferId{"X-Transfer-Id", "x-transfer-id"};
inline constexpr HeaderName kFileName{"X-File-Name", "x-file-name"};
inline constexpr HeaderName kFileSize{"X-File-Size", "x-file-size"};
inline constexpr HeaderName kFileSha256{"X-File-Sha256", "x-file-sha256"};
inline constexpr HeaderName kChunkIndex{"X-Chunk-Index", "x-chunk-index"};
inline constexpr HeaderName kChunkOffset{"X-Chunk-Offset", "x-chunk-offset"};
inline constexpr HeaderName kChunkSize{"X-Chunk-Size", "x-chunk-size"};
inline constexpr HeaderName kChunkPlainSize{"X-Chunk-Plain-Size", "x-chunk-plain-size"};
inline constexpr HeaderName kChunkCount{"X-Chunk-Count", "x-chunk-count"};
inline constexpr HeaderName kChunkSha256{"X-Chunk-Sha256", "x-chunk-sha256"};
// The sealing headers belong to the crypto constants, which the sealers below this layer use.
inline constexpr HeaderName kEncrypted{crypto::protocol::kHeaderEncrypted, crypto::protocol::kHeaderEncryptedLower};
inline constexpr HeaderName kIv{crypto::protocol::kHeaderIv, crypto::protocol::kHeaderIvLower};
inline constexpr HeaderName kTag{crypto::protocol::kHeaderTag, crypto::protocol::kHeaderTagLower};
inline constexpr HeaderName kKeycheck{crypto::protocol::kHeaderKeycheck, crypto::protocol::kHeaderKeycheckLower};

inline constexpr HeaderName kAll[] = {
    kSourceDeviceId, kRequestId, kF2fToken, kTransferId, kFileName, kFileSize, kFileSha256, kChunkIndex,
    kChunkOffset, kChunkSize, kChunkPlainSize, kChunkCount, kChunkSha256, kEncrypted, kIv, kTag, kKeycheck,
};
constexpr bool all_agree() {
  for (const HeaderName& name : kAll) {
    if (!detail::lower_form_of(name.wire, name.lower)) return false;
  }
  return true;
}
static_assert(all_agree(), "a header's lower form must be its wire form lower-cased");
}  // namespace peer_header

}  // namespace velmaren
