/*
 * Builds and manages a freedesktop autostart entry that starts the program with --minimized at
 * login. desktop_exec_argument applies two escaping layers to the Exec value. The entry path comes
 * from XDG_CONFIG_HOME or HOME. set_start_at_login writes a temporary file and renames it into
 * place, or unlinks the entry; start_at_login_enabled only checks that the path exists.
 */
#include "desktop/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace velmaren {
namespace {

// Any of these characters makes desktop_exec_argument wrap the argument in double quotes; an empty
// argument is quoted as well.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted;
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) {
    quoted.push_back('"');
    for (const char c : argument) {
      // Example: a$b becomes "a\$b" here, and the loop below doubles the backslash into "a\\$b".
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  } else {
    quoted.assign(argument);
  }
  // The string-value escapes apply before the quoting is read, and "%" starts a field code.
  std::string value;
  // Example: 50% has no reserved character, so it stays unquoted and becomes 50%%.
  for (const char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value.push_back(c);
    }
  }
  return value;
}

std::string autostart_entry_text(std::string_view executable) {
  std::string text = "[Desktop Entry]\nType=Application\nName=岚舟\nExec=";
  text += desktop_exec_argument(executable);
  text += " --minimized\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<std::string> autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path folder;
  // A relative or empty XDG_CONFIG_HOME is passed over in favour of HOME/.config.
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return Err("no home folder for the autostart entry");
    folder = std::filesystem::path(home) / ".config";
  }
  return (folder / "autostart" / (std::string(VELMAREN_BUNDLE_ID) + ".desktop")).string();
}

Status set_start_at_login(std::string_view executable, bool enabled) {
  auto path = autostart_entry_path();
  if (!path.ok()) return Err(path.error());
  if (!enabled) {
    // ENOENT means the entry is already absent, which counts as success.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return Err(errno_text("remove " + *path));
    return Status::success();
  }
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), error);
  if (error) return Err("create the autostart folder: " + error.message());
  const std::string text = autostart_entry_text(executable);
  const std::string temporary = *path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(errno_text("write " + temporary));
  // A short write counts as failure. rename replaces the entry only after the full text is written
  // and closed; otherwise the temporary file is removed.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), path->c_str()) != 0) {
    // The message is built before unlink so that its errno describes the failed step rather than
    // the cleanup.
    const Status failed = Err(errno_text("write " + *path));
    ::unlink(temporary.c_str());
    return failed;
  }
  return Status::success();
}

Result<bool> start_at_login_enabled() {
  auto path = autostart_entry_path();
  if (!path.ok()) return Err(path.error());
  struct stat info {};
  // Any stat failure, not only a missing entry, reads as false rather than as an error.
  return ::stat(path->c_str(), &info) == 0;
}

}  // namespace velmaren
