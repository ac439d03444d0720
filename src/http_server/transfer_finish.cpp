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
#include "http_server/incoming_failure.h"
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

void reached(const FinishProbe& probe, FinishStep step) {
  if (probe) probe(step);
}

// The file a finish stores: the transfer's file with its chunks, or for an empty file a new
// empty one. Open for reading; nothing when the chunks are gone (see below).
Result<UniqueFd> open_finished_file(const FinishRequest& finish, const TransferStatePaths& paths, fs::path& path) {
  if (finish.file_size == 0) {
    path = paths.merge_file;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return Err(error_to_string(errno));
    return fd;
  }
  path = paths.data_file;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() && errno != ENOENT) return Err(error_to_string(errno));
  return fd;
}

// Gives the checked file its name in the sender's folder: a second name (a hard link), so that
// until the done record is written the chunks stay where they are and a failed or interrupted
// finish leaves what the next finish needs; a finish that was stopped after the link takes the
// same name again. On a file system without hard links the file is moved instead (`moved`).
Result<LinkedName> store_under_free_name(const fs::path& from, const fs::path& dir, const FinishRequest& finish,
                                         std::size_t name_limit, FreeNameHints& hints, bool& moved) {
  auto linked = link_to_free_name(from, dir, finish.file_name, name_limit, &hints);
  moved = false;
  if (linked) return linked;
  if (linked.error() != error_to_string(EPERM) && linked.error() != error_to_string(EOPNOTSUPP) &&
      linked.error() != error_to_string(EMLINK) && linked.error() != error_to_string(EXDEV)) {
    return Err(linked.error());
  }
  auto target = move_to_free_name(from, dir, finish.file_name, name_limit);
  if (!target) return Err(target.error());
  moved = true;
  return LinkedName{std::move(*target), false};
}

// The part of a finish that reads or changes the transfer's files, under its lock, so that
// concurrent finishes make one file and a chunk post never sees half a finish.
Result<FinishOutcome> finish_under_lock(TransferTables& tables, const FinishRequest& finish, const fs::path& dir,
                                        const TransferStatePaths& paths, const FinishProbe& probe) {
  const auto state = tables.file_locks.acquire(paths.chunks_dir);
  std::lock_guard lock(state->mutex);
  FinishOutcome outcome;
  if (is_transfer_cancelled(tables, finish.transfer_id)) {
    outcome.response = upload_refusal(PeerErrorCode::kTransferCancelled, "Transfer is cancelled");
    return outcome;
  }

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

  const TransferGeometry geometry{finish.file_size, finish.chunk_size, finish.chunk_count};
  auto prefix = arrival_digests().take(paths.chunks_dir, *state, geometry);
  fs::path source;
  auto file = open_finished_file(finish, paths, source);
  if (!file) return Err(file.error());
  if (!file->valid()) {
    // Records without the file they describe (left by an older layout of this folder, or by a
    // file system without hard links whose finish was stopped after the move): nothing of them
    // can be joined, so the transfer starts over and every chunk is missing again.
    (void)remove_tree(paths.chunks_dir);
    ++state->generation;
    outcome.response = write_json_response(416, missing_chunks_reply(missing_chunk_indices({}, finish.chunk_count)));
    return outcome;
  }
  reached(probe, FinishStep::kChecking);
  auto digest = received_file_digest(file->get(), finish.file_size, std::move(prefix));
  if (!digest && digest.error() != kReceivedFileShort) return Err(digest.error());
  if (!digest || *digest != finish.digest) {
    // The chunks stay, but those whose bytes no longer match their own digest (a disk that lost
    // them) count as missing again, so that the sender's next attempt can succeed.
    if (finish.file_size > 0 && drop_damaged_chunks(paths.chunks_dir, file->get(), geometry) > 0) ++state->generation;
    outcome.response = upload_refusal(PeerErrorCode::kTransferChecksumMismatch);
    return outcome;
  }
  // Most of it went to the disk as the chunks arrived: this writes what is left.
  reached(probe, FinishStep::kFlushing);
  if (::fdatasync(file->get()) != 0) return Err(error_to_string(errno));

  reached(probe, FinishStep::kNaming);
  bool moved = false;
  auto target = store_under_free_name(source, dir, finish, paths.name_limit, tables.free_names, moved);
  if (!target) return Err(target.error());
  // A failure from here on takes the name back; the chunks (or the moved file) are as before.
  const auto take_back = [&](std::string text) -> Result<FinishOutcome> {
    tables.free_names.forget(dir.string());
    if (moved) {
      (void)::rename(target->path.c_str(), source.c_str());
    } else {
      (void)::unlink(target->path.c_str());
    }
    return Err(std::move(text));
  };
  // The name must survive a power loss before any record points at it.
  reached(probe, FinishStep::kNamed);
  if (Status synced = sync_directory(dir); !synced) return take_back(synced.error());

  const std::string last = target->path.filename().string();
  outcome.stored = true;
  outcome.stored_name = is_valid_utf8(last) ? last : finish.file_name;
  outcome.stored_path = target->path.string();
  TransferDoneRecord record{finish.transfer_id, outcome.stored_name, outcome.stored_path,
                            finish.file_size,   finish.digest,       now_millis()};
  // Without its record a repeated finish or resume query would not know the file: the finish
  // fails instead and the next one stores it under the same name.
  if (Status written = write_done_record(paths.done_file, record, &tables.state_pools); !written) {
    return take_back(written.error());
  }
  reached(probe, FinishStep::kRecorded);

  if (finish.file_size == 0) {
    (void)::unlink(paths.merge_file.c_str());
  } else {
    (void)retire_chunk_folder(paths.chunks_dir, &tables.state_pools);
  }
  ++state->generation;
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
  const TransferStatePaths paths = transfer_state_paths(*dir, finish.transfer_id, receive_name_limit(state, *dir));
  // The receive folder was made by resolve_transfer_dir.
  if (Status made = make_directories(paths.parts_dir); !made) return storage_failure_response(made.error());

  auto outcome = finish_under_lock(state.transfers, finish, *dir, paths, state.transfers.finish_probe);
  if (!outcome) {
    return storage_failure_reply(ctx.app, finish.transfer_id, finish.file_name, finish.file_size, finish.sender,
                                 outcome.error());
  }

  // The next transfer's state files are made now, after the reply, rather than during its requests.
  if (outcome->stored) {
    ctx.defer([parts_dir = paths.parts_dir, held = ctx.app.try_state()] {
      top_up_state_pool(parts_dir, held ? &held->transfers.state_pools : nullptr);
    });
  }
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
