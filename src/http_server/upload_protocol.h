// The wire forms of chunked uploads that the receiving routes share: number and digest forms,
// chunk geometry arithmetic and the JSON replies. Nothing here touches the disk or a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "http_server/http_request.h"
#include "protocol/peer_errors.h"

namespace velmaren {

// The receiver's chunk size when a resume query gives none.
inline constexpr std::uint64_t kDefaultChunkSize = 4'194'304;
// Bytes of the GCM tag that follow the ciphertext of a sealed chunk.
inline constexpr std::uint64_t kChunkTagBytes = 16;

// Request header names, lower case as the request stores them.
namespace upload_header {
inline constexpr std::string_view kFileName = "x-file-name";
inline constexpr std::string_view kFileSize = "x-file-size";
inline constexpr std::string_view kTransferId = "x-transfer-id";
inline constexpr std::string_view kSourceDeviceId = "x-source-device-id";
inline constexpr std::string_view kChunkIndex = "x-chunk-index";
inline constexpr std::string_view kChunkOffset = "x-chunk-offset";
inline constexpr std::string_view kChunkSize = "x-chunk-size";
inline constexpr std::string_view kChunkPlainSize = "x-chunk-plain-size";
inline constexpr std::string_view kChunkCount = "x-chunk-count";
inline constexpr std::string_view kChunkSha256 = "x-chunk-sha256";
inline constexpr std::string_view kFileSha256 = "x-file-sha256";
inline constexpr std::string_view kF2fToken = "x-f2f-token";
inline constexpr std::string_view kEncrypted = "x-e2e-encrypted";
inline constexpr std::string_view kIv = "x-e2e-iv";
inline constexpr std::string_view kKeycheck = "x-e2e-keycheck";
}  // namespace upload_header

// Unsigned decimal digits with at most one leading "+"; nothing for an empty value, a lone sign,
// any other character or a value beyond 64 bits.
std::optional<std::uint64_t> parse_wire_number(std::string_view text);

// True for exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);
// ASCII lower-casing, for digests and the encryption flag.
std::string ascii_lower(std::string_view text);

// ceil(file_size / chunk_size); nothing when chunk_size is 0, which never divides.
std::optional<std::uint64_t> chunk_count_for(std::uint64_t file_size, std::uint64_t chunk_size);

// The plain length of chunk `index`: chunk_size before the last chunk, else what is left of the
// file (0 when nothing is). An index at or beyond the count is measured like a last chunk.
std::uint64_t expected_chunk_length(std::uint64_t index, std::uint64_t file_size,
                                    std::uint64_t chunk_size, std::uint64_t chunk_count);

// The bytes the stored chunk indices stand for (0 when chunk_count is 0); saturating.
std::uint64_t received_byte_count(const std::vector<std::uint64_t>& received, std::uint64_t file_size,
                                  std::uint64_t chunk_size, std::uint64_t chunk_count);

// Every index below chunk_count that `received` (ascending, possibly with strays) lacks. Judged
// by the set of indices, so stray files beyond the count never hide a missing chunk.
std::vector<std::uint64_t> missing_chunk_indices(const std::vector<std::uint64_t>& received,
                                                 std::uint64_t chunk_count);

// {"chunkCount","chunkSize","completed","offset","receivedChunks"}: no envelope.
json offset_reply(std::uint64_t offset, std::uint64_t chunk_size, std::uint64_t chunk_count,
                  const std::vector<std::uint64_t>& received, bool completed);

// {"code":"TRANSFER_RANGE_INVALID","details":{"missingChunks":[...]},"success":false}; the
// status 416 follows from the code when the reply is written.
json missing_chunks_reply(const std::vector<std::uint64_t>& missing);

// {"data":{"chunkIndex","receivedBytes","size","transferId"},"success":true}
json chunk_accepted_reply(const std::string& transfer_id, std::uint64_t index, std::uint64_t size,
                          std::uint64_t received_bytes);

// {"data":{"fileName","size","transferId"},"success":true}; file_name may be null.
json finish_accepted_reply(const std::string& transfer_id, json file_name, std::uint64_t size);

// "transfer-<ms>" for a request without a transfer id.
std::string generated_transfer_id();

// ---- Reading upload requests -------------------------------------------------------------

// x-file-name percent-decoded ("+" a space, invalid UTF-8 replaced), then made one safe path
// component; "unknown" when missing.
std::string upload_file_name(const HttpRequest& request);
// A numeric header in the wire form, or `fallback` when missing or malformed.
std::uint64_t upload_number(const HttpRequest& request, std::string_view name, std::uint64_t fallback);
// A header's value or `fallback` when missing.
std::string upload_text(const HttpRequest& request, std::string_view name, std::string_view fallback);
// x-f2f-token; an empty value counts as none.
std::optional<std::string> upload_f2f_token(const HttpRequest& request);

// A refusal as complete response bytes; the status follows from the code.
std::string upload_refusal(PeerErrorCode code, std::string_view message = {});

}  // namespace velmaren
