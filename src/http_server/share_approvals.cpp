/*
 * Applies the user's approve or decline answer to a pending share download request while holding
 * the share_requests lock.
 */
#include "http_server/share_approvals.h"

#include "state/app_state.h"
#include "core/helpers.h"
#include "db/shares.h"
#include "http_server/share_routes.h"

namespace velmaren {

Status resolve_share_approval(AppState& state, std::string_view request_id, bool approved, std::uint64_t now_ms) {
  auto list = state.share_requests.lock_checked();
  if (!list) return Err(list.error());
  ShareDownloadRequest* request = (*list)->find(request_id, static_cast<std::int64_t>(now_ms));
  // A request not found for this id at now_ms is not an error: nothing changes.
  if (request == nullptr) return Status::success();
  if (!approved) {
    request->status = "rejected";
    return Status::success();
  }
  request->status = "approved";
  const std::string token = new_download_token_id();
  // The token is stored in the request before the save, so a failed save leaves the request
  // approved with that token.
  request->download_token = token;
  // The database lock inside the list's lock: the one order every caller keeps.
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  return db::save_download_token(**db, new_download_token_record(token, request->share_id, now_ms));
}

Status resolve_share_approval(AppState& state, std::string_view request_id, bool approved) {
  // Uses the current time as the start of the token's validity.
  return resolve_share_approval(state, request_id, approved, now_millis());
}

}  // namespace velmaren
