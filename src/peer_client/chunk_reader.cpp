#include "peer_client/chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "core/helpers.h"
#include "core/small_thread.h"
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

// Chunks read ahead of the digest: one waiting while the next is read.
constexpr std::size_t kReadAheadChunks = 1;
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

// The chunk at `index` read whole from `fd`.
Result<ChunkBuffer> read_chunk(int fd, std::uint64_t index, std::uint64_t chunk_count, std::uint64_t chunk_size,
                               std::uint64_t file_size) {
  const std::uint64_t offset = index * chunk_size;
  std::uint64_t length = chunk_size;
  if (index + 1 == chunk_count) length = file_size > offset ? file_size - offset : 0;
  ChunkBuffer buffer(static_cast<std::size_t>(length));
  if (Status read = read_exactly(fd, buffer.data(), buffer.size(), offset); !read) return Err(read.error());
  return buffer;
}

// Reads the chunks from `from` on, in order, and sends each on `ahead` with no digest; the
// system's text of a failed read. Stops when the receiving end of `ahead` closes.
Status read_ahead(int fd, std::uint64_t from, std::uint64_t chunk_count, std::uint64_t chunk_size,
                  std::uint64_t file_size, ChunkQueue& ahead) {
  for (std::uint64_t i = from; i < chunk_count; ++i) {
    Result<ChunkBuffer> buffer = read_chunk(fd, i, chunk_count, chunk_size, file_size);
    if (!buffer) return Err(buffer.error());
    if (!ahead.send(FileChunk{i, std::move(*buffer), std::string()})) break;
  }
  return {};
}

// Hashes a read chunk into the whole file's digest and, while chunks wait for the uploaders,
// gives it its own digest in the same pass.
void digest_chunk(FileChunk& chunk, crypto::Sha256Stream& whole, bool digest_here) {
  const crypto::ByteView bytes(chunk.bytes.data(), chunk.bytes.size());
  if (!digest_here) {
    whole.update(bytes);
    return;
  }
  crypto::Sha256Stream chunk_digest;
  crypto::Sha256Stream::update_both(whole, chunk_digest, bytes);
  chunk.sha256 = chunk_digest.finish_hex();
}

// The file's first chunk is read here; the rest are read by a second thread, a chunk ahead of
// this one, while this one digests: the whole-file digest is a pass that cannot be split, and
// reading and digesting in turn on one thread held a large file to the sum of their times. A
// chunk waits for its digest before an uploader seals it in place.
Result<std::string> read_all(const std::string& source_path, std::uint64_t chunk_count, std::uint64_t chunk_size,
                             std::uint64_t file_size, ChunkQueue& queue) {
  const UniqueFd file(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return Err(error_to_string(errno));
  (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  crypto::Sha256Stream whole;
  if (chunk_count == 0 || queue.receiver_closed()) return whole.finish_hex();
  Result<ChunkBuffer> first = read_chunk(file.get(), 0, chunk_count, chunk_size, file_size);
  if (!first) return Err(first.error());

  ChunkQueue ahead(kReadAheadChunks);
  Status reading;
  SmallThread reader;
  // However this returns, the second thread is woken and joined before the queue and the file
  // it reads go away.
  struct StopReading {
    ChunkQueue& ahead;
    SmallThread& reader;
    void operator()() {
      ahead.close_receiver();
      if (reader.joinable()) reader.join();
    }
    ~StopReading() { (*this)(); }
  } stop_reading{ahead, reader};
  if (chunk_count > 1) {
    auto started = SmallThread::start([&] {
      try {
        reading = read_ahead(file.get(), 1, chunk_count, chunk_size, file_size, ahead);
      } catch (const std::exception& error) {
        reading = Err(std::string(error.what()));
      } catch (...) {
        reading = Err(std::string("the file could not be read"));
      }
      ahead.close_sender();
    });
    if (!started) return Err(started.error());
    reader = std::move(*started);
  } else {
    ahead.close_sender();
  }

  std::optional<FileChunk> chunk = FileChunk{0, std::move(*first), std::string()};
  while (chunk) {
    digest_chunk(*chunk, whole, queue.waiting() >= kDigestAheadChunks);
    if (!queue.send(std::move(*chunk))) break;
    chunk = ahead.receive();
  }
  stop_reading();
  if (!reading) return Err(reading.error());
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
