// Which slots of each receive folder's pool of recycled state files this process last saw full,
// so that taking a file out of a pool, or putting one back, tries the slot that will take it
// instead of failing on the others first (each failed try is a rename with two path walks, on
// every chunk and finish of a small file).
//
// A belief only chooses which slots are tried. Every slot is still claimed or filled by a
// rename or a create that never replaces, and a try that finds a slot otherwise corrects the
// belief: a pool changed behind the program's back, or left by an earlier run, costs a few
// failed tries or one state file that is made afresh instead of reused, never a file shared or
// lost. A folder not seen yet counts as full (every slot is tried, as without beliefs).
//
// Threading: any thread; one mutex, held only while a belief is read or changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace velmaren {

class StateFilePools {
 public:
  // Slots per pool; the pool's own code checks that its size fits.
  static constexpr std::size_t kMaxSlots = 32;
  // Folders remembered; beyond this the least recently used is forgotten (it counts as full).
  static constexpr std::size_t kMaxFolders = 64;

  // Bit n set: slot n is believed to hold a file.
  std::uint32_t full_slots(const std::string& parts_dir) {
    std::lock_guard lock(mutex_);
    const auto found = folders_.find(parts_dir);
    if (found == folders_.end()) return kAllFull;
    found->second.used = ++clock_;
    return found->second.full;
  }

  void saw(const std::string& parts_dir, std::size_t slot, bool full) {
    if (slot >= kMaxSlots) return;
    std::lock_guard lock(mutex_);
    auto found = folders_.find(parts_dir);
    if (found == folders_.end()) {
      if (folders_.size() >= kMaxFolders) forget_oldest();
      found = folders_.emplace(parts_dir, Folder{}).first;
    }
    const std::uint32_t bit = std::uint32_t{1} << slot;
    found->second.full = full ? (found->second.full | bit) : (found->second.full & ~bit);
    found->second.used = ++clock_;
  }

  std::size_t folder_count() {
    std::lock_guard lock(mutex_);
    return folders_.size();
  }

 private:
  static constexpr std::uint32_t kAllFull = ~std::uint32_t{0};
  struct Folder {
    std::uint32_t full = kAllFull;
    std::uint64_t used = 0;
  };

  void forget_oldest() {
    auto oldest = folders_.begin();
    for (auto it = folders_.begin(); it != folders_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    folders_.erase(oldest);
  }

  std::mutex mutex_;
  std::map<std::string, Folder> folders_;
  std::uint64_t clock_ = 0;
};

}  // namespace velmaren
