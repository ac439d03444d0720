// An incoming transfer that cannot go on because this device's disk is full.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace velmaren {

// The answer to a chunk or finish whose storing failed with `failure`, as
// storage_failure_response gives it. On a full disk (or an exhausted quota) the sender stops, so
// the transfer ends here too: its progress entry goes and the pages hear "failed" with the error
// "IO_DISK_FULL" and the sender's id, instead of a transfer that waits for chunks for good.
std::string storage_failure_reply(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                                  std::uint64_t total, const std::string& sender, std::string_view failure);

}  // namespace velmaren
