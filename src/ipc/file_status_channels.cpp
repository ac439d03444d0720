/*
 * Serves the pages' small file-system and firewall channels. Paths have "~/" expanded, the Desktop
 * folder comes from $HOME or the user database plus the user-dirs file, and each firewall reply
 * starts from a fresh probe. Every channel reads its path from the first argument and keeps
 * nothing between calls.
 */
#include "ipc/file_status_channels.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "desktop/firewall_state.h"
#include "desktop/opener.h"
#include "desktop/tray_menu.h"
#include "http_server/transfer_storage.h"
#include "peer_client/outgoing_transfer.h"

namespace velmaren::ipc {

namespace {

// $HOME wins when it is set and non-empty. Otherwise the user database entry of the real user id
// is read into a 16384-byte buffer, and a lookup that fails, finds no entry or does not fit yields
// no folder.
std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// The value of XDG_DESKTOP_DIR in the user-dirs file: "$HOME/..." or an absolute path, quoted.
std::optional<std::string> xdg_desktop_entry(const std::string& home) {
  // XDG_CONFIG_HOME counts only when it is absolute; unset or relative falls back to "~/.config".
  // An unreadable file reads no lines and gives no entry.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string folder = config != nullptr && *config == '/' ? std::string(config) : home + "/.config";
  std::ifstream file(folder + "/user-dirs.dirs");
  std::string line;
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=\"";
  while (std::getline(file, line)) {
    // Only a line that begins exactly with the key counts, so indented or commented lines are
    // skipped. The first such line decides, even when its value is then rejected.
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    const std::size_t end = line.find('"', kKey.size());
    if (end == std::string::npos) return std::nullopt;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    // For example XDG_DESKTOP_DIR="$HOME/Desk" gives home + "/Desk". A relative value yields
    // nothing, and the caller then falls back to "Desktop" under home.
    if (value.compare(0, 5, "$HOME") == 0) return home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

json list_directory_files(std::string_view path) {
  std::vector<std::string> files;
  const std::string folder = expand_home(path);
  // An empty expanded path lists nothing and answers an empty array.
  if (!folder.empty()) collect_files_recursive(folder, files);
  return json_string_array(files);
}

json file_stat_info(std::string_view path) {
  const std::string expanded = expand_home(path);
  struct stat info {};
  // stat follows links, so a dangling link answers null like a missing path.
  if (expanded.empty() || ::stat(expanded.c_str(), &info) != 0) return nullptr;
  json reply = json::object();
  reply["isDirectory"] = S_ISDIR(info.st_mode);
  reply["isFile"] = S_ISREG(info.st_mode);
  reply["mtime"] = millis_from_clock(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  reply["size"] = static_cast<std::uint64_t>(info.st_size);
  return reply;
}

Status ensure_directory(std::string_view path) {
  if (path.empty()) return Status::success();
  const std::string folder(path);
  if (::mkdir(folder.c_str(), 0777) == 0) return Status::success();
  int error = errno;
  if (error == ENOENT) {
    // Make the parents first, then this folder; the deepest failure is the one reported.
    const std::size_t slash = folder.find_last_of('/', folder.find_last_not_of('/'));
    // The split point is the last slash before any trailing slashes, so "/a/b/c/" gives the parent
    // "/a/b". A slash at position 0, or none at all, leaves no parent to make, so "/a" goes
    // straight to the second mkdir.
    if (slash != std::string::npos && slash != 0) {
      if (Status parent = ensure_directory(std::string_view(folder).substr(0, slash)); !parent) return parent;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) return Status::success();
    error = errno;
  }
  struct stat info {};
  // EEXIST is success only when what is in the way is a folder; an existing file fails with the
  // system's text.
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Status::success();
  return Err(error_to_string(error));
}

Result<std::string> desktop_dir() {
  const std::optional<std::string> home = home_folder();
  if (!home) return Err("no home folder");
  if (std::optional<std::string> desktop = xdg_desktop_entry(*home)) return *desktop;
  return *home + "/Desktop";
}

IpcReply list_directory_files_channel(const IpcCaller&, AppState&, json args) {
  return list_directory_files(text_arg(args, 0));
}

IpcReply get_file_stat_channel(const IpcCaller&, AppState&, json args) {
  return file_stat_info(text_arg(args, 0));
}

IpcReply ensure_directory_channel(const IpcCaller&, AppState&, json args) {
  if (Status made = ensure_directory(expand_home(text_arg(args, 0))); !made) return Err(made.error());
  return json{{"success", true}};
}

std::string firewall_message(std::string_view language, FirewallMessage kind, std::string_view detail) {
  // Only "en" and "zh-TW" are matched exactly; every other value, the empty one included, picks
  // the simplified Chinese texts.
  const bool traditional = language == "zh-TW";
  const bool english = language == "en";
  std::string text;
  switch (kind) {
    case FirewallMessage::opened_tool:
      text = english ? "Opened the firewall settings tool " : traditional ? "已為您開啟防火牆設定工具 " : "已为您打开防火墙设置工具 ";
      break;
    case FirewallMessage::run_command:
      text = english ? "Run this command in a terminal to allow TCP 38888 and UDP 38890: "
             : traditional ? "請在終端機中執行以下指令以放行 TCP 38888 與 UDP 38890："
                           : "请在终端中运行以下命令以放行 TCP 38888 与 UDP 38890：";
      break;
    case FirewallMessage::no_firewall:
      // This case returns at once and ignores its detail; the other two append the detail (the
      // tool or the command) to their text.
      return english ? "No active firewall was found: TCP 38888 and UDP 38890 are not blocked"
             : traditional ? "未發現已啟用的防火牆，TCP 38888 與 UDP 38890 未被攔截"
                           : "未发现已启用的防火墙，TCP 38888 与 UDP 38890 未被拦截";
  }
  return text + std::string(detail);
}

IpcReply check_firewall_status_channel(const IpcCaller&, AppState&, json) {
  const FirewallState state = probe_firewall();
  return json{{"hasRule", state.allows_ports}, {"platform", "linux"}};
}

IpcReply open_firewall_settings_channel(const IpcCaller&, AppState&, json) {
  // A failure to start is logged by the opener; the page has nothing to add to it.
  if (const std::optional<std::string> tool = find_firewall_tool(probe_firewall().active)) (void)start_detached({*tool});
  return json{{"success", true}};
}

IpcReply request_firewall_permission_channel(const IpcCaller& caller, AppState&, json) {
  const std::string language = tray_language(caller.app);
  const FirewallState state = probe_firewall();
  if (const std::optional<std::string> tool = find_firewall_tool(state.active)) {
    // A tool that is found but fails to start falls through to the same replies as having no tool
    // at all.
    if (start_detached({*tool})) {
      return json{{"message", firewall_message(language, FirewallMessage::opened_tool, *tool)}, {"success", true}};
    }
  }
  if (state.active == FirewallKind::none) {
    return json{{"message", firewall_message(language, FirewallMessage::no_firewall, "")}, {"success", true}};
  }
  return json{{"message", firewall_message(language, FirewallMessage::run_command, firewall_allow_command(state.active))},
              {"success", true}};
}

IpcReply check_desktop_shortcut_channel(const IpcCaller&, AppState&, json) {
  // desktop_dir fails only without a home folder and never checks that the folder exists, so this
  // is true whenever a home folder is known.
  return json(desktop_dir().ok());
}

}  // namespace velmaren::ipc
