/*
 * Stores and cleans up a received transfer's state files under the sender's folder. Cancellation
 * and cleanup of abandoned chunk folders both take the per-folder lock from tables.file_locks, the
 * lock the chunk and finish routes store under, and bump its generation after removing. The
 * storage root and each folder's name limit are read through caches in state.derived. State names
 * longer than the file system allows are shortened with a hash of the transfer id.
 */
#include "http_server/transfer_storage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/text.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "http_server/incoming_transfer.h"
#include "state/transfer_tables.h"

namespace velmaren {

void report_transfer_cancelled(const AppHandle& app, const std::string& transfer_id, bool cancelled_by_peer) {
  std::optional<IncomingProgressEntry> entry;
  {
    auto table = app.state().transfers.incoming_progress.lock();
    if (!table.poisoned()) entry = unregister_transfer(*table, transfer_id);
  }
  if (entry && entry->source_device_id != "unknown") {
    auto dir = resolve_transfer_dir(app, entry->source_device_id);
    if (dir) {
      // Under the transfer's file lock, as the chunk and finish routes store: a chunk caught
      // mid-write is either removed with the folder or, coming after, finds the id cancelled.
      const std::filesystem::path chunks_dir = transfer_state_paths(*dir, transfer_id).chunks_dir;
      // The lock is keyed on the chunk folder's path, so this waits for a chunk or finish holding
      // the same folder.
      const auto files = app.state().transfers.file_locks.acquire(chunks_dir);
      std::lock_guard lock(files->mutex);
      (void)remove_tree(chunks_dir);
      // The generation is bumped even when removal failed, as remove_abandoned_transfers does.
      ++files->generation;
    }
  }
  json event = outgoing_progress_json(transfer_id, entry ? entry->file_name : "unknown", 0, entry ? entry->total : 0,
                                      "cancelled");
  event["cancelledByPeer"] = cancelled_by_peer;
  (void)app.emit("transfer-progress", event);
}

// Same fallback order as the other copy: storagePath, then set-storage-path, then the home
// default; only a failed read of storagePath is an error.
Result<std::string> storage_root(const db::Connection& connection) {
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
  // Empty, "." and ".." after trimming become "unknown".
  std::string trimmed(trim_unicode_white_space(out));
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "unknown";
  return trimmed;
}

Result<std::string> resolve_transfer_dir(const AppHandle& app, std::string_view source_device_id) {
  AppState& state = app.state();
  // Read once per change of the settings rather than on each of a file's requests.
  auto root = state.derived.storage_root.get(state.db, "", [](const db::Connection& connection) {
    return storage_root(connection);
  });
  if (!root) return Err(root.error());
  const std::filesystem::path dir = std::filesystem::path(*root) / sanitize_file_name(source_device_id);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return Err(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return dir.string();
}

// The id is kept when it and the longest state suffix fit in name_max. Otherwise the result is the
// first 64 bytes cut at a UTF-8 boundary, "~" and 32 hex digits of the raw id's SHA-256: a
// 300-byte id gives 97 bytes.
std::string transfer_state_name(std::string_view transfer_id, std::size_t name_max) {
  std::string sid = sanitize_file_name(transfer_id);
  if (sid.size() + kLongestStateNameSuffix <= name_max) return sid;
  constexpr std::size_t kReadable = 64;
  return utf8_prefix(sid, kReadable) + "~" + crypto::sha256_hex(transfer_id).substr(0, 32);
}

TransferStatePaths transfer_state_paths(const std::filesystem::path& receive_dir, std::string_view transfer_id) {
  // This overload asks the file system on every call instead of using the cache.
  return transfer_state_paths(receive_dir, transfer_id, file_name_limit(receive_dir));
}

std::size_t receive_name_limit(AppState& state, const std::filesystem::path& receive_dir) {
  // Cached per folder, keyed on its native path; if the cache fails, the limit is asked for
  // directly.
  auto limit = state.derived.name_limits.get(state.db, receive_dir.native(), [&](const db::Connection&) {
    return Result<std::size_t>(file_name_limit(receive_dir));
  });
  return limit ? *limit : file_name_limit(receive_dir);
}

TransferStatePaths transfer_state_paths(const std::filesystem::path& receive_dir, std::string_view transfer_id,
                                        std::size_t name_limit) {
  const std::string sid = transfer_state_name(transfer_id, name_limit);
  TransferStatePaths paths;
  // Kept in the paths so that storing the finished file uses the same limit as the state names.
  paths.name_limit = name_limit;
  paths.parts_dir = receive_dir / ".parts";
  paths.chunks_dir = paths.parts_dir / (sid + ".chunks");
  paths.meta_file = paths.chunks_dir / "meta.json";
  paths.data_file = paths.chunks_dir / std::string(kReceivedDataName);
  paths.done_file = paths.parts_dir / (sid + ".done.json");
  // The .merge file stands beside the chunk folder; the finish route uses it for an empty file.
  paths.merge_file = paths.parts_dir / (sid + ".merge");
  return paths;
}

std::size_t file_name_limit(const std::filesystem::path& folder) {
  constexpr std::size_t kUsual = 255;
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 for no limit or on error; both fall back to 255.
  return limit > 0 ? static_cast<std::size_t>(limit) : kUsual;
}

namespace {

std::optional<std::string> read_dir_next(DIR* listing);

// The newest change time of the folder and of the entries in it.
std::chrono::system_clock::time_point last_touched(const std::filesystem::path& dir) {
  // Uses the modification time, st_mtim, of the folder and of its direct entries only; links are
  // timed themselves, not followed.
  const auto time_of = [](const struct stat& info) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  };
  struct stat info {};
  // A folder that cannot be stat'ed counts as newest, so cleanup never removes it.
  if (::stat(dir.c_str(), &info) != 0) return std::chrono::system_clock::time_point::max();
  auto newest = time_of(info);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return newest;
  while (auto name = read_dir_next(listing)) {
    if (::fstatat(::dirfd(listing), name->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      newest = std::max(newest, time_of(info));
    }
  }
  ::closedir(listing);
  return newest;
}

// The names of the folder's entries (none when it cannot be read).
std::vector<std::string> entry_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (auto name = read_dir_next(listing)) names.push_back(std::move(*name));
  ::closedir(listing);
  return names;
}

}  // namespace

Result<std::size_t> remove_abandoned_transfers(const AppHandle& app, std::chrono::system_clock::time_point now) {
  std::string root;
  {
    auto db = app.state().db.lock_checked();
    if (!db) return Err(db.error());
    auto found = storage_root(**db);
    if (!found) return Err(found.error());
    root = std::move(*found);
  }
  const auto before = now - kAbandonedTransferAge;
  constexpr std::string_view kSuffix = ".chunks";
  TransferFileLocks& locks = app.state().transfers.file_locks;
  std::size_t removed = 0;
  for (const std::string& sender : entry_names(root)) {
    const std::filesystem::path parts = std::filesystem::path(root) / sender / ".parts";
    for (const std::string& name : entry_names(parts)) {
      // A bare ".chunks" or any other name is skipped.
      if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
      const std::filesystem::path chunks_dir = parts / name;
      // The first check, without the lock, avoids locking folders that are plainly in use.
      if (last_touched(chunks_dir) >= before) continue;
      // Looked at again under the lock: a chunk may have arrived meanwhile.
      const auto files = locks.acquire(chunks_dir);
      std::lock_guard lock(files->mutex);
      if (last_touched(chunks_dir) >= before) continue;
      if (remove_tree(chunks_dir)) ++removed;
      ++files->generation;
    }
  }
  return removed;
}

namespace {

// Skips "." and "..", clearing errno before each readdir so that end and error can be told apart.
std::optional<std::string> read_dir_next(DIR* listing) {
  if (listing == nullptr) return std::nullopt;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) return std::nullopt;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return std::string(name);
  }
}

// Follows links through stat, enters each device and inode pair once, skips hidden entries and
// collects only regular files.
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
