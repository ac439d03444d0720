// Where the search for a free name in a receive folder may start. A folder of files sent as one
// list often holds hundreds of one name ("copyright", "index.js", "README.md"): the numbered
// search tries every taken name first, so the 900th file of a name tries 900 names, and a list
// costs the square of its repeats. A hint keeps, per folder and name, the first number that the
// last search did not find taken, together with the folder's change time as that search left
// it. While the folder's change time is the same, nothing was added or removed there since, so
// every name below the hint is still taken and the search may start at it: the name found is
// the one a search from the start would find. Any other change to the folder (a file the user
// deleted, a file stored another way) drops the folder's hints. A change in the same tick of
// the file system's clock as the search's own can go unseen; then a name may get a higher
// number than the lowest free one, never a taken name (a link never replaces).
//
// Threading: any thread. Searches that use the hints hold `lock()` for their whole run, so two
// of them never interleave their links in one folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velmaren {

class FreeNameHints {
 public:
  // Names remembered across all folders; more are not kept (their searches start at 0).
  static constexpr std::size_t kMaxNames = 16384;

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

  // The number to start at for `name` in the folder whose state is `folder` now; 0 when the
  // folder changed since the last search. The caller holds lock().
  std::uint64_t start(const std::string& folder_path, const struct stat& folder, const std::string& name) {
    auto found = folders_.find(folder_path);
    if (found == folders_.end()) return 0;
    if (!same_state(found->second, folder)) {
      names_ -= found->second.next.size();
      folders_.erase(found);
      return 0;
    }
    const auto hint = found->second.next.find(name);
    return hint == found->second.next.end() ? 0 : hint->second;
  }

  // Drops the folder's hints (a name a search gave was taken back). Takes the lock itself.
  void forget(const std::string& folder_path) {
    std::lock_guard held(mutex_);
    const auto found = folders_.find(folder_path);
    if (found == folders_.end()) return;
    names_ -= found->second.next.size();
    folders_.erase(found);
  }

  // The search stored `name` under number `taken`; `folder` is the folder's state after it.
  void stored(const std::string& folder_path, const struct stat& folder, const std::string& name, std::uint64_t taken) {
    Folder& entry = folders_[folder_path];
    entry.device = folder.st_dev;
    entry.inode = folder.st_ino;
    entry.changed = folder.st_mtim;
    const auto hint = entry.next.find(name);
    if (hint != entry.next.end()) {
      hint->second = taken + 1;
    } else if (names_ < kMaxNames) {
      entry.next.emplace(name, taken + 1);
      ++names_;
    }
  }

 private:
  struct Folder {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed {};
    std::map<std::string, std::uint64_t, std::less<>> next;
  };

  static bool same_state(const Folder& entry, const struct stat& folder) {
    return entry.device == folder.st_dev && entry.inode == folder.st_ino &&
           entry.changed.tv_sec == folder.st_mtim.tv_sec && entry.changed.tv_nsec == folder.st_mtim.tv_nsec;
  }

  std::mutex mutex_;
  std::map<std::string, Folder, std::less<>> folders_;
  std::size_t names_ = 0;
};

}  // namespace velmaren
