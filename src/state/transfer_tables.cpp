/*
 * Implements the locked transfer tables: bounded sets of cancelled and paused ids, per-transfer
 * duplicates of upload sockets, outgoing peers, the addresses of incoming senders, shared
 * per-chunk-folder states and incoming progress. Each table method takes only its own lock, does
 * its work and returns, and most of them do nothing when that lock is poisoned. cancel_transfer
 * chains three tables, releasing each lock before taking the next, then hands the peer notice to a
 * detached thread. Incoming byte counts are accumulated per transfer and turned into throttled
 * "transfer-progress" events, while outgoing progress is only formatted as JSON for the caller to
 * send.
 */
#include "state/transfer_tables.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "core/text.h"
#include "state/app_state.h"

namespace velmaren {

namespace {

// A sum capped at the uint64 maximum instead of wrapping; a > max - b is exactly the case where a
// + b would overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

// A product capped at the maximum; zero is handled first because the result is then 0 and because
// max / b would divide by zero.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max / b ? max : a * b;
}

}  // namespace

// ---- Id sets -----------------------------------------------------------------------------

bool TransferIdSet::add(const std::string& transfer_id) {
  auto held = held_.lock();
  if (held.poisoned()) return false;
  // An over-long id reports success without being stored, so contains stays false for it.
  if (transfer_id.size() > kMaxIdLength) return true;
  const auto [at, added] = held->ids.insert(transfer_id);
  // A duplicate keeps its first place in the eviction order and its bytes are not counted twice.
  if (!added) return true;
  held->order.push_back(at);
  held->bytes += transfer_id.size();
  // Evicts oldest first until both limits hold. For example, with 16384 ids held, one more new id
  // pushes out the first one added. The front's string size is read before the set erase
  // invalidates its iterator.
  while (held->order.size() > kMaxIds || held->bytes > kMaxIdBytes) {
    held->bytes -= held->order.front()->size();
    held->ids.erase(held->order.front());
    held->order.pop_front();
  }
  return true;
}

bool TransferIdSet::remove(const std::string& transfer_id) {
  auto held = held_.lock();
  if (held.poisoned()) return false;
  const auto found = held->ids.find(transfer_id);
  // An absent id counts as success, so resuming a transfer that was never paused is harmless.
  if (found == held->ids.end()) return true;
  // Ids are removed rarely (an outgoing transfer that ended, a resumed one): a walk is fine.
  held->order.erase(std::find(held->order.begin(), held->order.end(), found));
  held->bytes -= found->size();
  held->ids.erase(found);
  return true;
}

bool TransferIdSet::contains(const std::string& transfer_id) {
  auto held = held_.lock();
  if (held.poisoned()) return false;
  return held->ids.count(transfer_id) != 0;
}

std::size_t TransferIdSet::size() {
  auto held = held_.lock();
  return held.poisoned() ? 0 : held->ids.size();
}

Result<UploadSocketGuard> UploadSocketRegistry::add(const std::string& transfer_id, int fd) {
  auto sockets = sockets_.lock();
  // The lock is taken before the duplication, so a descriptor is created only when it can be
  // stored.
  if (sockets.poisoned()) return Err(poisoned_lock_error());
  // The registry owns its own descriptor, so the caller may close `fd` at any time.
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return Err(error_to_string(errno));
  // fetch_add makes connection ids unique across all transfers, so the emplace below never meets
  // an existing key.
  const std::uint64_t id = next_id_.fetch_add(1);
  (*sockets)[transfer_id].emplace(id, UniqueFd(duplicate));
  return UploadSocketGuard{transfer_id, id};
}

void UploadSocketRegistry::release(const UploadSocketGuard& guard) {
  auto sockets = sockets_.lock();
  if (sockets.poisoned()) return;
  // For a transfer already taken by shut_down_transfer, or a guard released twice, nothing is
  // found and nothing happens.
  auto entry = sockets->find(guard.transfer_id);
  if (entry == sockets->end()) return;
  entry->second.erase(guard.connection_id);
  if (entry->second.empty()) sockets->erase(entry);
}

bool UploadSocketRegistry::shut_down_transfer(const std::string& transfer_id) {
  std::map<std::uint64_t, UniqueFd> taken;
  {
    auto sockets = sockets_.lock();
    if (sockets.poisoned()) return false;
    auto entry = sockets->find(transfer_id);
    // An unknown transfer counts as done.
    if (entry == sockets->end()) return true;
    // The descriptors move out of the table. They are closed when `taken` is destroyed at return,
    // after the lock is released; until then a socket is only shut down.
    taken = std::move(entry->second);
    sockets->erase(entry);
    // shutdown before close wakes a recv or send blocked on the same connection elsewhere.
    for (auto& [id, fd] : taken) ::shutdown(fd.get(), SHUT_RDWR);
  }
  return true;
}

std::size_t UploadSocketRegistry::count(const std::string& transfer_id) {
  auto sockets = sockets_.lock();
  if (sockets.poisoned()) return 0;
  auto entry = sockets->find(transfer_id);
  return entry == sockets->end() ? 0 : entry->second.size();
}

void OutgoingTransferRegistry::insert(const std::string& transfer_id, OutgoingPeer peer) {
  auto peers = peers_.lock();
  if (peers.poisoned()) return;
  (*peers)[transfer_id] = std::move(peer);
}

std::optional<OutgoingPeer> OutgoingTransferRegistry::remove(const std::string& transfer_id) {
  auto peers = peers_.lock();
  if (peers.poisoned()) return std::nullopt;
  auto found = peers->find(transfer_id);
  if (found == peers->end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored value.
  OutgoingPeer peer = std::move(found->second);
  peers->erase(found);
  return peer;
}

std::optional<OutgoingPeer> OutgoingTransferRegistry::find(const std::string& transfer_id) {
  auto peers = peers_.lock();
  if (peers.poisoned()) return std::nullopt;
  auto found = peers->find(transfer_id);
  if (found == peers->end()) return std::nullopt;
  // A copy; the entry stays so later cancels still find the peer.
  return found->second;
}

// ---- Incoming transfers ------------------------------------------------------------------

std::shared_ptr<TransferFileState> TransferFileLocks::acquire(const std::filesystem::path& chunks_dir) {
  std::lock_guard lock(mutex_);
  // The key is the lexically normalised path, so "a/./b" and "a/b" share one entry; symbolic links
  // and relative versus absolute forms are not unified.
  const std::string key = chunks_dir.lexically_normal().string();
  if (auto it = entries_.find(key); it != entries_.end()) {
    // A live entry is shared; an expired weak_ptr falls through and is replaced below.
    if (auto alive = it->second.lock()) return alive;
  }
  // Drop entries that nobody holds any more, so the table stays as small as the live set.
  std::erase_if(entries_, [](const auto& item) { return item.second.expired(); });
  // The table keeps only a weak_ptr, so the state with its mutex and generation lives as long as
  // some caller holds the returned pointer. A folder acquired again after that gets a fresh entry
  // starting at generation 0.
  auto entry = std::make_shared<TransferFileState>();
  entries_[key] = entry;
  return entry;
}

std::size_t TransferFileLocks::live_count() {
  std::lock_guard lock(mutex_);
  // Counts only entries whose holder still exists; expired ones linger until the next acquire that
  // misses.
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& item) { return !item.second.expired(); }));
}

void IncomingTransferPeers::record(const std::string& transfer_id, std::string_view address) {
  auto held = held_.lock();
  if (held.poisoned()) return;
  // insert_or_assign overwrites the address of a known transfer but reports it as not added, so
  // its place in the queue is unchanged.
  auto [at, added] = held->peers.insert_or_assign(transfer_id, plain_ipv4(address));
  if (!added) return;
  held->order.push_back(at);
  // Map iterators stay valid across other inserts and erases, which lets the deque point into the
  // map.
  while (held->order.size() > kMaxTransfers) {
    held->peers.erase(held->order.front());
    held->order.pop_front();
  }
}

std::optional<std::string> IncomingTransferPeers::find(const std::string& transfer_id) {
  auto held = held_.lock();
  if (held.poisoned()) return std::nullopt;
  const auto it = held->peers.find(transfer_id);
  if (it == held->peers.end()) return std::nullopt;
  return it->second;
}

std::size_t IncomingTransferPeers::size() {
  auto held = held_.lock();
  return held.poisoned() ? 0 : held->peers.size();
}

std::string plain_ipv4(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  // The prefix is dropped case-insensitively and only when text follows it, so "::FFFF:" followed
  // by a dotted address yields just that address, while "::ffff:" alone or any other address comes
  // back unchanged.
  if (address.size() > kMapped.size() && starts_with_ascii_ignoring_case(address, kMapped)) {
    address.remove_prefix(kMapped.size());
  }
  return std::string(address);
}

// ---- The tables together -------------------------------------------------------------------

void set_cancel_notifier(TransferTables& tables, CancelNotifier notifier) {
  // Replaces any earlier notifier; cancels that copy it afterwards run the new one.
  auto slot = tables.cancel_notifier.lock();
  *slot = std::move(notifier);
}

void cancel_transfer(TransferTables& tables, const std::string& transfer_id) {
  // The id is marked cancelled before the sockets are shut down, so a request woken by the
  // shutdown already finds it cancelled.
  tables.cancelled_transfers.add(transfer_id);
  tables.upload_sockets.shut_down_transfer(transfer_id);
  // Only ids in the outgoing registry get a peer notice; find leaves the entry for the upload to
  // remove.
  const std::optional<OutgoingPeer> peer = tables.outgoing_transfers.find(transfer_id);
  if (!peer) return;
  CancelNotifier notifier;
  {
    auto slot = tables.cancel_notifier.lock();
    notifier = *slot;
  }
  // No notifier installed yet means no notice is sent.
  if (!notifier) return;
  try {
    // The thread owns copies of the notifier, id and peer, so it may outlive this call and the
    // caller's strings.
    std::thread([notifier = std::move(notifier), transfer_id, peer = *peer]() noexcept {
      try {
        notifier(transfer_id, peer.host, peer.port);
      } catch (...) {
        // The notice is best effort; nobody waits for it.
      }
    }).detach();
  } catch (...) {
    // No thread could be started: the peer is not told, the cancellation stands.
  }
}

bool is_transfer_cancelled(TransferTables& tables, const std::string& transfer_id) {
  return tables.cancelled_transfers.contains(transfer_id);
}

void pause_transfer(TransferTables& tables, const std::string& transfer_id) {
  tables.paused_transfers.add(transfer_id);
}

void resume_transfer(TransferTables& tables, const std::string& transfer_id) {
  tables.paused_transfers.remove(transfer_id);
}

bool is_transfer_paused(TransferTables& tables, const std::string& transfer_id) {
  return tables.paused_transfers.contains(transfer_id);
}

// ---- Progress ----------------------------------------------------------------------------

std::uint64_t progress_speed(std::uint64_t transferred, MonotonicTime started, MonotonicTime now) {
  const double seconds = std::chrono::duration<double>(now - started).count();
  // The negated test also returns 0 when now is earlier than started. For example, 10 bytes in 3 s
  // gives round(3.33) = 3, and 5,000,000 bytes in 2 s gives 2,500,000.
  if (!(seconds > 0.001)) return 0;
  const double speed = std::round(static_cast<double>(transferred) / seconds);
  // A speed that the uint64 range cannot hold saturates instead of being cast, since that cast
  // would be undefined.
  if (speed >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

void track_incoming_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                             std::uint64_t total, const std::string& source_device_id, std::uint64_t bytes) {
  track_incoming_progress(app, transfer_id, file_name, total, source_device_id, bytes,
                          std::chrono::steady_clock::now());
}

void track_incoming_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                             std::uint64_t total, const std::string& source_device_id, std::uint64_t bytes,
                             MonotonicTime now) {
  if (transfer_id.empty()) return;
  const std::shared_ptr<AppState> state = app.try_state();
  if (!state) return;
  auto table = state->transfers.incoming_progress.lock();
  if (table.poisoned()) return;
  // try_emplace builds an entry only for a new id; the name, total and device passed on later
  // calls are ignored.
  auto [entry_it, created] = table->try_emplace(transfer_id);
  IncomingProgressEntry& entry = entry_it->second;
  if (created) {
    entry.file_name = file_name;
    entry.source_device_id = source_device_id;
    entry.total = total;
    entry.started = now;
    // last_emitted starts at the first receive, so the first event comes only after 100 ms, not on
    // the first chunk.
    entry.last_emitted = now;
  }
  entry.transferred = saturating_add(entry.transferred, bytes);
  // duration_cast truncates, so 99.9 ms counts as 99 and the event is still skipped; the bytes are
  // counted either way.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.last_emitted) < kProgressEventInterval) {
    return;
  }
  entry.last_emitted = now;
  std::uint64_t progress = 0;
  if (entry.total != 0) {
    const double percent = static_cast<double>(entry.transferred) / static_cast<double>(entry.total) * 100.0;
    // Capped at 99 so a "transferring" event never reads 100. For example, 995 of 1000 bytes gives
    // 99.5, shown as 99, and 500 of 1000 gives 50. A total of 0 leaves 0.
    progress = percent >= 99.0 ? 99 : static_cast<std::uint64_t>(percent);
  }
  json event = json::object();
  event["id"] = transfer_id;
  event["fileName"] = entry.file_name;
  event["progress"] = progress;
  event["speed"] = progress_speed(entry.transferred, entry.started, now);
  event["transferred"] = entry.transferred;
  event["total"] = entry.total;
  event["status"] = "transferring";
  event["sourceDeviceId"] = entry.source_device_id;
  // Emitted under the table's lock so one transfer's events leave in the order of its receives.
  (void)app.emit("transfer-progress", event);
}

std::optional<IncomingProgressEntry> unregister_transfer(IncomingProgressMap& locked_table,
                                                         const std::string& transfer_id) {
  // The caller's held lock covers both the find and the erase, so no progress call can re-create
  // the entry in between.
  auto found = locked_table.find(transfer_id);
  if (found == locked_table.end()) return std::nullopt;
  IncomingProgressEntry entry = std::move(found->second);
  locked_table.erase(found);
  return entry;
}

json outgoing_progress_json(const std::string& transfer_id, const std::string& file_name, std::uint64_t transferred,
                            std::uint64_t total, std::string_view status) {
  std::uint64_t progress = 100;
  // For example, 250 of 1000 gives 25000 / 1000 = 25. A transferred count above total is capped at
  // 100, and a total of 0 reports 100.
  if (total != 0) progress = std::min<std::uint64_t>(saturating_mul(transferred, 100) / total, 100);
  json event = json::object();
  event["id"] = transfer_id;
  event["fileName"] = file_name;
  event["progress"] = progress;
  // Outgoing events carry no speed.
  event["speed"] = 0;
  event["transferred"] = transferred;
  event["total"] = total;
  event["status"] = std::string(status);
  return event;
}

// ---- Devices ------------------------------------------------------------------------------

bool is_bound_device(AppState& state, std::string_view device_id) {
  auto bound = state.bound_devices.lock();
  return bound->count(std::string(device_id)) != 0;
}

}  // namespace velmaren
