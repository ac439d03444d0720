// POST /api/v1/files/chunk, the chunk opener and the progress events of incoming transfers.
#include <fcntl.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>

#include "core/json_fields.h"
#include "core/buffer_pool.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "crypto/protocol_constants.h"
#include "crypto/sealed.h"
#include "crypto/sha256.h"
#include "state/peer_key.h"
#include "http_server/arrival_digest.h"
#include "state/f2f_grants.h"
#include "http_server/incoming_failure.h"
#include "http_server/incoming_transfer.h"
#include "http_server/request_helpers.h"
#include "http_server/responses.h"
#include "core/log.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "http_server/upload_protocol.h"
#include "http_server/upload_routes.h"

namespace velmaren {

namespace fs = std::filesystem;
namespace {

namespace hdr = peer_header;

// The values of one chunk request, with the defaults of missing or malformed headers.
struct ChunkRequest {
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string transfer_id;
  std::string sender;
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t plain_size = 0;
  std::uint64_t chunk_count = 0;
  std::string digest;
  bool encrypted = false;
  std::optional<std::string> token;
};

constexpr std::uint64_t kUnset = std::numeric_limits<std::uint64_t>::max();

bool sealed_flag(const HttpRequest& request) {
  const auto value = query_param(request.headers, hdr::kEncrypted.lower);
  return value && ascii_lower(*value) == "true";
}

// The pair's final key for the sender, derived once per pairing and personal key rather than
// per chunk: on a miss the database lock is held for the derivation and nothing else.
Result<crypto::SecretKey> chunk_key_for(AppState& state, const std::string& sender) {
  auto key = state.derived.peer_keys.get(state.db, sender, [&sender](const db::Connection& connection) {
    return final_key_for(connection, sender);
  });
  if (!key) return Err(key.error());
  if (!key->has_value()) return Err(std::string(crypto::protocol::kE2eSessionMissing));
  return std::move(**key);
}

// Key checks that passed: every chunk of an upload carries the same text, and whether a text
// proves a key depends on nothing else, so each is opened once. A few are kept, newest first.
class PassedKeychecks {
 public:
  bool contains(const crypto::SecretKey& key, std::string_view text) {
    std::lock_guard lock(mutex_);
    return std::any_of(passed_.begin(), passed_.end(),
                       [&](const auto& passed) { return passed.second == text && passed.first == key; });
  }
  void add(const crypto::SecretKey& key, std::string_view text) {
    std::lock_guard lock(mutex_);
    passed_.emplace_front(key, std::string(text));
    if (passed_.size() > kKept) passed_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mutex_;
  std::deque<std::pair<crypto::SecretKey, std::string>> passed_;
};

PassedKeychecks& passed_keychecks() {
  static PassedKeychecks checks;
  return checks;
}

// How far behind the newest chunk the write-back of a transfer's file may fall before a chunk's
// reply waits for it: the finish then flushes at most about this much, and dirty memory stays
// bounded however large the file.
constexpr std::uint64_t kWriteBackLagBytes = 64ull * 1024 * 1024;

// What storing a chunk came to.
enum class Stored { kWritten, kHeld, kCancelled };

// Steps 13-17 of storing a chunk, all under the transfer's file lock: the restart rule, the chunk
// folder and meta.json, the chunk's bytes written in place into the transfer's file and then
// its record. A transfer cancelled meanwhile stores nothing (the cancel removes the folder under
// the same lock, so no chunk can make it again afterwards). `written` is left open on the file
// when this call wrote the chunk.
Result<Stored> store_chunk(TransferTables& tables, const TransferStatePaths& paths, const ChunkRequest& chunk,
                           std::string_view plain, UniqueFd& written) {
  const auto state = tables.file_locks.acquire(paths.chunks_dir);
  std::lock_guard lock(state->mutex);
  if (is_transfer_cancelled(tables, chunk.transfer_id)) return Stored::kCancelled;
  if (const auto meta = read_state_file(paths.meta_file)) {
    const bool same = unsigned_member(*meta, "fileSize") == chunk.file_size &&
                      unsigned_member(*meta, "chunkSize") == chunk.chunk_size &&
                      unsigned_member(*meta, "chunkCount") == chunk.chunk_count &&
                      text_member(*meta, "sourceDeviceId") == chunk.sender;
    if (!same) {
      // Another geometry or sender: what is held cannot be joined with this chunk.
      (void)remove_tree(paths.chunks_dir);
      ++state->generation;
    }
  }
  if (Status made = make_chunk_folder(paths.chunks_dir); !made) return Err(made.error());
  IncomingTransferMeta meta{chunk.transfer_id, chunk.file_name, chunk.file_size, chunk.chunk_size,
                            chunk.chunk_count, chunk.sender, 0, 0};
  if (Status meta_written = write_transfer_meta(paths.meta_file, std::move(meta), &tables.state_pools);
      !meta_written) {
    return Err(meta_written.error());
  }
  // A recorded chunk stays untouched: a second post of it succeeds again.
  if (read_chunk_record(paths.chunks_dir, chunk.index)) return Stored::kHeld;

  auto opened = open_data_file_for_writing(paths.data_file, paths.parts_dir);
  if (!opened) return Err(opened.error());
  UniqueFd file = std::move(opened).value();
  const std::uint64_t at = chunk.index * chunk.chunk_size;
  if (Status put = write_all_at(file.get(), plain, at); !put) {
    // Whatever part of it landed is given back, so that a full disk keeps the room it had.
    (void)::fallocate(file.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                      static_cast<off_t>(plain.size()));
    return Err(put.error());
  }
  // The bytes go to the disk from now on, while the record is written.
  (void)::sync_file_range(file.get(), static_cast<off64_t>(at), static_cast<off64_t>(plain.size()),
                          SYNC_FILE_RANGE_WRITE);
  if (Status recorded = write_chunk_record(paths.chunks_dir, chunk.index, chunk.digest, &tables.state_pools);
      !recorded) {
    (void)::unlink(chunk_file_path(paths.chunks_dir, chunk.index).c_str());
    return Err(recorded.error());
  }
  arrival_digests().chunk_stored(paths.chunks_dir, state, state->generation,
                                 TransferGeometry{chunk.file_size, chunk.chunk_size, chunk.chunk_count}, chunk.index);
  written = std::move(file);
  return Stored::kWritten;
}

// Waits until the transfer's file is on its way to the disk up to kWriteBackLagBytes before
// the chunk just written at `at` (started chunk by chunk as they were written).
void keep_write_back_close(int file, std::uint64_t at) {
  if (at <= kWriteBackLagBytes) return;
  (void)::sync_file_range(file, 0, static_cast<off64_t>(at - kWriteBackLagBytes),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

}  // namespace

Result<PlainChunk> decrypt_chunk_body(AppState& state, const HttpRequest& request, const std::string& sender,
                                      std::string_view body, crypto::Sha256* digest) {
  if (!sealed_flag(request)) return PlainChunk{};
  const auto iv = query_param(request.headers, hdr::kIv.lower);
  if (!iv) return Err("Missing X-E2E-IV header");
  auto key = chunk_key_for(state, sender);
  if (!key) return Err(key.error());
  if (const auto keycheck = query_param(request.headers, hdr::kKeycheck.lower)) {
    if (!passed_keychecks().contains(*key, *keycheck)) {
      if (Status checked = crypto::verify_keycheck(*key, *keycheck); !checked) return Err(checked.error());
      passed_keychecks().add(*key, *keycheck);
    }
  }
  if (body.size() < kChunkTagBytes) return Err(std::string(crypto::protocol::kChunkTooShort));
  const std::size_t plain_size = body.size() - kChunkTagBytes;
  PooledBuffer plain = chunk_buffer_pool().acquire(plain_size);
  crypto::PlainPieceObserver feed;
  if (digest != nullptr) feed = [digest](crypto::ByteView piece) { digest->update(piece); };
  if (Status opened = crypto::open_chunk_into(*key, *iv, crypto::byte_view(body), plain.span(), feed); !opened) {
    return Err(opened.error());
  }
  return PlainChunk(std::move(plain));
}

void emit_transfer_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                            std::uint64_t transferred, std::uint64_t total, std::string_view status,
                            const std::string& source_device_id, std::optional<std::string> file_path) {
  std::uint64_t speed = 0;
  const std::shared_ptr<AppState> state = app.try_state();
  if (state && (status == "transferring" || status == "completed" || status == "cancelled")) {
    auto table = state->transfers.incoming_progress.lock();
    if (!table.poisoned()) {
      if (status == "transferring") {
        const auto it = table->find(transfer_id);
        if (it != table->end()) {
          transferred = it->second.transferred;
          speed = progress_speed(it->second.transferred, it->second.started, std::chrono::steady_clock::now());
        }
      } else {
        (void)unregister_transfer(*table, transfer_id);
      }
    }
  }
  // The outgoing side's shape, with the receiver's speed and sender.
  json payload = outgoing_progress_json(transfer_id, file_name, transferred, total, status);
  payload["speed"] = speed;
  payload["sourceDeviceId"] = source_device_id;
  if (file_path) payload["filePath"] = std::move(*file_path);
  (void)app.emit("transfer-progress", payload);
}

Result<std::string> handle_file_chunk(const RouteContext& ctx, const HttpRequest& request) {
  AppState& state = ctx.state();
  ChunkRequest chunk;
  chunk.file_name = upload_file_name(request);
  chunk.file_size = upload_number(request, hdr::kFileSize, 0);
  chunk.transfer_id = upload_text(request, hdr::kTransferId, "");
  if (!query_param(request.headers, hdr::kTransferId.lower)) chunk.transfer_id = generated_transfer_id();

  if (is_transfer_cancelled(state.transfers, chunk.transfer_id)) {
    return upload_refusal(PeerErrorCode::kTransferCancelled, "Transfer is cancelled");
  }

  chunk.sender = upload_text(request, hdr::kSourceDeviceId, "unknown");
  chunk.index = upload_number(request, hdr::kChunkIndex, kUnset);
  chunk.offset = upload_number(request, hdr::kChunkOffset, kUnset);
  chunk.chunk_size = upload_number(request, hdr::kChunkSize, 0);
  chunk.plain_size = upload_number(request, hdr::kChunkPlainSize, 0);
  chunk.chunk_count = upload_number(request, hdr::kChunkCount, 0);
  chunk.digest = ascii_lower(upload_text(request, hdr::kChunkSha256, ""));
  chunk.encrypted = sealed_flag(request);
  chunk.token = upload_f2f_token(request);

  // Who sends: a valid face-to-face grant, else a bound device under the plaintext rule.
  const bool f2f = chunk.token && check_f2f_token(state, *chunk.token, chunk.sender, request.remote_ip);
  if (!f2f) {
    if (!is_bound_device(state, chunk.sender)) {
      log_failure("http", "Rejecting file chunk from unbound device: ", chunk.sender);
      return upload_refusal(PeerErrorCode::kAuthNotBound, "Device is not bound");
    }
    if (plaintext_rejected(state, chunk.encrypted)) {
      log_failure("http", "Rejecting plaintext file chunk (insecure data not allowed)");
      return upload_refusal(PeerErrorCode::kE2ePlaintextRejected, "对方仅接收加密数据，请开启端对端加密后重试");
    }
  }
  // Only this peer may cancel the transfer from now on.
  state.transfers.incoming_peers.record(chunk.transfer_id, request.remote_ip);

  const auto count = chunk_count_for(chunk.file_size, chunk.chunk_size);
  if (!is_sha256_hex(chunk.digest) || chunk.file_size == 0 || chunk.chunk_size == 0 || chunk.chunk_count == 0 ||
      chunk.index >= chunk.chunk_count || count != chunk.chunk_count || chunk.chunk_count > kMaxChunkCount) {
    return upload_refusal(PeerErrorCode::kProtoBadRequest, "invalid chunk headers");
  }
  if (chunk.offset != chunk.chunk_size * chunk.index ||
      chunk.plain_size != expected_chunk_length(chunk.index, chunk.file_size, chunk.chunk_size, chunk.chunk_count)) {
    return upload_refusal(PeerErrorCode::kTransferRangeInvalid, "invalid chunk range");
  }
  const std::uint64_t body_size = request.body.size();
  const bool length_ok = chunk.encrypted ? body_size >= kChunkTagBytes && body_size - kChunkTagBytes == chunk.plain_size
                                         : body_size == chunk.plain_size;
  if (!length_ok) return upload_refusal(PeerErrorCode::kTransferRangeInvalid, "chunk size mismatch");

  // A sealed chunk is hashed while it is opened, piece by piece, while each piece is in cache.
  crypto::Sha256 digest;
  auto opened = decrypt_chunk_body(state, request, chunk.sender, request.body, &digest);
  if (!opened) {
    const std::string& text = opened.error();
    if (text == "E2E_TAG_MISMATCH") return upload_refusal(PeerErrorCode::kE2eTagMismatch, "端对端加密密钥不匹配");
    if (text == "E2E_SESSION_MISSING") {
      return upload_refusal(PeerErrorCode::kE2eSessionMissing, "pc-qelt has no E2E session for this peer");
    }
    if (text == "E2E_DECRYPTION_FAILED") return upload_refusal(PeerErrorCode::kE2eDecryptionFailed, "Decryption failed");
    return upload_refusal(PeerErrorCode::kProtoBadRequest, text);
  }
  const std::string_view plain = opened->bytes(request.body);
  const std::string actual = opened->was_sealed() ? digest.finish_hex() : crypto::sha256_hex(plain);
  if (actual != chunk.digest) return upload_refusal(PeerErrorCode::kTransferChecksumMismatch);

  auto dir = resolve_transfer_dir(ctx.app, chunk.sender);
  if (!dir) return receive_folder_failure(dir.error());
  const TransferStatePaths paths = transfer_state_paths(*dir, chunk.transfer_id, receive_name_limit(state, *dir));
  UniqueFd written;
  auto stored = store_chunk(state.transfers, paths, chunk, plain, written);
  if (!stored) {
    return storage_failure_reply(ctx.app, chunk.transfer_id, chunk.file_name, chunk.file_size, chunk.sender, stored.error());
  }
  if (*stored == Stored::kCancelled) return upload_refusal(PeerErrorCode::kTransferCancelled, "Transfer is cancelled");
  if (written.valid()) keep_write_back_close(written.get(), chunk.index * chunk.chunk_size);
  // Once the reply is out, this thread carries the transfer's whole-file digest forward while
  // the next request is on its way.
  ctx.defer([chunks_dir = paths.chunks_dir] { arrival_digests().catch_up(chunks_dir); });

  // The only chunk of a transfer is held now: the folder need not be listed to count it.
  const std::uint64_t received =
      chunk.chunk_count == 1 ? chunk.file_size
                             : received_byte_count(list_received_chunks(paths.chunks_dir), chunk.file_size,
                                                   chunk.chunk_size, chunk.chunk_count);
  emit_transfer_progress(ctx.app, chunk.transfer_id, chunk.file_name, received, chunk.file_size, "transferring",
                         chunk.sender);
  return write_json_response(200, chunk_accepted_reply(chunk.transfer_id, chunk.index, chunk.plain_size, received));
}

}  // namespace velmaren
