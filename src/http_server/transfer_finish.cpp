// POST /api/v1/files/finish and POST /api/v1/files/cancel.
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/json_fields.h"
#include "core/direct_io.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "http_server/arrival_digest.h"
#include "state/f2f_grants.h"
#include "http_server/incoming_transfer.h"
#include "http_server/received_file.h"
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

struct FinishRequest {
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string transfer_id;
  std::string sender;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  std::string digest;
  std::optional<std::string> token;
};

// What a finish under the file lock came to.
struct FinishOutcome {
  std::string response;  // complete response bytes of a refusal or of the done record's answer
  bool stored = false;   // true when a new file was stored (the events follow outside the lock)
  std::string stored_name;
  std::string stored_path;
  // Answered from an earlier completion: the record's name and path for the event.
  std::optional<std::string> record_name;
  std::optional<std::string> record_path;
};

// Whether `folder` lives in memory (tmpfs, ramfs) rather than on a storage device.
bool in_memory(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && !on_storage_device(fd.get());
}

// In memory, and for a file of one chunk anywhere, the file is known to be right or wrong
// before it is joined (mostly from the digest taken on arrival). In memory a right one is joined
// chunk by chunk into the memory the chunks give back, never needing room for two copies; a
// single chunk is renamed into place. A wrong one is reported with its digest, unjoined.
Result<MergeResult> join_checked_first(const fs::path& chunks_dir, const fs::path& merge_path,
                                   const TransferGeometry& g, const std::string& expected,
                                   std::optional<HashedPrefix> prefix) {
  auto digest = whole_file_digest(chunks_dir, g.file_size, g.chunk_size, g.chunk_count, std::move(prefix));
  if (!digest) return Err(digest.error());
  if (*digest != expected) return MergeResult{g.file_size, std::move(*digest), 0};
  auto joined = join_verified_chunks(chunks_dir, merge_path, g.file_size, g.chunk_size, g.chunk_count);
  if (!joined) return Err(joined.error());
  return MergeResult{*joined, std::move(*digest), 0};
}

// The part of a finish that reads or changes the transfer's files, under its lock, so that
// concurrent finishes make one file and a chunk post never sees half a merge.
Result<FinishOutcome> finish_under_lock(TransferFileLocks& locks, const FinishRequest& finish, const fs::path& dir,
                                        const TransferStatePaths& paths) {
  const auto state = locks.acquire(paths.chunks_dir);
  std::lock_guard lock(state->mutex);
  FinishOutcome outcome;

  if (const auto done = read_state_file(paths.done_file)) {
    const auto sha = text_member(*done, "sha256");
    if (sha && sha->size() == 64 && *sha == finish.digest) {
      const auto name = text_member(*done, "fileName");
      outcome.record_name = name.value_or(finish.file_name);
      outcome.record_path = text_member(*done, "filePath").value_or("");
      const json reply_name = name ? json(*name) : json(nullptr);
      outcome.response = write_json_response(200, finish_accepted_reply(finish.transfer_id, reply_name, finish.file_size));
      return outcome;
    }
  }

  if (finish.file_size > 0) {
    const auto missing = missing_chunk_indices(list_received_chunks(paths.chunks_dir), finish.chunk_count);
    if (!missing.empty()) {
      outcome.response = write_json_response(416, missing_chunks_reply(missing));
      return outcome;
    }
  }

  const fs::path& merge_path = paths.merge_file;
  const TransferGeometry geometry{finish.file_size, finish.chunk_size, finish.chunk_count};
  auto prefix = arrival_digests().take(paths.chunks_dir, *state, geometry);
  const bool check_first = finish.file_size > 0 && (finish.chunk_count == 1 || in_memory(paths.parts_dir));
  auto merged = check_first
                    ? join_checked_first(paths.chunks_dir, merge_path, geometry, finish.digest, std::move(prefix))
                    : merge_chunks(paths.chunks_dir, merge_path, finish.file_size, finish.chunk_size,
                                   finish.chunk_count, std::move(prefix));
  if (!merged) {
    // What the merge file holds is either still in the chunks or, joined in memory, gone from
    // the chunk folder so the sender posts it again: keeping it would only hold the room a full
    // disk needs (the next finish would truncate it anyway).
    ::unlink(merge_path.c_str());
    return Err(merged.error());
  }
  if (merged->bytes != finish.file_size || merged->sha256 != finish.digest) {
    ::unlink(merge_path.c_str());
    // A chunk that verified on arrival but joins into the wrong file cannot be told from the
    // good ones: start the transfer over, so the sender's next attempt can succeed.
    (void)remove_tree(paths.chunks_dir);
    ++state->generation;
    outcome.response = upload_refusal(PeerErrorCode::kTransferChecksumMismatch);
    return outcome;
  }

  // The state names were fitted to the same folder's file system.
  auto target = move_to_free_name(merge_path, dir, finish.file_name, paths.name_limit);
  if (!target) {
    ::unlink(merge_path.c_str());
    return Err(target.error());
  }
  // The name must survive a power loss before any record points at it. A name that cannot be
  // made durable is taken back: a failed finish leaves nothing under the final name.
  if (Status synced = sync_directory(dir); !synced) {
    ::unlink(target->c_str());
    return Err(synced.error());
  }

  (void)retire_chunk_folder(paths.chunks_dir);
  ++state->generation;

  const std::string last = target->filename().string();
  outcome.stored = true;
  outcome.stored_name = is_valid_utf8(last) ? last : finish.file_name;
  outcome.stored_path = target->string();

  TransferDoneRecord record{finish.transfer_id, outcome.stored_name, outcome.stored_path,
                            finish.file_size,   finish.digest,       now_millis()};
  if (Status written = write_done_record(paths.done_file, record); !written) {
    // The file is stored and the sender is answered; only a repeated finish will not know it.
    log_failure("http", "Failed to write the completion record: ", written.error());
  }
  outcome.response =
      write_json_response(200, finish_accepted_reply(finish.transfer_id, outcome.stored_name, finish.file_size));
  return outcome;
}

// True when the cancel may be carried out: it comes from the peer of the transfer, or the id is
// one that neither direction knows (a cancel may precede the first chunk).
bool cancel_allowed(TransferTables& tables, const std::string& transfer_id, std::string_view remote_ip) {
  const std::string from = plain_ipv4(remote_ip);
  const auto incoming = tables.incoming_peers.find(transfer_id);
  const auto outgoing = tables.outgoing_transfers.find(transfer_id);
  if (!incoming && !outgoing) return true;
  if (from.empty()) return false;
  if (incoming && *incoming == from) return true;
  return outgoing && plain_ipv4(outgoing->host) == from;
}

}  // namespace

Result<std::string> handle_file_finish(const RouteContext& ctx, const HttpRequest& request) {
  AppState& state = ctx.state();
  FinishRequest finish;
  finish.file_name = upload_file_name(request);
  finish.file_size = upload_number(request, hdr::kFileSize, 0);
  finish.transfer_id = upload_text(request, hdr::kTransferId, "");
  if (!query_param(request.headers, hdr::kTransferId.lower)) finish.transfer_id = generated_transfer_id();

  if (is_transfer_cancelled(state.transfers, finish.transfer_id)) {
    return upload_refusal(PeerErrorCode::kTransferCancelled, "Transfer is cancelled");
  }

  finish.sender = upload_text(request, hdr::kSourceDeviceId, "unknown");
  finish.chunk_size = upload_number(request, hdr::kChunkSize, 0);
  finish.chunk_count = upload_number(request, hdr::kChunkCount, 0);
  finish.digest = ascii_lower(upload_text(request, hdr::kFileSha256, ""));
  finish.token = upload_f2f_token(request);

  const bool f2f = finish.token && check_f2f_token(state, *finish.token, finish.sender, request.remote_ip);
  if (!f2f && !is_bound_device(state, finish.sender)) {
    return upload_refusal(PeerErrorCode::kAuthNotBound, "Device is not bound");
  }

  const auto count = chunk_count_for(finish.file_size, finish.chunk_size);
  if (!is_sha256_hex(finish.digest) || !count || *count != finish.chunk_count || *count > kMaxChunkCount) {
    return upload_refusal(PeerErrorCode::kProtoBadRequest, "invalid finish headers");
  }

  auto dir = resolve_transfer_dir(ctx.app, finish.sender);
  if (!dir) return receive_folder_failure(dir.error());
  const TransferStatePaths paths = transfer_state_paths(*dir, finish.transfer_id);
  // The receive folder was made by resolve_transfer_dir.
  if (Status made = make_directories(paths.parts_dir); !made) return storage_failure_response(made.error());

  auto outcome = finish_under_lock(state.transfers.file_locks, finish, *dir, paths);
  if (!outcome) return storage_failure_response(outcome.error());

  if (outcome->record_name) {
    emit_transfer_progress(ctx.app, finish.transfer_id, *outcome->record_name, finish.file_size, finish.file_size,
                           "completed", finish.sender, outcome->record_path);
  } else if (outcome->stored) {
    if (f2f) {
      const json event{{"id", finish.transfer_id},
                       {"transferId", finish.transfer_id},
                       {"fileName", outcome->stored_name},
                       {"filePath", to_utf8_lossy(outcome->stored_path)},
                       {"fileSize", finish.file_size},
                       {"size", finish.file_size},
                       {"sourceDeviceId", finish.sender},
                       {"timestamp", now_millis()},
                       {"isF2f", true}};
      (void)ctx.app.emit("f2f-file-received", event);
    }
    emit_transfer_progress(ctx.app, finish.transfer_id, outcome->stored_name, finish.file_size, finish.file_size,
                           "completed", finish.sender, to_utf8_lossy(outcome->stored_path));
  }
  return std::move(outcome->response);
}

Result<std::string> handle_file_cancel(const RouteContext& ctx, const HttpRequest& request) {
  std::string transfer_id;
  if (const auto param = query_param(request.query, "transferId")) {
    transfer_id = *param;
  } else if (auto body = parse_request_json(request.body); body && body->is_object()) {
    if (const auto member = text_member(*body, "transferId")) transfer_id = *member;
  }
  if (!transfer_id.empty()) {
    TransferTables& tables = ctx.state().transfers;
    if (cancel_allowed(tables, transfer_id, request.remote_ip)) {
      cancel_transfer(tables, transfer_id);
      report_transfer_cancelled(ctx.app, transfer_id, true);
    } else {
      log_failure("http", "Ignoring a cancel from an address that is not the transfer's peer: ", request.remote_ip);
    }
  }
  return write_json_response(200, json{{"success", true}});
}

}  // namespace velmaren
