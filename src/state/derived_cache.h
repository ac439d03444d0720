// Values that the file routes need on every request but that change only when a setting, a
// device or a key is written: the final key of a peer, the storage folder, the chunk size and
// sealing of an upload to an address. Each entry keeps the stamp of the database writes it was
// derived at (db::SettingsStamp) and is derived again once such a write happened, so a new
// pairing, an unbinding, a changed personal key or storage folder applies to the next request.
//
// Threading: any thread. get() takes the cache's own lock for the look-up only; a miss derives
// under the database lock, never while holding the cache's lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/poison_lock.h"
#include "core/result.h"
#include "crypto/secret_key.h"
#include "db/connection.h"

namespace velmaren {

template <class Value>
class DerivedCache {
 public:
  // Peers and addresses are few; a cache that grows past this is emptied.
  static constexpr std::size_t kMaxEntries = 64;

  using Derive = std::function<Result<Value>(const db::Connection&)>;

  // The value for `key`: the kept one while its stamp is current, else `derive` under the
  // database lock (its failure is the result and nothing is kept). Fails with the poisoned-lock
  // text when the database lock is poisoned.
  Result<Value> get(PoisonMutex<db::Connection>& db, std::string_view key, const Derive& derive) {
    {
      std::lock_guard lock(mutex_);
      const auto found = entries_.find(key);
      if (found != entries_.end() && found->second.first.current()) return found->second.second;
    }
    auto guard = db.lock_checked();
    if (!guard) return Err(guard.error());
    const db::SettingsStamp stamp = db::SettingsStamp::of(**guard);
    Result<Value> value = derive(**guard);
    if (!value) return value;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_.insert_or_assign(std::string(key), std::make_pair(stamp, *value));
    return value;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<db::SettingsStamp, Value>, std::less<>> entries_;
};

// The derived values of one AppState.
struct DerivedValues {
  // By peer device id: the pair's final key, nothing when the peer has no key record.
  DerivedCache<std::optional<crypto::SecretKey>> peer_keys;
  // One entry (""): the storage folder, "~/" expanded.
  DerivedCache<std::string> storage_root;
  // By receive folder: the longest file name its file system takes.
  DerivedCache<std::size_t> name_limits;
  // By peer address: the final key an upload seals with, nothing when it goes in plain.
  DerivedCache<std::optional<crypto::SecretKey>> upload_keys;
  // By peer address: the chunk size of an upload.
  DerivedCache<std::uint64_t> upload_chunk_sizes;
};

}  // namespace velmaren
