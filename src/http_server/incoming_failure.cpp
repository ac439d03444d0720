/*
 * Builds the reply to a chunk or finish whose storing failed. On a disk-full failure it also drops
 * the transfer's progress entry and emits a failed progress event.
 */
#include "http_server/incoming_failure.h"

#include <optional>

#include "http_server/upload_protocol.h"
#include "protocol/peer_errors.h"
#include "state/transfer_tables.h"

namespace velmaren {

std::string storage_failure_reply(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                                  std::uint64_t total, const std::string& sender, std::string_view failure) {
  if (is_disk_full_failure(failure)) {
    std::optional<IncomingProgressEntry> entry;
    if (const std::shared_ptr<AppState> state = app.try_state()) {
      auto table = state->transfers.incoming_progress.lock();
      // If the state is already gone or the progress table is poisoned, the entry stays unknown,
      // so the event reports 0 bytes transferred.
      if (!table.poisoned()) entry = unregister_transfer(*table, transfer_id);
    }
    json event = outgoing_progress_json(transfer_id, file_name, entry ? entry->transferred : 0, total, "failed");
    event["error"] = std::string(peer_error_text(PeerErrorCode::kIoDiskFull));
    event["sourceDeviceId"] = sender;
    (void)app.emit("transfer-progress", event);
  }
  return storage_failure_response(failure);
}

}  // namespace velmaren
