// The secondary windows the pages open (chat popup, chat search, device details, image preview,
// Markdown editor, about) and the link preview. Each window channel computes a label and an
// initial message from its argument: a window with that label gets the message at once and is
// shown and focused; otherwise the window is made, and its page gets the message 200 ms after
// its document has loaded. One window exists per label.
//
// The link preview opens only "http://" and "https://" addresses with the system's opener.
//
// Threading: dispatcher workers; the shell makes and drives the windows on the GUI thread.
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

// The window's initialization script: after DOMContentLoaded, 200 ms later, posts the message.
std::string post_after_load_script(std::string_view message_json);

IpcReply open_chat_popup_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply open_chat_search_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply open_device_details_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply open_image_preview_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply open_markdown_editor_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply show_about_dialog_channel(const IpcCaller& caller, AppState& state, json args);
IpcReply open_link_preview_channel(const IpcCaller& caller, AppState& state, json args);

}  // namespace velmaren::ipc
