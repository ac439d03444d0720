// The HTTP client of file uploads: every request to the peer's file routes (resume query, chunk
// posts, finish, cancellation notice) goes on a connection of its own that is closed after the
// reply. A request that belongs to a transfer registers a duplicate of its socket in the
// UploadSocketRegistry while it is open, so that cancel_transfer can cut every running request
// of that transfer at once; it also checks the transfer's cancelled state before it connects,
// right after registering and before each piece of the body.
//
// Threading: any number of calls at once. The registry's lock is held only to add or remove
// one entry, never during network operations and never with another lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "protocol/headers.h"
#include "protocol/wire.h"
#include "state/transfer_tables.h"

namespace velmaren {

// Body bytes written between two cancellation checks (and two moves of the progress counter).
inline constexpr std::size_t kUploadBodyPiece = 128 * 1024;
// Bytes asked of each receive of a reply.
inline constexpr std::size_t kUploadReadStep = 4096;

// A reply with any status; the callers judge status and body.
struct UploadHttpReply {
  std::uint16_t status = 0;  // 0 when the status line carries no parsable code
  std::string body;          // chunked framing removed
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// One header of the list, under the name a sender writes.
inline HeaderList::value_type header_entry(const HeaderName& name, std::string value) {
  return {std::string(name.wire), std::move(value)};
}

// The transfer a request belongs to: the tables where its cancellation shows and its socket is
// registered, and its id.
struct UploadTransfer {
  TransferTables& tables;
  std::string_view id;
};

// One request. `path` is already percent-encoded; `headers` follow the fixed head lines in list
// order; `timeout_ms` bounds the connect and every single send and receive. `progress`, when
// given, counts the body bytes written (and is lowered again when the body fails). Errors:
// "TRANSFER_CANCELLED", "invalid address: invalid socket address syntax", "invalid header
// value" (CR, LF or NUL in a header name or value; nothing is sent), "poisoned lock:
// another task failed inside", the reader's texts, and the system's text for failed connects,
// duplications, sends and receives.
Result<UploadHttpReply> send_http_request(std::string_view host, std::uint16_t port, std::string_view method,
                                          std::string_view path, const HeaderList& headers,
                                          std::string_view body, std::uint16_t timeout_ms,
                                          std::atomic<std::uint64_t>* progress,
                                          std::optional<UploadTransfer> transfer);

// Reads one reply from a connected socket. Errors: "connection closed before headers",
// "headers too large", "body too large" (above 20 MiB), "invalid chunked body", "truncated
// chunked body", "invalid chunk size: …", and the system's text of a failed receive.
Result<UploadHttpReply> read_http_response(int fd);

// Removes one connection from the UploadSocketRegistry and closes its duplicate. Does nothing
// when cancel_transfer already took the transfer's entry, or when the registry's lock is
// poisoned (the entry then stays until that transfer is cancelled).
void release_upload_socket(UploadSocketRegistry& registry, const UploadSocketGuard& guard);

// Every byte other than ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace velmaren
