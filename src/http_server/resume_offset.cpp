// GET /api/v1/files/offset: how much of a transfer this device holds.
#include "state/f2f_grants.h"
#include "core/json_fields.h"
#include "http_server/incoming_transfer.h"
#include "protocol/peer_errors.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "http_server/upload_protocol.h"
#include "http_server/upload_routes.h"

namespace velmaren {
namespace {

std::optional<std::uint64_t> query_number(const HttpRequest& request, std::string_view name) {
  const auto raw = query_param(request.query, name);
  if (!raw) return std::nullopt;
  return parse_wire_number(*raw);
}

}  // namespace

Result<json> handle_file_offset(const RouteContext& ctx, const HttpRequest& request) {
  AppState& state = ctx.state();
  const std::string transfer_id = query_param(request.query, "transferId").value_or("");
  const std::string device_id = query_param(request.query, "deviceId").value_or("unknown");
  std::uint64_t file_size = query_number(request, "fileSize").value_or(0);
  std::uint64_t chunk_size = query_number(request, "chunkSize").value_or(kDefaultChunkSize);
  // A geometry beyond the chunk limit is no real transfer: such a chunk size or count counts
  // as not given, like a malformed number, so that the answer names a geometry a chunk post
  // can use. A chunk size of 0 has no count; nothing can be stored under it, so 0 chunks are held.
  const auto needed = chunk_count_for(file_size, chunk_size);
  if (needed && *needed > kMaxChunkCount) chunk_size = kDefaultChunkSize;
  std::uint64_t chunk_count = chunk_count_for(file_size, chunk_size).value_or(0);
  if (const auto given = query_number(request, "chunkCount"); given && *given <= kMaxChunkCount) chunk_count = *given;

  if (!is_bound_device(state, device_id)) {
    const auto token = upload_f2f_token(request);
    if (!token || !check_f2f_token(state, *token, device_id, request.remote_ip)) {
      return error_body(PeerErrorCode::kAuthNotBound, "Device is not bound");
    }
  }

  auto dir = resolve_transfer_dir(ctx.app, device_id);
  if (!dir) return Err(dir.error());
  const TransferStatePaths paths = transfer_state_paths(*dir, transfer_id, receive_name_limit(state, *dir));

  if (const auto done = read_state_file(paths.done_file)) {
    const auto size = unsigned_member(*done, "size");
    const bool completed = size ? *size == file_size : file_size == 0;
    if (completed) return offset_reply(file_size, chunk_size, chunk_count, {}, true);
  }
  if (const auto meta = read_state_file(paths.meta_file); meta && meta->is_object()) {
    file_size = unsigned_member(*meta, "fileSize").value_or(file_size);
    chunk_size = unsigned_member(*meta, "chunkSize").value_or(chunk_size);
    chunk_count = unsigned_member(*meta, "chunkCount").value_or(chunk_count);
  }
  const std::vector<std::uint64_t> received = list_received_chunks(paths.chunks_dir);
  return offset_reply(received_byte_count(received, file_size, chunk_size, chunk_count), chunk_size, chunk_count,
                      received, false);
}

}  // namespace velmaren
