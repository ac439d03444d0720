// The whole-file SHA-256 of an incoming transfer, computed while its chunks arrive, so that the
// finish only hashes what was not hashed yet.
//
// A digest starts when chunk 0 is stored in this process and follows the chunks in index order:
// after a chunk's reply, its connection thread hashes the recorded chunks that are next in order
// from the transfer's file (read from the cache, where they were just written). It belongs to one chunk folder state
// (TransferFileState) and generation: a discarded folder, another geometry or a restart of the
// program make it unusable, and the finish then hashes the whole file as before.
//
// Threading: any thread. Hashing runs outside every lock but the digest's own; the finish takes
// the digest under the transfer's file lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "crypto/sha256.h"
#include "http_server/incoming_transfer.h"

namespace velmaren {

struct TransferGeometry {
  std::uint64_t file_size = 0;
  std::uint64_t chunk_size = 0;
  std::uint64_t chunk_count = 0;
  bool operator==(const TransferGeometry&) const = default;
};

// The first `bytes` of a transfer's file, hashed: whole chunks [0, n).
struct HashedPrefix {
  std::unique_ptr<crypto::Sha256> hash;
  std::uint64_t bytes = 0;
};

class ArrivalDigests {
 public:
  // Work one catch-up does at most, so that a connection thread is soon free again.
  static constexpr std::uint64_t kCatchUpBytes = 64ull * 1024 * 1024;

  // Under the transfer's file lock, right after chunk `index` was stored in the folder whose
  // state is `files` (at `generation`): chunk 0 starts a digest; a digest of another folder
  // state, generation or geometry is dropped.
  void chunk_stored(const std::filesystem::path& chunks_dir, const std::shared_ptr<TransferFileState>& files,
                    std::uint64_t generation, const TransferGeometry& geometry, std::uint64_t index);

  // Hashes the recorded chunks that are next in order (up to kCatchUpBytes). When another thread is
  // already at it, leaves the work to that thread.
  void catch_up(const std::filesystem::path& chunks_dir);

  // Under the transfer's file lock: the hashed prefix for a finish of `geometry`, taken out of
  // the table; nothing when there is none or it does not belong to the folder as it is now.
  std::optional<HashedPrefix> take(const std::filesystem::path& chunks_dir, const TransferFileState& files,
                                   const TransferGeometry& geometry);

  std::size_t size();

 private:
  struct Digest {
    std::mutex mutex;  // held while hashing
    std::shared_ptr<TransferFileState> files;
    std::uint64_t generation = 0;
    TransferGeometry geometry;
    std::unique_ptr<crypto::Sha256> hash = std::make_unique<crypto::Sha256>();
    std::uint64_t next = 0;  // chunks [0, next) are hashed
    std::uint64_t bytes = 0;
    bool broken = false;  // the folder changed while a chunk was read
    std::uint64_t stamp = 0;
  };
  // Transfers given up by their sender leave digests behind; the oldest go first.
  static constexpr std::size_t kMaxDigests = 64;

  std::shared_ptr<Digest> find(const std::string& key);
  // Hashes recorded chunks in order until one is missing (true) or the work is done (false).
  bool hash_next_chunks(const std::filesystem::path& chunks_dir, Digest& digest);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Digest>, std::less<>> digests_;
  std::uint64_t clock_ = 0;
};

ArrivalDigests& arrival_digests();

}  // namespace velmaren
