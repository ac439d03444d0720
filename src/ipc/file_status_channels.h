// The pages' small file-system operations and the firewall panes: listing the files below a
// dropped folder, the status of a path, creating a folder, the firewall help's three channels
// and whether the Desktop folder is known.
//
// The firewall channels read the state of ufw or firewalld (each call of a tool bounded in
// time) and open the desktop's firewall tool (gufw, firewall-config) when one is installed; the
// permission request otherwise answers with the command that opens the two ports.
//
// Threading: dispatcher workers; nothing here keeps state or takes a lock.
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// The texts of "request-firewall-permission", in
// the interface language ("zh-CN", "zh-TW", "en"; anything else reads as "zh-CN"). `detail` is
// the tool's name or the command.
enum class FirewallMessage { opened_tool, run_command, no_firewall };
std::string firewall_message(std::string_view language, FirewallMessage kind, std::string_view detail);

// Every regular file below the folder ("~/" expanded), depth first in listing order; hidden
// names are skipped with everything below them; a folder reached again through links is not
// entered twice. Empty for a missing folder or a file.
json list_directory_files(std::string_view path);

// {"isDirectory", "isFile", "mtime", "size"} of the path ("~/" expanded, links followed), or
// null when it cannot be examined. mtime is 0 before 1970.
json file_stat_info(std::string_view path);

// Creates the folder with every missing parent (0777 under the umask). An existing folder and
// the empty path are success; anything in the way fails with the system's text.
Status ensure_directory(std::string_view path);

// The user's Desktop folder: XDG_DESKTOP_DIR of the user-dirs file when it names one, else
// "Desktop" under the home folder ($HOME, else the user database). Fails without a home folder.
Result<std::string> desktop_dir();

// The channels; each reads its path from args[0] (a text, else empty).
IpcReply list_directory_files_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_file_stat_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply ensure_directory_channel(const IpcCaller& caller, AppState& state, json args);
// {"platform": "linux", "hasRule": both ports reach us}.
IpcReply check_firewall_status_channel(const IpcCaller& caller, AppState& state, json args);
// Starts the firewall tool when one is installed; {"success": true} either way.
IpcReply open_firewall_settings_channel(const IpcCaller& caller, AppState& state, json args);
// {"success": true, "message"}: the tool was opened, else the command that opens the two ports
// with the active firewall, else that no firewall is active.
IpcReply request_firewall_permission_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply check_desktop_shortcut_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc
