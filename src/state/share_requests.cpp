/*
 * Keeps the pending share requests in insertion order and prunes them lazily on every append and
 * lookup. The ids it prunes are remembered in a set that a first-in first-out queue keeps bounded.
 */
#include "state/share_requests.h"

#include <algorithm>
#include <utility>

#include "core/helpers.h"

namespace velmaren {

void ShareRequestList::append(ShareDownloadRequest request, std::int64_t now_ms) {
  drop_expired(now_ms);
  requests_.push_back(std::move(request));
}

ShareDownloadRequest* ShareRequestList::find(std::string_view request_id, std::int64_t now_ms) {
  drop_expired(now_ms);
  for (ShareDownloadRequest& request : requests_) {
    if (request.request_id == request_id) return &request;
  }
  return nullptr;
}

bool ShareRequestList::was_dropped(std::string_view request_id) const {
  return dropped_.find(std::string(request_id)) != dropped_.end();
}

void ShareRequestList::drop_expired(std::int64_t now_ms) {
  auto expired = [now_ms](const ShareDownloadRequest& request) {
    // Compared as a difference so that a deadline far in the past or future cannot overflow.
    return request.deadline < now_ms && now_ms - request.deadline > kShareRequestRetentionMs;
  };
  auto first = std::stable_partition(requests_.begin(), requests_.end(),
                                     [&](const ShareDownloadRequest& r) { return !expired(r); });
  // The ids are moved out before the erase, and stable_partition keeps the surviving requests in
  // their original order.
  for (auto it = first; it != requests_.end(); ++it) remember_dropped(std::move(it->request_id));
  requests_.erase(first, requests_.end());
}

void ShareRequestList::remember_dropped(std::string id) {
  // An id that is already remembered is not queued a second time, so the queue and the set always
  // hold the same ids.
  if (!dropped_.insert(id).second) return;
  dropped_order_.push_back(std::move(id));
  if (dropped_order_.size() > kMaxForgottenShareRequests) {
    dropped_.erase(dropped_order_.front());
    dropped_order_.pop_front();
  }
}

std::string new_download_token_id() { return "dl_" + uuid_hex32(); }
std::string new_share_request_id() { return "req_" + uuid_hex32(); }

}  // namespace velmaren
