// The pages' clipboard channels: the clipboard's text, its files or image, writing text, and
// putting a file or an image on it. Every text and file the program writes is first recorded
// in AppState::written_clipboard, so that the clipboard watcher does not report it back.
//
// A file goes on the clipboard as its URL ("text/uri-list" and the file managers' form) through
// the shell: no script or command is made from the path. A clipboard image handed to the pages
// is written as a PNG to the temporary folder, created new (never over an existing file) and
// readable by the user only.
//
// Threading: dispatcher workers; the clipboard calls wait for the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// The largest file "image-preview:copy-clipboard" reads to put its picture on the clipboard:
// room for any real photograph or screenshot, and a bound on what one call may hold in memory.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull * 1024 * 1024;

// The paths, in order, whose status can be read and that are regular files (links by target).
std::vector<std::string> keep_existing_regular_files(const std::vector<std::string>& paths);

// Writes the PNG as "velmaren-clipboard-<ms>.png" in `folder`, created with O_EXCL and mode
// 0600; on a clash the next millisecond's name is tried. Answers the path.
Result<std::string> write_clipboard_png(const std::string& folder, std::uint64_t millis, std::string_view png);

// The process's temporary folder ($TMPDIR, else /tmp).
std::string temporary_folder();

// Records the path as written, then puts the file on the clipboard.
Status copy_file_to_clipboard(const IpcCaller& caller, AppState& state, const std::string& path);

IpcReply copy_file_to_clipboard_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_clipboard_content_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply set_clipboard_content_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply get_clipboard_files_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply image_copy_clipboard_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc
