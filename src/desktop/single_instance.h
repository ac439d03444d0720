// One running program per user: the first launch listens on a Unix socket in a folder only the
// user can enter; a later launch connects, hands over its arguments and working folder, and
// ends. Connecting or listening happens under a lock file, so two launches at the same moment
// never both listen, and a socket left by a program that died is removed first.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace velmaren {

// The folder of the socket: "<bundle id>" under $XDG_RUNTIME_DIR, else "<bundle id>-<uid>"
// under /tmp. Created 0700; an existing one must be a real folder (no link) of this user that
// nobody else may enter, else the next candidate is tried.
Result<std::string> single_instance_folder();

struct LaunchMessage {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// The bytes a second launch sends (a JSON object), and their reading; a message larger than
// kMaxLaunchMessage or not of that form is refused.
inline constexpr std::size_t kMaxLaunchMessage = 1 << 20;
std::string encode_launch_message(const LaunchMessage& message);
Result<LaunchMessage> decode_launch_message(std::string_view bytes);

struct ListeningInstance {
  UniqueFd listener;    // a listening, close-on-exec Unix socket
  std::string socket_path;
};
struct ForwardedLaunch {};
using InstanceClaim = std::variant<ListeningInstance, ForwardedLaunch>;

// Under the folder's lock: hands `message` to the running program when one answers on the
// socket, else removes a stale socket file and listens (the socket file 0600).
Result<InstanceClaim> claim_single_instance(const std::string& folder, const LaunchMessage& message);

// Whether the connected Unix socket's other end runs as this user.
bool peer_is_same_user(int connected_fd);

}  // namespace velmaren
