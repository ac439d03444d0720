// The wire forms of chunked uploads that the receiving routes share: number and digest forms,
// the missing-chunk rule and the JSON replies. Nothing here touches the disk or a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "http_server/http_request.h"
#include "protocol/chunk_geometry.h"
#include "protocol/headers.h"
#include "protocol/peer_errors.h"

namespace velmaren {

// The receiver's chunk size when a resume query gives none.
inline constexpr std::uint64_t kDefaultChunkSize = 4'194'304;

// Unsigned decimal digits with at most one leading "+"; nothing for an empty value, a lone sign,
// any other character or a value beyond 64 bits.
std::optional<std::uint64_t> parse_wire_number(std::string_view text);

// True for exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);
// ASCII lower-casing, for digests and the encryption flag.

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
std::uint64_t upload_number(const HttpRequest& request, const HeaderName& name, std::uint64_t fallback);
// A header's value or `fallback` when missing.
std::string upload_text(const HttpRequest& request, const HeaderName& name, std::string_view fallback);
// x-f2f-token; an empty value counts as none.
std::optional<std::string> upload_f2f_token(const HttpRequest& request);

// A refusal as complete response bytes; the status follows from the code.
std::string upload_refusal(PeerErrorCode code, std::string_view message = {});

// The answer to a chunk or finish whose storing failed with `failure` (a system text ending in
// " (os error N)", or the text of a damaged chunk): IO_DISK_FULL (507) for a full disk or an
// exhausted quota, else IO_WRITE_FAILED (500); both carry the text. The sender learns why
// instead of seeing a dropped connection, and a full disk is not retried into. The failure is
// logged as the router logs one it closes on.
std::string storage_failure_response(std::string_view failure);
// Whether a storing failure is a full disk or an exhausted quota (ENOSPC, EDQUOT).
bool is_disk_full_failure(std::string_view failure);
// For a receive folder that could not be resolved: the storage answer when the folder itself
// failed on the disk; a poisoned lock or a settings error stays a failure of the request.
Result<std::string> receive_folder_failure(const std::string& failure);

}  // namespace velmaren
