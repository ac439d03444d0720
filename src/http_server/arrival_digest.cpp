#include "http_server/arrival_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/helpers.h"
#include "core/unique_fd.h"
#include "http_server/upload_protocol.h"

namespace velmaren {

namespace {

std::string key_of(const std::filesystem::path& chunks_dir) { return chunks_dir.lexically_normal().string(); }

}  // namespace

void ArrivalDigests::chunk_stored(const std::filesystem::path& chunks_dir,
                                  const std::shared_ptr<TransferFileState>& files, std::uint64_t generation,
                                  const TransferGeometry& geometry, std::uint64_t index) {
  const std::string key = key_of(chunks_dir);
  std::lock_guard lock(mutex_);
  if (auto it = digests_.find(key); it != digests_.end()) {
    // These members never change after the digest is made.
    const Digest& digest = *it->second;
    if (digest.files == files && digest.generation == generation && digest.geometry == geometry) {
      it->second->stamp = ++clock_;
      return;
    }
    digests_.erase(it);
  }
  if (index != 0) return;
  if (digests_.size() >= kMaxDigests) {
    const auto oldest = std::min_element(digests_.begin(), digests_.end(), [](const auto& a, const auto& b) {
      return a.second->stamp < b.second->stamp;
    });
    digests_.erase(oldest);
  }
  auto digest = std::make_shared<Digest>();
  digest->files = files;
  digest->generation = generation;
  digest->geometry = geometry;
  digest->stamp = ++clock_;
  digests_.emplace(key, std::move(digest));
}

std::shared_ptr<ArrivalDigests::Digest> ArrivalDigests::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = digests_.find(key);
  return it == digests_.end() ? nullptr : it->second;
}

void ArrivalDigests::catch_up(const std::filesystem::path& chunks_dir) {
  const std::shared_ptr<Digest> digest = find(key_of(chunks_dir));
  if (!digest) return;
  // The second round covers a chunk stored while this thread hashed: its own thread found the
  // digest busy and left the work here.
  for (int round = 0; round < 2; ++round) {
    std::unique_lock lock(digest->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const bool waiting = hash_next_chunks(chunks_dir, *digest);
    const std::uint64_t next = digest->next;
    lock.unlock();
    struct stat info {};
    if (!waiting || ::stat(chunk_file_path(chunks_dir, next).c_str(), &info) != 0) return;
  }
}

bool ArrivalDigests::hash_next_chunks(const std::filesystem::path& chunks_dir, Digest& digest) {
  const TransferGeometry& g = digest.geometry;
  std::uint64_t budget = kCatchUpBytes;
  UniqueFd in;
  while (!digest.broken && digest.next < g.chunk_count) {
    if (budget == 0) return false;
    const std::uint64_t expected = expected_chunk_length(digest.next, g.file_size, g.chunk_size, g.chunk_count);
    // A chunk's record is written after its bytes: with the record there, the bytes are too.
    struct stat info {};
    if (::stat(chunk_file_path(chunks_dir, digest.next).c_str(), &info) != 0) return true;  // not stored yet
    if (!in.valid()) {
      in = UniqueFd(::open(received_data_path(chunks_dir).c_str(), O_RDONLY | O_CLOEXEC));
      if (!in.valid()) return true;
    }
    const auto hashed = hash_file_range(in.get(), digest.next * g.chunk_size, expected, *digest.hash);
    if (!hashed || *hashed != expected) {
      digest.broken = true;  // shorter than its records say: the folder is changing
      return false;
    }
    // What was read must still be the folder the digest belongs to.
    if (digest.files->generation.load() != digest.generation) {
      digest.broken = true;
      return false;
    }
    digest.bytes += expected;
    ++digest.next;
    budget -= std::min(budget, expected);
  }
  return false;
}

std::optional<HashedPrefix> ArrivalDigests::take(const std::filesystem::path& chunks_dir,
                                                 const TransferFileState& files,
                                                 const TransferGeometry& geometry) {
  std::shared_ptr<Digest> digest;
  {
    std::lock_guard lock(mutex_);
    const auto it = digests_.find(key_of(chunks_dir));
    if (it == digests_.end()) return std::nullopt;
    digest = std::move(it->second);
    digests_.erase(it);
  }
  // Waits for a catch-up that is under way (it takes no file lock, so this cannot deadlock).
  std::lock_guard lock(digest->mutex);
  if (digest->broken || digest->files.get() != &files || digest->generation != files.generation.load() ||
      !(digest->geometry == geometry) || digest->next == 0) {
    return std::nullopt;
  }
  return HashedPrefix{std::move(digest->hash), digest->bytes};
}

std::size_t ArrivalDigests::size() {
  std::lock_guard lock(mutex_);
  return digests_.size();
}

ArrivalDigests& arrival_digests() {
  static ArrivalDigests digests;
  return digests;
}

}  // namespace velmaren
