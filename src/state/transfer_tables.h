// The state of transfers in both directions, owned by AppState (AppState::transfers).
//
// Each table has its own lock: the cancelled and paused sets, IncomingProgressTable,
// UploadSocketRegistry, OutgoingTransferRegistry, the peers of incoming transfers, the file
// locks, plus AppState::bound_devices. No operation here holds two of them at once. Every
// function may run on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/helpers.h"
#include "core/poison_lock.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "state/free_name_hints.h"
#include "state/state_file_pools.h"

namespace velmaren {

class AppHandle;
struct AppState;

// ---- Id sets -----------------------------------------------------------------------------

// A set of transfer ids behind one lock: the cancelled transfers and the paused ones. It holds
// at most kMaxIds ids of at most kMaxIdBytes bytes together; past that the oldest go first, so
// that ids sent from the network (a cancel needs no login) cannot grow it without end. An id
// longer than kMaxIdLength is never kept: no request header can carry it, so no chunk or finish
// could ever be refused by it.
class TransferIdSet {
 public:
  static constexpr std::size_t kMaxIds = 16384;
  static constexpr std::size_t kMaxIdBytes = 8u << 20;
  static constexpr std::size_t kMaxIdLength = 65536;

  // False when the lock is poisoned (nothing added).
  bool add(const std::string& transfer_id);
  // False when the lock is poisoned (nothing removed).
  bool remove(const std::string& transfer_id);
  // False when absent or the lock is poisoned.
  bool contains(const std::string& transfer_id);
  // Ids held (0 when poisoned).
  std::size_t size();

 private:
  using Ids = std::set<std::string, std::less<>>;
  struct Held {
    Ids ids;
    std::deque<Ids::iterator> order;  // oldest first; iterators of a set stay valid
    std::size_t bytes = 0;
  };
  PoisonMutex<Held> held_;
};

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

// Tells a peer that an outgoing transfer was cancelled (one POST /api/v1/files/cancel). The
// peer client installs it at start-up; cancel_transfer runs it on a detached thread of its own.
using CancelNotifier = std::function<void(std::string transfer_id, std::string host, std::uint16_t port)>;

// ---- Incoming transfers (filled by the server) --------------------------------------------

// The address that posts each incoming transfer's chunks, for every transfer whose sender was
// admitted (bound or face-to-face), so that only that peer can cancel it. At most kMaxTransfers
// are kept, the oldest recorded first out: a bound peer's made-up ids cannot grow it without end,
// and a transfer that old has long ended (its cancel is then allowed from any address, as for
// an id never seen).
class IncomingTransferPeers {
 public:
  static constexpr std::size_t kMaxTransfers = 16384;

  // Stores the address as plain_ipv4 gives it; a transfer recorded again keeps its place.
  void record(const std::string& transfer_id, std::string_view address);
  std::optional<std::string> find(const std::string& transfer_id);
  std::size_t size();

 private:
  using Peers = std::map<std::string, std::string, std::less<>>;
  struct Held {
    Peers peers;
    std::deque<Peers::iterator> order;  // oldest first
  };
  PoisonMutex<Held> held_;
};

// An address without a leading "::ffff:".
std::string plain_ipv4(std::string_view address);

// One entry per chunk folder while some request of the transfer holds it. `generation` grows
// whenever the chunk folder is discarded, so a request that wrote a chunk outside the lock can
// tell that the folder it wrote into is gone.
struct TransferFileState {
  std::mutex mutex;
  // Changed under `mutex`; read without it where a stale value only costs work.
  std::atomic<std::uint64_t> generation{0};
};

class TransferFileLocks {
 public:
  // The entry of the chunk folder, shared by every request that holds it.
  std::shared_ptr<TransferFileState> acquire(const std::filesystem::path& chunks_dir);
  // Entries alive (for tests).
  std::size_t live_count();

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<TransferFileState>, std::less<>> entries_;
};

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

// Minimum time between two "transferring" events of one incoming transfer.
inline constexpr std::chrono::milliseconds kProgressEventInterval{100};

// The steps of storing a finished incoming transfer, in order: its digest checked, its file
// flushed, given its name, that name made durable, its done record written.
enum class FinishStep { kChecking, kFlushing, kNaming, kNamed, kRecorded };
// Told each step as a finish reaches it; for tests that stop the program there. Set before the
// server starts.
using FinishProbe = std::function<void(FinishStep)>;

// ---- The tables together -------------------------------------------------------------------

struct TransferTables {
  // An incoming id stays until the program ends; the upload removes an outgoing id once its
  // transfer has ended.
  TransferIdSet cancelled_transfers;
  // Paused outgoing transfers: the page channels add and remove ids; the upload driver holds
  // back its next chunks while its id is in the set.
  TransferIdSet paused_transfers;
  OutgoingTransferRegistry outgoing_transfers;
  UploadSocketRegistry upload_sockets;
  IncomingProgressTable incoming_progress;
  IncomingTransferPeers incoming_peers;
  TransferFileLocks file_locks;
  // Where a finish's search for a free name in a receive folder may start.
  FreeNameHints free_names;
  // Which slots of each receive folder's pool of recycled state files hold a file.
  StateFilePools state_pools;
  PoisonMutex<CancelNotifier> cancel_notifier;
  FinishProbe finish_probe;
};

void set_cancel_notifier(TransferTables& tables, CancelNotifier notifier);

// Adds the id to the cancelled transfers, shuts down and closes the transfer's upload sockets,
// and for an outgoing transfer starts the notice to the peer (not waited for). Three steps, each
// under its own lock, released before the next. Never fails.
void cancel_transfer(TransferTables& tables, const std::string& transfer_id);
// True when the id is in the cancelled transfers; false when absent or the lock is poisoned.
bool is_transfer_cancelled(TransferTables& tables, const std::string& transfer_id);

// Each ignores a poisoned lock: nothing is changed, and a test answers "not paused".
void pause_transfer(TransferTables& tables, const std::string& transfer_id);
void resume_transfer(TransferTables& tables, const std::string& transfer_id);
bool is_transfer_paused(TransferTables& tables, const std::string& transfer_id);

// ---- Progress events ---------------------------------------------------------------------

// Counts `bytes` into the transfer's entry (made on first use) and, at most once per 100 ms,
// emits "transfer-progress" "transferring" while holding the table's lock. An empty id does
// nothing; a poisoned lock or a state not yet managed does nothing. `now` is injectable for tests.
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
