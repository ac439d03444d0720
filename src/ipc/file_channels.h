// The pages' file channels: opening and revealing paths, existence, deleting a file (to the
// Trash or for good) and a device's received files, dragging a file out, saving a previewed
// image, and the two media channels this build answers with fixed values.
//
// Deleting is held to what the pages delete: a regular file inside the storage folder or a
// path that the database knows (table files). Any other path is refused and nothing moves, so
// that a page cannot remove arbitrary files of the user. The Trash is the desktop's own, through
// `gio trash`.
//
// Threading: dispatcher workers. The database lock is held only to read a setting or the
// storage folder, and across the removal of a device's folder; "image-preview:save-as" blocks
// its worker until the user closes the save dialog.
#pragma once

#include <string>
#include <string_view>

#include "db/connection.h"
#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// Moves the file to the user's Trash ("gio trash -- <path>"); fails with the tool's output, or
// the system's text when it cannot be started.
Status move_to_trash(const std::string& path);

// Whether "delete-file" may remove this existing regular file: it lies inside the storage
// folder (links resolved), or a message, a transfer or a favorite of the database refers to the
// file row of exactly this path (a row that only a share link refers to does not count). The
// caller holds the database lock.
Result<bool> may_delete_file(const db::Connection& connection, const std::string& storage_root,
                             const std::string& path);

IpcReply open_path_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply show_item_in_folder_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply file_exists_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply delete_file_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply delete_device_files_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply start_drag_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply image_save_as_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply media_get_base_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply video_get_meta_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc
