#include "desktop/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/helpers.h"
#include "core/text.h"

extern char** environ;

namespace velmaren {
namespace {

struct Exit {
  bool ok = false;  // exited with code 0
};

// Starts the helper with /dev/null as its standard streams and reaps it. Not run_and_wait: the
// application an opener launches inherits the opener's streams, and a captured output would
// keep us waiting until that application ends.
Result<Exit> spawn_and_reap(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Err(error_to_string(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return Exit{WIFEXITED(status) && WEXITSTATUS(status) == 0};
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
  auto outcome = spawn_and_reap({"gdbus", "call", "--session", "--timeout", "5",
                               "--dest", "org.freedesktop.FileManager1",
                               "--object-path", "/org/freedesktop/FileManager1",
                               "--method", "org.freedesktop.FileManager1.ShowItems",
                               // GVariant text: the URL holds no quote or backslash (encoded).
                               "['" + file_url_from_path(path) + "']", "''"});
  return outcome.ok() && outcome->ok;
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
  auto gio = spawn_and_reap({"gio", "open", target});
  if (gio.ok()) return Status::success();
  auto xdg = spawn_and_reap({"xdg-open", target});
  if (xdg.ok()) return Status::success();
  return Err(xdg.error());
}

Status open_path(std::string_view target, bool reveal) {
  if (is_web_address(target)) return open_with_system(std::string(target));
  const std::string path = absolute_local_path(target);
  if (!reveal) return open_with_system(path);
  if (show_in_file_manager(path)) return Status::success();
  return open_with_system(std::filesystem::path(path).parent_path().string());
}

}  // namespace velmaren
