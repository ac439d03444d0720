// The outgoing upload's requests outside the chunk posts: the finish request that has the peer
// join the chunks, the cancellation notice, and the choice (and keys) of sealing.
//
// Threading: any thread. e2e_upload_context takes AppState's database lock only when the
// choice must be derived again (AppState's derived values); the others touch no shared state beyond the upload client's socket registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/result.h"
#include "crypto/secret_key.h"
#include "state/transfer_tables.h"

namespace velmaren {

inline constexpr std::uint16_t kFinishTimeoutMs = 15'000;
inline constexpr std::uint16_t kCancelNoticeTimeoutMs = 1'500;
inline constexpr std::string_view kFinishFailed = "finish failed";

// The sealing of one upload: the peer's final key and the X-E2E-Keycheck text made with it.
struct E2eUploadContext {
  crypto::SecretKey key;
  std::string keycheck;
};

// What the peer said when it accepted the finish.
struct FinishAccepted {
  std::optional<std::string> stored_name;  // the reply's data.fileName, when it is a text
};

// POST /api/v1/files/finish with the finish headers and an empty body, registered under the
// transfer id (so a cancellation cuts it). Success for status 200 unless the body is an object
// whose "success" is false; otherwise the body's "code", else its "message", else "finish
// failed". Transport failures give the upload client's texts.
Result<FinishAccepted> finish_upload(TransferTables& tables, std::string_view host, std::uint16_t port, std::string_view file_name,
                                     std::uint64_t file_size, std::string_view transfer_id,
                                     std::string_view device_id, std::uint64_t chunk_size,
                                     std::uint64_t chunk_count, std::string_view file_sha256,
                                     std::optional<std::string_view> f2f_token,
                                     std::uint16_t timeout_ms = kFinishTimeoutMs);

// The SHA-256 of no bytes, lower-case hex.
std::string empty_sha256_hex();

// Tells the peer that the transfer was cancelled here: POST /api/v1/files/cancel?transferId=…
// with no further headers and no body, 1.5 s limit, not registered under the transfer (its id
// is cancelled). The outcome is dropped.
void notify_transfer_cancel(std::string host, std::uint16_t port, std::string transfer_id);

// Makes cancel_transfer on these tables send notify_transfer_cancel for outgoing transfers.
// Idempotent; the upload driver calls it before it registers a transfer, and start-up may call
// it too.
void install_cancel_notifier(TransferTables& tables);

// Whether an upload to `peer_ip` is sealed: nothing (plain) unless "set-e2e-enabled" is exactly
// "true", a stored device has that ip and a non-empty text id, and a key record exists for it.
// Errors: "poisoned lock: another task failed inside", the database, base64 and sealing texts.
// The choice and the key are derived once per change of the settings, devices or keys; the
// keycheck is new (a fresh IV) for every call.
Result<std::optional<E2eUploadContext>> e2e_upload_context(const AppHandle& app, std::string_view peer_ip);

}  // namespace velmaren
