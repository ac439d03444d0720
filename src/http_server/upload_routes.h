// The receiving side of chunked uploads: the four peer routes, the chunk opener and the progress
// events of incoming transfers.
//
//   GET  /api/v1/files/offset   handle_file_offset   how much of a transfer is here
//   POST /api/v1/files/chunk    handle_file_chunk    one chunk, plain or sealed
//   POST /api/v1/files/finish   handle_file_finish   join, check and store the file
//   POST /api/v1/files/cancel   handle_file_cancel   the peer ends a transfer
//
// Threading: each runs on its connection's thread, any number at once. Locks taken, never two
// at a time: the database lock only to derive a sealed chunk's key; the transfer's file lock
// (incoming_transfer.h) for the restart rule and the chunk rename, and for the finish's merge
// and final rename; the progress table's lock in emit_transfer_progress. Opening and hashing a
// chunk run outside every lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/buffer_pool.h"
#include "core/result.h"
#include "crypto/sha256.h"
#include "http_server/route.h"

namespace velmaren {

// An OffsetReply, an AUTH_NOT_BOUND refusal, or a failure text (the connection is closed).
Result<json> handle_file_offset(const RouteContext& ctx, const HttpRequest& request);
// Complete response bytes (ChunkAcceptedReply or a refusal), or a failure text.
Result<std::string> handle_file_chunk(const RouteContext& ctx, const HttpRequest& request);
// Complete response bytes (FinishAcceptedReply, MissingChunksReply or a refusal), or a failure.
Result<std::string> handle_file_finish(const RouteContext& ctx, const HttpRequest& request);
// {"success":true} in every case. The cancel is carried out only when it comes from the peer of
// the transfer (the address that posts its chunks, or the one an outgoing transfer goes to), or
// when neither side knows the id.
Result<std::string> handle_file_cancel(const RouteContext& ctx, const HttpRequest& request);

// The plain chunk of a request: the body itself, or its opened copy.
class PlainChunk {
 public:
  PlainChunk() = default;
  explicit PlainChunk(PooledBuffer opened) : opened_(std::move(opened)), sealed_(true) {}

  bool was_sealed() const { return sealed_; }
  std::string_view bytes(std::string_view body) const {
    return sealed_ ? std::string_view(reinterpret_cast<const char*>(opened_.data()), opened_.size()) : body;
  }

 private:
  PooledBuffer opened_;  // page-aligned, so it can be written to disk directly
  bool sealed_ = false;
};

// Opens a sealed chunk body (x-e2e-encrypted "true" in any letter case); a plain one is given
// back as it is. Error texts: "Missing X-E2E-IV header", the poisoned-lock text, database and
// decoder texts, "E2E_SESSION_MISSING", "E2E_TAG_MISMATCH" (key check failed),
// "PROTO_BAD_REQUEST: encrypted chunk is too short", "E2E_DECRYPTION_FAILED". The database lock
// is held only while the pair's final key is derived.
// When `digest` is given, a sealed chunk's plain bytes are fed to it while they are opened.
Result<PlainChunk> decrypt_chunk_body(AppState& state, const HttpRequest& request, const std::string& sender,
                                      std::string_view body, crypto::Sha256* digest = nullptr);

// Emits one "transfer-progress" of an incoming transfer. "transferring" takes the transferred
// bytes and the speed from the transfer's progress entry when it has one; "completed" and
// "cancelled" end that entry. A poisoned table lock skips the table. Failures to emit are
// ignored.
void emit_transfer_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                            std::uint64_t transferred, std::uint64_t total, std::string_view status,
                            const std::string& source_device_id, std::optional<std::string> file_path = std::nullopt);

}  // namespace velmaren
