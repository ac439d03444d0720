// POST /api/v1/files/chunk, the chunk opener and the progress events of incoming transfers.
#include <fcntl.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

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

// The pair's final key for the sender. The database lock is held for this and nothing else.
Result<crypto::SecretKey> chunk_key_for(AppState& state, const std::string& sender) {
  auto guard = state.db.lock_checked();
  if (!guard) return Err(guard.error());
  auto key = final_key_for(**guard, sender);
  if (!key) return Err(key.error());
  if (!key->has_value()) return Err(std::string(crypto::protocol::kE2eSessionMissing));
  return std::move(**key);
}

// Steps 13-17 of storing a chunk: the restart rule, the chunk folder and meta.json, and the
// chunk file. The file steps run under the transfer's file lock; the chunk's bytes are written
// to their temporary file outside it, so that chunks of one transfer are written in parallel.
// `placed` is left open on the chunk file this call put in place (nothing when one was held).
Status store_chunk(TransferFileLocks& locks, const TransferStatePaths& paths, const ChunkRequest& chunk,
                   std::string_view plain, UniqueFd& placed) {
  const auto state = locks.acquire(paths.chunks_dir);
  const fs::path chunk_path = chunk_file_path(paths.chunks_dir, chunk.index);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state->mutex);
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
    if (Status made = make_chunk_folder(paths.chunks_dir); !made) return made;
    IncomingTransferMeta meta{chunk.transfer_id, chunk.file_name, chunk.file_size, chunk.chunk_size,
                              chunk.chunk_count, chunk.sender, 0, 0};
    if (Status written = write_transfer_meta(paths.meta_file, std::move(meta)); !written) return written;
    struct stat info {};
    if (::stat(chunk_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) == chunk.plain_size) {
      return {};  // held already: the stored chunk stays untouched
    }
    generation = state->generation;
  }

  auto temp = create_temp_file(paths.chunks_dir, to_decimal(chunk.index) + ".", ".tmp");
  if (!temp) return Err(temp.error());
  if (Status written = write_all(temp->fd.get(), plain); !written) {
    ::unlink(temp->path.c_str());
    return written;
  }

  std::lock_guard lock(state->mutex);
  if (state->generation != generation) {
    // The folder was discarded while this chunk was written; its temporary went with it.
    ::unlink(temp->path.c_str());
    return Err("chunk folder was reset while chunk " + to_decimal(chunk.index) + " was written");
  }
  // A complete chunk file is never replaced: when a second post of the same chunk got there
  // first, the stored one stays, as for a chunk that was held already (a file of the wrong
  // length is replaced).
  struct stat stored {};
  if (::stat(chunk_path.c_str(), &stored) == 0 && S_ISREG(stored.st_mode) &&
      static_cast<std::uint64_t>(stored.st_size) == chunk.plain_size) {
    ::unlink(temp->path.c_str());
    return {};
  }
  if (::rename(temp->path.c_str(), chunk_path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp->path.c_str());
    return Err(error_to_string(error));
  }
  placed = std::move(temp->fd);
  arrival_digests().chunk_stored(paths.chunks_dir, state, generation,
                                 TransferGeometry{chunk.file_size, chunk.chunk_size, chunk.chunk_count}, chunk.index);
  return {};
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
    if (Status checked = crypto::verify_keycheck(*key, *keycheck); !checked) return Err(checked.error());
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
  const TransferStatePaths paths = transfer_state_paths(*dir, chunk.transfer_id);
  UniqueFd written;
  if (Status stored = store_chunk(state.transfers.file_locks, paths, chunk, plain, written); !stored) {
    return storage_failure_response(stored.error());
  }
  // Once the reply is out, this thread starts the chunk's write-back, while the next request is
  // on its way (the finish that flushes the chunk then waits for little more than the file's
  // metadata), and carries the transfer's whole-file digest forward.
  ctx.defer([chunks_dir = paths.chunks_dir, file = std::make_shared<UniqueFd>(std::move(written))] {
    if (file->valid()) (void)::sync_file_range(file->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    file->reset();
    arrival_digests().catch_up(chunks_dir);
  });

  const std::uint64_t received = received_byte_count(list_received_chunks(paths.chunks_dir), chunk.file_size,
                                                     chunk.chunk_size, chunk.chunk_count);
  emit_transfer_progress(ctx.app, chunk.transfer_id, chunk.file_name, received, chunk.file_size, "transferring",
                         chunk.sender);
  return write_json_response(200, chunk_accepted_reply(chunk.transfer_id, chunk.index, chunk.plain_size, received));
}

}  // namespace velmaren
