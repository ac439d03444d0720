#include "desktop/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/text.h"

extern char** environ;

namespace velmaren {
namespace {

// The file manager's answer to ShowItems: gdbus gives up after 5 s, and a gdbus that hangs
// past that is ended.
constexpr std::chrono::milliseconds kFileManagerLimit{6000};

// Starts the helper detached and answers at once: it leads a session of its own, has
// /dev/null as its standard streams and no other descriptor of ours, and a thread of its own
// reaps it whenever it ends. An opener may run the opened application in the foreground, so
// nothing here may wait for it. Fails only when the helper cannot be started.
Status spawn_detached(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return Err(error_to_string(rc));
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Status::success();
}

bool is_web_address(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://");
}

std::string absolute_local_path(std::string_view target) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(expand_home(target), error);
  if (error) return "/" + std::string(target);  // no working folder: still never an option
  return path.lexically_normal().string();
}

// Asks the file manager to show the item selected; false when none answers.
bool show_in_file_manager(const std::string& path) {
  auto outcome = run_and_wait({"gdbus", "call", "--session", "--timeout", "5",
                               "--dest", "org.freedesktop.FileManager1",
                               "--object-path", "/org/freedesktop/FileManager1",
                               "--method", "org.freedesktop.FileManager1.ShowItems",
                               // GVariant text: the URL holds no quote or backslash (encoded).
                               "['" + file_url_from_path(path) + "']", "''"},
                              kFileManagerLimit);
  return outcome.ok() && outcome->exited && outcome->exit_code == 0;
}

}  // namespace

std::string file_url_from_path(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_alnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

Status open_with_system(const std::string& target) {
  if (spawn_detached({"gio", "open", target})) return Status::success();
  Status xdg = spawn_detached({"xdg-open", target});
  if (!xdg) log_failure("opener", "cannot start gio or xdg-open: " + xdg.error());
  return xdg;
}

Status start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Err("no program to run");
  Status started = spawn_detached(argv);
  if (!started) log_failure("opener", "cannot start " + argv[0] + ": " + started.error());
  return started;
}

Status open_path(std::string_view target, bool reveal) {
  if (is_web_address(target)) return open_with_system(std::string(target));
  const std::string path = absolute_local_path(target);
  if (!reveal) return open_with_system(path);
  // The file manager may take its time to answer: the caller hears at once, and a failure
  // to open the parent folder afterwards is logged.
  std::thread([path] {
    if (show_in_file_manager(path)) return;
    (void)open_with_system(std::filesystem::path(path).parent_path().string());
  }).detach();
  return Status::success();
}

}  // namespace velmaren
