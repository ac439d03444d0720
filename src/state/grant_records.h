// Two records of the peer server that live in AppState: pending download approvals of share
// links and face-to-face grants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmaren {

// One pending download approval; kept in memory only, in AppState::share_requests.
struct ShareDownloadRequest {
  std::string request_id;   // "req_" + 32 hex digits
  std::string share_id;     // the full share id, not the code the browser typed
  std::string file_name;    // empty when the file record has none
  std::string requester_ip;
  std::string user_agent;   // empty when absent
  std::string status;       // "pending", then "approved" or "rejected"
  std::optional<std::string> download_token;
  std::uint64_t file_size = 0;
  std::int64_t deadline = 0;  // creation + 300,000 ms
};

inline constexpr std::int64_t kShareApprovalLifetimeMs = 300'000;

// A face-to-face grant, keyed by its token in AppState::f2f_grants.
struct F2fGrant {
  std::string token;      // "f2f-token-" + UUID + "-" + issue time in ms
  std::string device_id;  // the asking device's id, or "unknown"
  std::string ip;
  std::int64_t expires_at = 0;  // issue + 600,000 ms
};

inline constexpr std::int64_t kF2fGrantLifetimeMs = 600'000;

}  // namespace velmaren
