/*
 * Keeps process-wide transfer state, each part behind its own poison-aware lock: the set of
 * cancelled ids, the upload sockets open per transfer, the peers of outgoing transfers, and a
 * table of incoming progress. cancel_transfer ties the first three together, marking the id,
 * shutting its sockets down and, for an outgoing transfer, passing the peer to the registered
 * notifier on a detached thread. Incoming progress accumulates per id and is emitted at most once
 * per interval, while report_transfer_cancelled drops an entry and announces the cancellation. The
 * rest turns a sender id into a safe folder name under the storage root and lists files
 * recursively.
 */
#include "http_server/transfer_state.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <thread>

#include "app/text.h"
#include "db/settings.h"

namespace velmaren {

namespace {

// Clamps to UINT64_MAX instead of wrapping: max - 1 plus 5 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max - b ? max : a + b;
}

// A zero factor returns early, which also keeps the division by b below from dividing by zero;
// 2^63 times 100 clamps to max.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return a > max / b ? max : a * b;
}

// A function-local static, built on first use; set_cancel_notifier writes it and cancel_transfer
// copies from it.
PoisonMutex<CancelNotifier>& cancel_notifier() {
  static PoisonMutex<CancelNotifier> notifier;
  return notifier;
}

}  // namespace

// ---- Cancellation -------------------------------------------------------------------------

bool CancelledTransfers::add(const std::string& transfer_id) {
  auto ids = ids_.lock();
  // On a poisoned lock each of these methods returns false and leaves the set as it is, so
  // contains then reports the id as not cancelled.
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
  // The registry holds its own duplicate of the descriptor, with close-on-exec set, so it can
  // still shut the connection down whatever the caller does with the original fd.
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return Err(error_to_string(errno));
  // A per-registry counter, so several connections of one transfer coexist and each guard releases
  // only its own.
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
  // Dropping the emptied entry makes count answer 0 and keeps the map from holding dead ids.
  if (entry->second.empty()) sockets->erase(entry);
}

bool UploadSocketRegistry::shut_down_transfer(const std::string& transfer_id) {
  // Declared outside the locked block, so the taken descriptors close when the function returns,
  // after the lock is released.
  std::map<std::uint64_t, UniqueFd> taken;
  {
    auto sockets = sockets_.lock();
    if (sockets.poisoned()) return false;
    auto entry = sockets->find(transfer_id);
    // An id with no sockets counts as success; false comes only from a poisoned lock.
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

// Returns a copy and leaves the entry in place, unlike remove, which moves the peer out.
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
  // The id is marked first, so requests checking is_transfer_cancelled refuse it even while its
  // sockets are still being shut down.
  cancelled_transfers().add(transfer_id);
  upload_socket_registry().shut_down_transfer(transfer_id);
  const std::optional<OutgoingPeer> peer = outgoing_transfer_registry().find(transfer_id);
  if (!peer) return;
  CancelNotifier notifier;
  {
    auto slot = cancel_notifier().lock();
    // Copied under the lock and called outside it, so a slow notifier never holds up
    // set_cancel_notifier or another cancel.
    notifier = *slot;
  }
  // Without a registered notifier the peer is not told; the local cancellation still stands.
  if (!notifier) return;
  try {
    // The thread gets its own copies of the notifier, id and peer, and is detached, so
    // cancel_transfer returns without waiting for the network.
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

// Bytes per second, rounded: 5,000,000 bytes over 2.5 s gives 2,000,000. One millisecond or less
// (and NaN) gives 0, and a result beyond the uint64 range clamps to max, since converting it would
// be undefined.
std::uint64_t progress_speed(std::uint64_t transferred, MonotonicTime started, MonotonicTime now) {
  const double seconds = std::chrono::duration<double>(now - started).count();
  if (!(seconds > 0.001)) return 0;
  const double speed = std::round(static_cast<double>(transferred) / seconds);
  if (speed >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

void track_incoming_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                             std::uint64_t total, const std::string& source_device_id, std::uint64_t bytes) {
  // Forwards with the current steady-clock time.
  track_incoming_progress(app, transfer_id, file_name, total, source_device_id, bytes,
                          std::chrono::steady_clock::now());
}

void track_incoming_progress(const AppHandle& app, const std::string& transfer_id, const std::string& file_name,
                             std::uint64_t total, const std::string& source_device_id, std::uint64_t bytes,
                             MonotonicTime now) {
  if (transfer_id.empty()) return;
  auto table = incoming_progress_table().lock();
  if (table.poisoned()) return;
  // Only the first call for an id records its name, sender, total and times; later calls' values
  // for these are ignored.
  auto [entry_it, created] = table->try_emplace(transfer_id);
  IncomingProgressEntry& entry = entry_it->second;
  if (created) {
    entry.file_name = file_name;
    entry.source_device_id = source_device_id;
    entry.total = total;
    entry.started = now;
    entry.last_emitted = now;
  }
  // Bytes are added on every call, including calls that emit nothing.
  entry.transferred = saturating_add(entry.transferred, bytes);
  // Because creation sets last_emitted to now, the first call for an id emits nothing unless the
  // interval is zero.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.last_emitted) < kProgressEventInterval) {
    return;
  }
  entry.last_emitted = now;
  std::uint64_t progress = 0;
  // A total of 0 reports 0. Otherwise the percent is truncated and held at 99 while transferring:
  // 990 of 1000 and 1000 of 1000 both give 99.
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

// Takes the map already locked by the caller; returns the entry moved out, or nothing for an
// unknown id.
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
  // A total of 0 reports 100; otherwise 250 of 1000 gives 25, and 1500 of 1000 is clamped to 100.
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

void report_transfer_cancelled(const AppHandle& app, const std::string& transfer_id, bool cancelled_by_peer) {
  std::optional<IncomingProgressEntry> entry;
  {
    auto table = incoming_progress_table().lock();
    // The entry leaves the table under its lock; the folder is removed after the lock is released.
    if (!table.poisoned()) entry = unregister_transfer(*table, transfer_id);
  }
  // The sender id "unknown" is skipped, so no folder of that name is removed; removal errors are
  // ignored.
  if (entry && entry->source_device_id != "unknown") {
    auto dir = resolve_transfer_dir(app, entry->source_device_id);
    if (dir) {
      std::error_code ignored;
      std::filesystem::remove_all(transfer_state_paths(*dir, transfer_id).chunks_dir, ignored);
    }
  }
  // An unknown id still emits a cancelled event, named "unknown" with a total of 0 and so a
  // progress of 100.
  json event = outgoing_progress_json(transfer_id, entry ? entry->file_name : "unknown", 0, entry ? entry->total : 0,
                                      "cancelled");
  event["cancelledByPeer"] = cancelled_by_peer;
  (void)app.emit("transfer-progress", event);
}

// ---- Devices and storage -----------------------------------------------------------------

bool is_bound_device(AppState& state, std::string_view device_id) {
  auto bound = state.bound_devices.lock();
  // The set is searched with a std::string built from the view.
  return bound->count(std::string(device_id)) != 0;
}

// storagePath wins. If it is unset, set-storage-path is used, and if that is also unset or fails
// to read, the default under the home folder. Only a failed read of storagePath is an error.
Result<std::string> storage_root(db::Connection& connection) {
  auto primary = db::get_setting(connection, "storagePath");
  if (!primary) return Err(primary.error());
  std::string root;
  if (primary->has_value()) {
    root = **primary;
  } else {
    auto fallback = db::get_setting(connection, "set-storage-path");
    root = fallback && fallback->has_value() ? **fallback : std::string("~/Documents/VelMaren");
  }
  return expand_home(root);
}

// The lossy conversion gives valid UTF-8 first. Control bytes, the two-byte C1 controls and the
// nine reserved characters each become one '_', so "a/b:c" gives "a_b_c". Empty, "." and ".."
// after trimming become "unknown", so the result never names the folder itself or its parent.
std::string sanitize_file_name(std::string_view name) {
  const std::string text = to_utf8_lossy(name);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back('_');
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.push_back('_');  // U+0080..U+009F
      // Skips the continuation byte, so the whole two-byte C1 character becomes a single '_'.
      ++i;
    } else {
      switch (text[i]) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
          out.push_back('_');
          break;
        default:
          out.push_back(text[i]);
      }
    }
  }
  std::string trimmed(trim_unicode_white_space(out));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "unknown";
  return trimmed;
}

// Holds the database lock while reading the settings. The folder is the sanitized sender id under
// the root, created with its parents.
Result<std::string> resolve_transfer_dir(const AppHandle& app, std::string_view source_device_id) {
  AppState& state = app.state();
  auto db = state.db.lock_checked();
  if (!db) return Err(db.error());
  auto root = storage_root(**db);
  if (!root) return Err(root.error());
  const std::filesystem::path dir = std::filesystem::path(*root) / sanitize_file_name(source_device_id);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return Err(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return dir.string();
}

// Gives "a/b" the paths .parts/a_b.chunks, .parts/a_b.chunks/meta.json and .parts/a_b.done.json.
TransferStatePaths transfer_state_paths(const std::filesystem::path& receive_dir, std::string_view transfer_id) {
  const std::string sid = sanitize_file_name(transfer_id);
  TransferStatePaths paths;
  paths.parts_dir = receive_dir / ".parts";
  paths.chunks_dir = paths.parts_dir / (sid + ".chunks");
  paths.meta_file = paths.chunks_dir / "meta.json";
  paths.done_file = paths.parts_dir / (sid + ".done.json");
  return paths;
}

std::optional<std::string> read_dir_next(DIR* listing) {
  if (listing == nullptr) return std::nullopt;
  for (;;) {
    // Cleared before each readdir so a caller can tell the end of the listing (errno 0) from an
    // error; both return nothing.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) return std::nullopt;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return std::string(name);
  }
}

namespace {

// stat follows symbolic links, so linked folders are walked; the visited set of device and inode
// pairs enters each folder once. Hidden entries and entries that fail stat are skipped, and only
// regular files are collected.
void collect_into(const std::string& dir, std::vector<std::string>& files,
                  std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat dir_info {};
  if (::stat(dir.c_str(), &dir_info) != 0) return;
  if (!visited.insert({dir_info.st_dev, dir_info.st_ino}).second) return;  // a link loop
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (auto name = read_dir_next(listing)) {
    if (name->starts_with('.')) continue;
    std::string path = dir;
    // Adds a separator only when dir lacks one.
    if (path.empty() || path.back() != '/') path.push_back('/');
    path += *name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      collect_into(path, files, visited);
    } else if (S_ISREG(info.st_mode)) {
      files.push_back(to_utf8_lossy(path));
    }
  }
  ::closedir(listing);
}

}  // namespace

void collect_files_recursive(const std::string& dir, std::vector<std::string>& files) {
  // Each call starts with an empty visited set.
  std::set<std::pair<dev_t, ino_t>> visited;
  collect_into(dir, files, visited);
}

}  // namespace velmaren
