// The uploader and progress thread bodies of an outgoing transfer, and the byte counter they
// share.
//
// Threading: an uploader owns its chunk and its connection; uploaders and the progress thread
// share only the TransferCounter (atomics) and the done signal.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "core/helpers.h"
#include "core/result.h"
#include "peer_client/chunk_buffer.h"
#include "peer_client/upload_env.h"
#include "peer_client/upload_finish.h"
#include "peer_client/upload_http.h"

namespace velmaren {

inline constexpr std::size_t kUploadConcurrency = 4;
inline constexpr int kChunkAttempts = 7;
inline constexpr std::chrono::milliseconds kRetryPauseStep{500};
inline constexpr std::uint16_t kChunkTimeoutMs = 15'000;
inline constexpr std::chrono::milliseconds kProgressPeriod{100};
inline constexpr std::string_view kChunkUploadFailed = "chunk upload failed";

// Bytes of a transfer that the peer holds or that are on their way. Settled bytes are those of
// chunks the peer held at the start or accepted; each running uploader counts its current
// attempt in its own slot, so a failed attempt's bytes can be taken back exactly.
class TransferCounter {
 public:
  explicit TransferCounter(std::uint64_t settled = 0) : settled_(settled) {}
  std::uint64_t total() const;
  std::atomic<std::uint64_t>& slot(std::size_t index) { return slots_[index % kUploadConcurrency]; }
  // A slot counts body bytes, which a sealed chunk has 16 more of than it has file bytes: the
  // slot is read as at most the chunk's plain length.
  void begin(std::size_t slot_index, std::uint64_t plain_size);
  // Moves an attempt into the settled bytes (accepted, as its plain length) or drops it.
  void settle(std::size_t slot_index);
  void take_back(std::size_t slot_index);

 private:
  std::atomic<std::uint64_t> settled_;
  std::array<std::atomic<std::uint64_t>, kUploadConcurrency> slots_{};
  std::array<std::atomic<std::uint64_t>, kUploadConcurrency> limits_{};
};

// Set by the driver once the transfer's uploads are over; wakes the progress thread at once.
class DoneSignal {
 public:
  void set();
  bool is_set() const { return done_.load(); }
  // Waits up to `period`; answers whether the signal is set.
  bool wait_for(std::chrono::milliseconds period);

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One chunk post's input; the uploader owns all of it.
struct ChunkUpload {
  TransferTables* tables = nullptr;  // the application's; outlives the transfer
  std::string host;
  std::uint16_t port = 0;
  std::string file_name;
  std::string transfer_id;
  std::string device_id;
  std::optional<std::string> f2f_token;
  std::shared_ptr<const E2eUploadContext> e2e;
  std::shared_ptr<TransferCounter> counter;
  std::size_t counter_slot = 0;
  std::uint64_t file_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  FileChunk chunk;
};

// Digests (when the reader left it) and seals (with a context) the chunk in place, then posts
// it with up to seven attempts, pausing n x 500 ms before retry n. Success, "TRANSFER_CANCELLED"
// (cancelled before an attempt, or refused with that code), "IO_DISK_FULL" (refused with that
// code, at once, without a retry), the sealing error, or the last
// attempt's error: the peer's "code", else "message", else "chunk upload failed", or the
// client's transport text.
Status upload_chunk(ChunkUpload input, const UploadEnv& env);

// Emits "transfer-progress" "transferring" with the speed every 100 ms until `done` is set.
void report_transfer_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                              UploadClock::time_point started, DoneSignal& done, const TransferCounter& counter,
                              std::uint64_t file_size, const UploadEnv& env);

// The first object of the list whose "ip" is a text equal to `ip`, or null.
const json* find_device_by_ip(const json& devices, std::string_view ip);

// Helpers for judging the peer's replies to the file routes.
json reply_json(const UploadHttpReply& reply);  // null when the body is not JSON
// Status 200 and not an object whose "success" is false.
bool reply_accepted(const UploadHttpReply& reply, const json& body);
// The body's "code", else "message", else `fallback` (also for a member that is not a text).
std::string peer_refusal_text(const json& body, std::string_view fallback);

}  // namespace velmaren
