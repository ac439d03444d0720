/*
 * Keeps one process-wide upload environment behind a mutex. install_upload_env swaps in a new
 * environment and returns the old one, and installed_upload_env returns copies. upload_env_for
 * fills an empty sleep with sleep_unless_cancelled bound to the given tables, and with_defaults
 * gives an empty now the steady clock.
 */
#include "peer_client/upload_env.h"

#include <algorithm>
#include <mutex>
#include <thread>


namespace velmaren {

namespace {

constexpr std::chrono::milliseconds kSleepSlice{10};

UploadEnv with_defaults(UploadEnv env) {
  if (!env.now) env.now = [] { return UploadClock::now(); };
  return env;
}

std::mutex& env_mutex() {
  static std::mutex mutex;
  return mutex;
}

UploadEnv& env_slot() {
  static UploadEnv env = with_defaults({});
  return env;
}

}  // namespace

void sleep_unless_cancelled(TransferTables& tables, std::chrono::milliseconds duration,
                            const std::string& transfer_id) {
  const auto until = UploadClock::now() + duration;
  for (;;) {
    if (!transfer_id.empty() && is_transfer_cancelled(tables, transfer_id)) return;
    const auto now = UploadClock::now();
    if (now >= until) return;
    // Sleeps at most 10 ms per turn so a cancellation is seen within one slice; with 25 ms left it
    // sleeps 10, 10, then 5.
    std::this_thread::sleep_for(std::min<UploadClock::duration>(until - now, kSleepSlice));
  }
}

UploadEnv installed_upload_env() {
  std::lock_guard lock(env_mutex());
  return env_slot();
}

UploadEnv install_upload_env(UploadEnv env) {
  std::lock_guard lock(env_mutex());
  UploadEnv previous = std::move(env_slot());
  env_slot() = with_defaults(std::move(env));
  return previous;
}

UploadEnv upload_env_for(TransferTables& tables) {
  UploadEnv env = installed_upload_env();
  if (!env.sleep) {
    // Captures the tables by reference, so they must outlive every copy of this environment.
    env.sleep = [&tables](std::chrono::milliseconds duration, const std::string& transfer_id) {
      sleep_unless_cancelled(tables, duration, transfer_id);
    };
  }
  return env;
}

}  // namespace velmaren
