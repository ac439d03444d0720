// Process-wide state of transfers in both directions.
//
// Five locks are involved: CancelledTransfers, IncomingProgressTable, UploadSocketRegistry,
// OutgoingTransferRegistry (one each, process-wide) and AppState::bound_devices. No operation
// here holds two of them at once. Every function may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "core/helpers.h"
#include "core/poison_lock.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "db/connection.h"

namespace velmaren {

// ---- Cancellation -------------------------------------------------------------------------

// Ids of cancelled transfers. An incoming id stays until the program ends; the upload removes
// an outgoing id once its transfer has ended.
class CancelledTransfers {
 public:
  // False when the lock is poisoned (nothing added).
  bool add(const std::string& transfer_id);
  // False when the lock is poisoned (nothing removed).
  bool remove(const std::string& transfer_id);
  // False when absent or the lock is poisoned.
  bool contains(const std::string& transfer_id);

  PoisonMutex<std::set<std::string, std::less<>>>& locked() { return ids_; }

 private:
  PoisonMutex<std::set<std::string, std::less<>>> ids_;
};
CancelledTransfers& cancelled_transfers();

// ---- Outgoing upload connections and peers (filled by the peer client) --------------------

// The registration of one upload connection.
struct UploadSocketGuard {
  std::string transfer_id;
  std::uint64_t connection_id = 0;
};

// Per transfer id, a close-on-exec duplicate of every socket that an upload request of that
// transfer has open, so that a cancellation can break them from another thread.
class UploadSocketRegistry {
 public:
  // Duplicates `fd` and stores it under the transfer with the next connection id (first 1).
  // Fails with the poisoned-lock text or the duplication's error text.
  Result<UploadSocketGuard> add(const std::string& transfer_id, int fd);
  // Removes one connection and closes its duplicate; the transfer's entry goes when empty.
  void release(const UploadSocketGuard& guard);
  // Removes the transfer's whole entry: each socket is shut down both ways, then closed.
  // False when the lock is poisoned (nothing done).
  bool shut_down_transfer(const std::string& transfer_id);
  // Registered connections of a transfer (0 when none or poisoned).
  std::size_t count(const std::string& transfer_id);

 private:
  PoisonMutex<std::map<std::string, std::map<std::uint64_t, UniqueFd>, std::less<>>> sockets_;
  std::atomic<std::uint64_t> next_id_{1};
};
UploadSocketRegistry& upload_socket_registry();

struct OutgoingPeer {
  std::string host;
  std::uint16_t port = 0;
};

// Per outgoing transfer id, the peer it goes to.
class OutgoingTransferRegistry {
 public:
  // Replaces an entry of the same id; skipped when the lock is poisoned.
  void insert(const std::string& transfer_id, OutgoingPeer peer);
  // Removes and gives back the entry (nothing when absent or poisoned).
  std::optional<OutgoingPeer> remove(const std::string& transfer_id);
  // A copy of the entry, without removing it (nothing when absent or poisoned).
  std::optional<OutgoingPeer> find(const std::string& transfer_id);

 private:
  PoisonMutex<std::map<std::string, OutgoingPeer, std::less<>>> peers_;
};
OutgoingTransferRegistry& outgoing_transfer_registry();
// The same registry under its other name.
inline OutgoingTransferRegistry& outgoing_transfer_peers() { return outgoing_transfer_registry(); }

// Tells a peer that an outgoing transfer was cancelled (one POST /api/v1/files/cancel). The
// peer client installs it at start-up; cancel_transfer runs it on a detached thread of its own.
using CancelNotifier = std::function<void(std::string transfer_id, std::string host, std::uint16_t port)>;
void set_cancel_notifier(CancelNotifier notifier);

// Adds the id to CancelledTransfers, shuts down and closes the transfer's upload sockets, and
// for an outgoing transfer starts the notice to the peer (not waited for). Three steps, each
// under its own lock, released before the next. Never fails.
void cancel_transfer(const std::string& transfer_id);
// True when the id is in CancelledTransfers; false when absent or the lock is poisoned.
bool is_transfer_cancelled(const std::string& transfer_id);

// ---- Progress ----------------------------------------------------------------------------

using MonotonicTime = std::chrono::steady_clock::time_point;

struct IncomingProgressEntry {
  std::string file_name;
  std::string source_device_id;  // "unknown" when the request had none
  MonotonicTime started;
  MonotonicTime last_emitted;
  std::uint64_t transferred = 0;  // saturating
  std::uint64_t total = 0;
};

using IncomingProgressMap = std::map<std::string, IncomingProgressEntry, std::less<>>;
using IncomingProgressTable = PoisonMutex<IncomingProgressMap>;
IncomingProgressTable& incoming_progress_table();

// Minimum time between two "transferring" events of one incoming transfer.
inline constexpr std::chrono::milliseconds kProgressEventInterval{100};

// Counts `bytes` into the transfer's entry (made on first use) and, at most once per 100 ms,
// emits "transfer-progress" "transferring" while holding the table's lock. An empty id does
// nothing; a poisoned lock does nothing. `now` is injectable for tests.
void track_incoming_progress(const AppHandle& app, const std::string& transfer_id,
                             const std::string& file_name, std::uint64_t total,
                             const std::string& source_device_id, std::uint64_t bytes);
void track_incoming_progress(const AppHandle& app, const std::string& transfer_id,
                             const std::string& file_name, std::uint64_t total,
                             const std::string& source_device_id, std::uint64_t bytes,
                             MonotonicTime now);

// Removes and gives back the entry; the caller holds the table's lock (pass *guard).
std::optional<IncomingProgressEntry> unregister_transfer(IncomingProgressMap& locked_table,
                                                         const std::string& transfer_id);

// Bytes per second since `started` with the rule of the progress events: transferred divided by
// the elapsed seconds, to the nearest integer, 0 when at most 0.001 s have passed.
std::uint64_t progress_speed(std::uint64_t transferred, MonotonicTime started, MonotonicTime now);

// A TransferProgress payload {fileName,id,progress,speed:0,status,total,transferred}: progress
// 100 for total 0, else transferred*100 (saturating)/total, at most 100.
json outgoing_progress_json(const std::string& transfer_id, const std::string& file_name,
                            std::uint64_t transferred, std::uint64_t total, std::string_view status);

// ---- Devices ------------------------------------------------------------------------------

// True when the device id is in bound_devices (exact text). Empty set: false for every id.
// A poisoned lock is read like a sound one.
bool is_bound_device(AppState& state, std::string_view device_id);

}  // namespace velmaren
