/*
 * Implements the shared upload wire helpers: strict number and digest checks, the missing-chunk
 * walk, the JSON reply bodies, header readers that fall back instead of failing, and the mapping
 * of a storing failure to a refusal. Failures are sorted by the OS error number found in their
 * text, so only texts carrying one become a disk answer.
 */
#include "http_server/upload_protocol.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/log.h"
#include "http_server/responses.h"
#include "http_server/route.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"

namespace velmaren {

// The overflow test runs before each multiply: for value 1844674407370955161, digit 5 passes
// because (max-5)/10 equals it and gives the 64-bit maximum, while digit 6 fails because
// (max-6)/10 is one less.
std::optional<std::uint64_t> parse_wire_number(std::string_view text) {
  // Only one sign is removed, and before the empty check, so "+" alone and "++5" both give
  // nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Walks a sorted copy with one cursor beside the index, so the caller's order and duplicates don't
// matter: for received {2,0,0,5} and count 4 the cursor skips both 0s, reports 1 and 3, and 5 is
// ignored. A count of zero gives an empty list.
std::vector<std::uint64_t> missing_chunk_indices(const std::vector<std::uint64_t>& received,
                                                 std::uint64_t chunk_count) {
  std::vector<std::uint64_t> sorted = received;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint64_t> missing;
  auto it = sorted.begin();
  for (std::uint64_t index = 0; index < chunk_count; ++index) {
    while (it != sorted.end() && *it < index) ++it;
    if (it == sorted.end() || *it != index) missing.push_back(index);
  }
  return missing;
}

json offset_reply(std::uint64_t offset, std::uint64_t chunk_size, std::uint64_t chunk_count,
                  const std::vector<std::uint64_t>& received, bool completed) {
  return json{{"offset", offset},
              {"chunkSize", chunk_size},
              {"chunkCount", chunk_count},
              {"receivedChunks", received},
              {"completed", completed}};
}

json missing_chunks_reply(const std::vector<std::uint64_t>& missing) {
  return json{{"success", false},
              {"code", "TRANSFER_RANGE_INVALID"},
              {"details", json{{"missingChunks", missing}}}};
}

json chunk_accepted_reply(const std::string& transfer_id, std::uint64_t index, std::uint64_t size,
                          std::uint64_t received_bytes) {
  return json{{"success", true},
              {"data", json{{"transferId", transfer_id},
                            {"chunkIndex", index},
                            {"size", size},
                            {"receivedBytes", received_bytes}}}};
}

json finish_accepted_reply(const std::string& transfer_id, json file_name, std::uint64_t size) {
  return json{{"success", true},
              {"data", json{{"transferId", transfer_id}, {"fileName", std::move(file_name)}, {"size", size}}}};
}

std::string generated_transfer_id() { return "transfer-" + to_decimal(now_millis()); }

std::string upload_file_name(const HttpRequest& request) {
  const auto raw = query_param(request.headers, peer_header::kFileName.lower);
  if (!raw) return "unknown";
  return sanitize_file_name(percent_decode(*raw));
}

// A present but malformed value, such as one with a minus sign or spaces, yields the fallback
// rather than an error.
std::uint64_t upload_number(const HttpRequest& request, const HeaderName& name, std::uint64_t fallback) {
  const auto raw = query_param(request.headers, name.lower);
  if (!raw) return fallback;
  return parse_wire_number(*raw).value_or(fallback);
}

std::string upload_text(const HttpRequest& request, const HeaderName& name, std::string_view fallback) {
  auto raw = query_param(request.headers, name.lower);
  return raw ? std::move(*raw) : std::string(fallback);
}

std::optional<std::string> upload_f2f_token(const HttpRequest& request) {
  auto raw = query_param(request.headers, peer_header::kF2fToken.lower);
  if (!raw || raw->empty()) return std::nullopt;
  return raw;
}

std::string upload_refusal(PeerErrorCode code, std::string_view message) {
  return write_json_response(200, error_body(code, message));
}

// A text with no recognisable OS error number counts as not full.
bool is_disk_full_failure(std::string_view failure) {
  const auto error = os_error_number(failure);
  return error && (*error == ENOSPC || *error == EDQUOT);
}

// The failure is logged before the refusal is built, so it leaves a server-side trace even though
// the sender receives an ordinary response.
std::string storage_failure_response(std::string_view failure) {
  log_failure(kServerLogTag, kRequestFailedLog, failure);
  return upload_refusal(is_disk_full_failure(failure) ? PeerErrorCode::kIoDiskFull : PeerErrorCode::kIoWriteFailed, failure);
}

// Only a text carrying an OS error number becomes a response for the sender, returned as a
// success; any other text stays an Err so the request itself fails.
Result<std::string> receive_folder_failure(const std::string& failure) {
  if (!os_error_number(failure)) return Err(failure);
  return storage_failure_response(failure);
}

}  // namespace velmaren
