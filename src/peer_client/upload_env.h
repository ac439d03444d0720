// What the outgoing upload takes from outside: how it sleeps (retry back-off, pause polling,
// the finish's follow-up queries), its clock, and the finish's time limits. The program uses
// the defaults; tests install their own so that back-off and time-outs cost no real time.
//
// Threading: installed_upload_env() and install_upload_env() may run on any thread; a transfer
// takes one copy when it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "state/transfer_tables.h"

namespace velmaren {

using UploadClock = std::chrono::steady_clock;

struct UploadEnv {
  // Waits `duration`, returning early once the transfer is cancelled (an empty id: never).
  std::function<void(std::chrono::milliseconds duration, const std::string& transfer_id)> sleep;
  std::function<UploadClock::time_point()> now;
  // Time limit of the finish request.
  std::uint16_t finish_timeout_ms = 15'000;
  // After a finish whose reply timed out: the resume query is asked every `finish_poll_interval`
  // for up to `finish_poll_base` plus `finish_poll_per_gib` per started GiB of the file.
  std::chrono::milliseconds finish_poll_interval{2'000};
  std::chrono::milliseconds finish_poll_base{60'000};
  std::chrono::milliseconds finish_poll_per_gib{1'000};
};

// The real sleep: slices of at most 10 ms, each followed by a test of the cancelled set.
void sleep_unless_cancelled(TransferTables& tables, std::chrono::milliseconds duration,
                            const std::string& transfer_id);

// A copy of the installed environment (the defaults unless a test installed its own); an empty
// `sleep` stands for sleep_unless_cancelled.
UploadEnv installed_upload_env();
// Replaces the installed environment; gives the old one. An empty `now` gets the default.
UploadEnv install_upload_env(UploadEnv env);
// The installed environment for a transfer of `tables`: an empty `sleep` becomes
// sleep_unless_cancelled on those tables.
UploadEnv upload_env_for(TransferTables& tables);

}  // namespace velmaren
