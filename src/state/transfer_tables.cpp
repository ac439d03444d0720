#include "state/transfer_tables.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "core/text.h"
#include "db/settings.h"

namespace velmaren {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max / b ? max : a * b;
}

PoisonMutex<CancelNotifier>& cancel_notifier() {
  static PoisonMutex<CancelNotifier> notifier;
  return notifier;
}

}  // namespace

// ---- Cancellation -------------------------------------------------------------------------

bool CancelledTransfers::add(const std::string& transfer_id) {
  auto ids = ids_.lock();
  if (ids.poisoned()) return false;
  ids->insert(transfer_id);
  return true;
}

bool CancelledTransfers::remove(const std::string& transfer_id) {
  auto ids = ids_.lock();
  if (ids.poisoned()) return false;
  ids->erase(transfer_id);
  return true;
}

bool CancelledTransfers::contains(const std::string& transfer_id) {
  auto ids = ids_.lock();
  if (ids.poisoned()) return false;
  return ids->count(transfer_id) != 0;
}

CancelledTransfers& cancelled_transfers() {
  static CancelledTransfers set;
  return set;
}

Result<UploadSocketGuard> UploadSocketRegistry::add(const std::string& transfer_id, int fd) {
  auto sockets = sockets_.lock();
  if (sockets.poisoned()) return Err(poisoned_lock_error());
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return Err(error_to_string(errno));
  const std::uint64_t id = next_id_.fetch_add(1);
  (*sockets)[transfer_id].emplace(id, UniqueFd(duplicate));
  return UploadSocketGuard{transfer_id, id};
}

void UploadSocketRegistry::release(const UploadSocketGuard& guard) {
  auto sockets = sockets_.lock();
  if (sockets.poisoned()) return;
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
    if (entry == sockets->end()) return true;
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

UploadSocketRegistry& upload_socket_registry() {
  static UploadSocketRegistry registry;
  return registry;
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
  OutgoingPeer peer = std::move(found->second);
  peers->erase(found);
  return peer;
}

std::optional<OutgoingPeer> OutgoingTransferRegistry::find(const std::string& transfer_id) {
  auto peers = peers_.lock();
  if (peers.poisoned()) return std::nullopt;
  auto found = peers->find(transfer_id);
  if (found == peers->end()) return std::nullopt;
  return found->second;
}

OutgoingTransferRegistry& outgoing_transfer_registry() {
  static OutgoingTransferRegistry registry;
  return registry;
}

void set_cancel_notifier(CancelNotifier notifier) {
  auto slot = cancel_notifier().lock();
  *slot = std::move(notifier);
}

void cancel_transfer(const std::string& transfer_id) {
  cancelled_transfers().add(transfer_id);
  upload_socket_registry().shut_down_transfer(transfer_id);
  const std::optional<OutgoingPeer> peer = outgoing_transfer_registry().find(transfer_id);
  if (!peer) return;
  CancelNotifier notifier;
  {
    auto slot = cancel_notifier().lock();
    notifier = *slot;
  }
  if (!notifier) return;
  try {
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

bool is_transfer_cancelled(const std::string& transfer_id) {
  return cancelled_transfers().contains(transfer_id);
}

// ---- Progress ----------------------------------------------------------------------------

IncomingProgressTable& incoming_progress_table() {
  static IncomingProgressTable table;
  return table;
}

std::uint64_t progress_speed(std::uint64_t transferred, MonotonicTime started, MonotonicTime now) {
  const double seconds = std::chrono::duration<double>(now - started).count();
  if (!(seconds > 0.001)) return 0;
  const double speed = std::round(static_cast<double>(transferred) / seconds);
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
  auto table = incoming_progress_table().lock();
  if (table.poisoned()) return;
  auto [entry_it, created] = table->try_emplace(transfer_id);
  IncomingProgressEntry& entry = entry_it->second;
  if (created) {
    entry.file_name = file_name;
    entry.source_device_id = source_device_id;
    entry.total = total;
    entry.started = now;
    entry.last_emitted = now;
  }
  entry.transferred = saturating_add(entry.transferred, bytes);
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.last_emitted) < kProgressEventInterval) {
    return;
  }
  entry.last_emitted = now;
  std::uint64_t progress = 0;
  if (entry.total != 0) {
    const double percent = static_cast<double>(entry.transferred) / static_cast<double>(entry.total) * 100.0;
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
  auto found = locked_table.find(transfer_id);
  if (found == locked_table.end()) return std::nullopt;
  IncomingProgressEntry entry = std::move(found->second);
  locked_table.erase(found);
  return entry;
}

json outgoing_progress_json(const std::string& transfer_id, const std::string& file_name, std::uint64_t transferred,
                            std::uint64_t total, std::string_view status) {
  std::uint64_t progress = 100;
  if (total != 0) progress = std::min<std::uint64_t>(saturating_mul(transferred, 100) / total, 100);
  json event = json::object();
  event["id"] = transfer_id;
  event["fileName"] = file_name;
  event["progress"] = progress;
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
