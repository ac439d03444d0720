#include "peer_client/chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/helpers.h"
#include "core/unique_fd.h"
#include "crypto/sha256_pair.h"

namespace velmaren {

bool ChunkQueue::send(FileChunk chunk) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return receiver_closed_ || chunks_.size() < capacity_; });
  if (receiver_closed_) return false;
  chunks_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void ChunkQueue::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

std::optional<FileChunk> ChunkQueue::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return receiver_closed_ || sender_closed_ || !chunks_.empty(); });
  if (receiver_closed_ || chunks_.empty()) return std::nullopt;
  FileChunk chunk = std::move(chunks_.front());
  chunks_.pop_front();
  changed_.notify_all();
  return chunk;
}

void ChunkQueue::close_receiver() {
  std::deque<FileChunk> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(chunks_);
    changed_.notify_all();
  }
}

bool ChunkQueue::receiver_closed() {
  std::lock_guard lock(mutex_);
  return receiver_closed_;
}

std::size_t ChunkQueue::waiting() {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

namespace {

constexpr std::size_t kReadPieceBytes = 256 * 1024;
// Chunks queued ahead of the uploaders from which on the reader digests chunks itself.
constexpr std::size_t kDigestAheadChunks = 2;

// Fills the whole buffer from `offset`, retrying interrupted and short reads.
Status read_exactly(int fd, std::uint8_t* into, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    if (got == 0) return Err(std::string(kUnexpectedEof));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> read_all(const std::string& source_path, std::uint64_t chunk_count, std::uint64_t chunk_size,
                             std::uint64_t file_size, ChunkQueue& queue) {
  const UniqueFd file(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Err(error_to_string(errno));
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  crypto::Sha256Stream whole;
  crypto::Sha256Stream chunk_digest;
  for (std::uint64_t i = 0; i < chunk_count; ++i) {
    if (queue.receiver_closed()) break;
    const std::uint64_t offset = i * chunk_size;
    std::uint64_t length = chunk_size;
    if (i + 1 == chunk_count) length = file_size > offset ? file_size - offset : 0;
    ChunkBuffer buffer(static_cast<std::size_t>(length));
    const bool digest_here = queue.waiting() >= kDigestAheadChunks;
    // Read and hashed piece by piece, so that each piece is hashed while it is in the cache.
    for (std::size_t at = 0; at < buffer.size(); at += kReadPieceBytes) {
      const std::size_t piece = std::min(kReadPieceBytes, buffer.size() - at);
      if (Status read = read_exactly(file.get(), buffer.data() + at, piece, offset + at); !read) {
        return Err(read.error());
      }
      const crypto::ByteView bytes(buffer.data() + at, piece);
      if (digest_here) {
        crypto::Sha256Stream::update_both(whole, chunk_digest, bytes);
      } else {
        whole.update(bytes);
      }
    }
    std::string sha256 = digest_here ? chunk_digest.finish_hex() : std::string();
    if (!queue.send(FileChunk{i, std::move(buffer), std::move(sha256)})) break;
  }
  return whole.finish_hex();
}

}  // namespace

Result<std::string> chunk_reader_thread(const std::string& source_path, std::uint64_t chunk_count,
                                        std::uint64_t chunk_size, std::uint64_t file_size, ChunkQueue& queue) {
  Result<std::string> outcome = read_all(source_path, chunk_count, chunk_size, file_size, queue);
  queue.close_sender();
  return outcome;
}

}  // namespace velmaren
