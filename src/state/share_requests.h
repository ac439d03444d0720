// The pending download approvals of share links (AppState::share_requests) and the user's
// decision on one of them.
//
// The list stays bounded: a request more than ten minutes past its deadline is dropped, and its
// id is kept in a bounded set so that a late poll for it still reads as timed out rather than
// unknown.
//
// Lock order: share_requests before db, never the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "state/grant_records.h"

namespace velmaren {

struct AppState;

// How long a request is kept after its deadline passed; polls in that time still find it.
inline constexpr std::int64_t kShareRequestRetentionMs = 600'000;
// How many ids of dropped requests are remembered (oldest forgotten first).
inline constexpr std::size_t kMaxForgottenShareRequests = 4'096;

class ShareRequestList {
 public:
  // Drops expired requests, then appends.
  void append(ShareDownloadRequest request, std::int64_t now_ms);
  // Drops expired requests, then the first request with this id byte for byte, or null.
  ShareDownloadRequest* find(std::string_view request_id, std::int64_t now_ms);
  // True when a request with this id was dropped after its deadline (and is still remembered).
  bool was_dropped(std::string_view request_id) const;
  // Drops every request whose deadline lies more than the retention time before `now_ms`.
  void drop_expired(std::int64_t now_ms);

  std::vector<ShareDownloadRequest>& requests() { return requests_; }
  const std::vector<ShareDownloadRequest>& requests() const { return requests_; }
  bool empty() const { return requests_.empty(); }
  std::size_t size() const { return requests_.size(); }

 private:
  void remember_dropped(std::string id);

  std::vector<ShareDownloadRequest> requests_;
  std::deque<std::string> dropped_order_;
  std::unordered_set<std::string> dropped_;
};

// "dl_" / "req_" followed by the 32 hex digits of a fresh random UUID (OpenSSL RAND_bytes).
std::string new_download_token_id();
std::string new_share_request_id();


}  // namespace velmaren
