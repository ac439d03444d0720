#include "http_server/file_download.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "core/text.h"
#include "core/helpers.h"
#include "core/unique_fd.h"

namespace velmaren {

namespace {

// Buffer of the read-and-send path (file systems without sendfile).
constexpr std::size_t kCopyBufferBytes = 256 * 1024;
// Largest piece handed to one sendfile call; keeps each call within the socket's send timeout.
constexpr std::size_t kSendfileStep = 8 * 1024 * 1024;

// sendfile cannot take MSG_NOSIGNAL, so SIGPIPE is held back on this thread while the file goes
// out, and one that the transfer raised is taken before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_) == 0;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

Status send_with_sendfile(int socket_fd, int file_fd, std::uint64_t length, bool& unsupported) {
  SigpipeGuard guard;
  off_t offset = 0;
  std::uint64_t remaining = length;
  while (remaining > 0) {
    const std::size_t step = remaining < kSendfileStep ? static_cast<std::size_t>(remaining) : kSendfileStep;
    const ssize_t sent = ::sendfile(socket_fd, file_fd, &offset, step);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if ((errno == EINVAL || errno == ENOSYS) && offset == 0) {
        unsupported = true;
        return Status::success();
      }
      return Err(error_to_string(errno));
    }
    if (sent == 0) return Err("file shrank while it was being sent");
    remaining -= static_cast<std::uint64_t>(sent);
  }
  return Status::success();
}

Status send_with_buffer(PeerConnection& connection, int file_fd, std::uint64_t length) {
  std::vector<char> buffer(kCopyBufferBytes);
  std::uint64_t offset = 0;
  while (offset < length) {
    const std::uint64_t left = length - offset;
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const ssize_t got = ::pread(file_fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(error_to_string(errno));
    }
    if (got == 0) return Err("file shrank while it was being sent");
    Status sent = connection.send_all(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (!sent) return sent;
    offset += static_cast<std::uint64_t>(got);
  }
  return Status::success();
}

Status stream_file(PeerConnection& connection, const std::string& path, std::string_view file_name) {
  // O_NONBLOCK keeps a FIFO at that path from hanging the open; regular files ignore it.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return Err(error_to_string(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Err(error_to_string(errno));
  if (!S_ISREG(info.st_mode)) return Err(error_to_string(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Corked, the head leaves in the same segments as the first file bytes and every segment is
  // full; uncorking at the end pushes out the tail.
  const int on = 1;
  const int off = 0;
  ::setsockopt(connection.fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  Status head = connection.send_all(download_response_head(length, file_name));
  if (!head) return head;
  bool unsupported = false;
  Status body = send_with_sendfile(connection.fd(), file.get(), length, unsupported);
  if (body && unsupported) body = send_with_buffer(connection, file.get(), length);
  ::setsockopt(connection.fd(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  return body;
}

}  // namespace

std::string encode_download_file_name(std::string_view name) { return percent_encode_non_alnum(name); }

std::string download_response_head(std::uint64_t content_length, std::string_view file_name) {
  const std::string encoded = encode_download_file_name(file_name);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
  head += std::to_string(content_length);
  head += "\r\nContent-Disposition: attachment; filename=\"";
  head += encoded;
  head += "\"; filename*=UTF-8''";
  head += encoded;
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

Status write_file_download(PeerConnection& connection, const std::string& path, std::string_view file_name) {
  Status outcome = stream_file(connection, path, file_name);
  connection.close();
  return outcome;
}

}  // namespace velmaren
