/*
 * Keeps one running instance per user by coordinating launches through a lock file and a Unix
 * socket in a private per-user folder. claim_single_instance takes the lock, then does one of two
 * things. It can hand this launch, encoded as JSON by encode_launch_message, to a program already
 * listening and wait until that program has read it. Otherwise it removes the leftover socket file
 * and becomes the listener itself. decode_launch_message reverses the encoding, with a size limit
 * and strict field types.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/helpers.h"

namespace velmaren {
namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder only this user may enter: made 0700 when absent; an existing one is accepted only
// when it is a real folder of ours without access for others.
Status ensure_private_folder(const std::string& path) {
  // lstat, not stat, so a symbolic link in the folder's place fails the folder test instead of
  // being followed. The mode test rejects any group or other permission bit.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Err(errno_text("create " + path));
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Err(errno_text("inspect " + path));
  if (!S_ISDIR(info.st_mode)) return Err(path + " is not a folder");
  if (info.st_uid != ::getuid()) return Err(path + " belongs to another user");
  if ((info.st_mode & 077) != 0) return Err(path + " is open to other users");
  return Status::success();
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // The >= leaves room for the terminating zero, which the copy of size()+1 bytes includes.
  if (path.size() >= sizeof address.sun_path) return Err("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE failure instead of a SIGPIPE. A short send goes on
    // with the rest, and sending zero bytes counts as failure.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

Result<std::string> single_instance_folder() {
  const std::string bundle = VELMAREN_BUNDLE_ID;
  std::string last_error = "no folder for the instance socket";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty XDG_RUNTIME_DIR is ignored. When both folders fail, the error joins both
  // reasons; for uid 1000 the second one names /tmp/<bundle>-1000.
  if (runtime != nullptr && runtime[0] == '/') {
    const std::string folder = std::string(runtime) + "/" + bundle;
    const Status made = ensure_private_folder(folder);
    if (made.ok()) return folder;
    last_error = made.error();
  }
  const std::string fallback = "/tmp/" + bundle + "-" + std::to_string(::getuid());
  const Status made = ensure_private_folder(fallback);
  if (made.ok()) return fallback;
  return Err(last_error + "; " + made.error());
}

std::string encode_launch_message(const LaunchMessage& message) {
  json object = {{"args", message.args}, {"cwd", message.cwd}};
  // Compact output; invalid UTF-8 in an argument or in cwd is replaced instead of making dump
  // throw.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<LaunchMessage> decode_launch_message(std::string_view bytes) {
  // The size is checked before parsing. Parsing without exceptions gives a discarded value on bad
  // JSON, which fails the object test. A single non-string argument rejects the whole message.
  if (bytes.size() > kMaxLaunchMessage) return Err("launch message too large");
  const json object = json::parse(bytes, nullptr, false);
  if (!object.is_object() || !object.contains("args") || !object["args"].is_array() ||
      !object.contains("cwd") || !object["cwd"].is_string()) {
    return Err("launch message malformed");
  }
  LaunchMessage message;
  for (const json& arg : object["args"]) {
    if (!arg.is_string()) return Err("launch message malformed");
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = object["cwd"].get<std::string>();
  return message;
}

Result<InstanceClaim> claim_single_instance(const std::string& folder, const LaunchMessage& message) {
  const std::string lock_path = folder + "/instance.lock";
  const std::string socket_path = folder + "/instance.sock";
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return Err(errno_text("open " + lock_path));
  // The exclusive lock serializes claims, so two launches at once cannot both find no listener and
  // both bind; an interrupted wait is retried.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Err(errno_text("lock " + lock_path));
  }
  auto address = socket_address(socket_path);
  if (!address.ok()) return Err(address.error());

  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) return Err(errno_text("socket"));
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    if (!peer_is_same_user(client.get())) return Err("the instance socket is held by another user");
    // After sending, the write side is shut down so the reader sees where the message ends.
    if (!send_all(client.get(), encode_launch_message(message))) return Err(errno_text("send the launch"));
    ::shutdown(client.get(), SHUT_WR);
    timeval patience{8, 0};  // a running program that reads nothing must not hold this launch
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Waits until the running program has read the whole message and closed its end, so the
    // launch is handed over before this process ends.
    char ignored[64];
    // errno is cleared before each recv, so only an EINTR from that call keeps the loop going. End
    // of stream, the 8 s timeout or any other error ends it, and the launch counts as forwarded
    // either way.
    errno = 0;
    while (::recv(client.get(), ignored, sizeof ignored, 0) > 0 || errno == EINTR) {
      errno = 0;
    }
    return InstanceClaim(ForwardedLaunch{});
  }
  // Nobody answers: a socket file left behind is stale.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return Err(errno_text("remove " + socket_path));
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return Err(errno_text("socket"));
  // With umask 0177, bind creates the socket file with at most owner read and write. The old mask
  // comes back right after, and chmod then sets 0700.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  if (bound != 0) return Err(errno_text("bind " + socket_path));
  // Up to 16 pending connections from later launches can queue before they are accepted.
  if (::chmod(socket_path.c_str(), 0700) != 0 || ::listen(listener.get(), 16) != 0) {
    return Err(errno_text("listen on " + socket_path));
  }
  return InstanceClaim(ListeningInstance{std::move(listener), socket_path});
}

bool peer_is_same_user(int connected_fd) {
  ucred credentials {};
  socklen_t size = sizeof credentials;
  // A failing SO_PEERCRED query counts as another user.
  if (::getsockopt(connected_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace velmaren
