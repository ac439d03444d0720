/*
 * Opens the pages' secondary windows and gives each one its initial message. Each channel turns
 * its argument into a label suffix and a message. open_or_post then combines them with a
 * WindowKind constant: the label is the kind's prefix plus the suffix. The same JSON text is
 * either built into a new window's initialization script or posted straight into the existing
 * window. Image preview and about use an empty suffix, so each of them has a single window.
 */
#include "ipc/secondary_windows.h"

#include "desktop/run_events.h"
#include "ipc/channel_args.h"
#include "ipc/ipc_request.h"

namespace velmaren::ipc {

namespace {

// Fixed page, title and geometry for one kind of window; the prefix plus a per-call id forms the
// label that decides whether a window is reused.
struct WindowKind {
  std::string_view label_prefix;
  std::string_view page;
  std::string_view title;
  int width, height, min_width, min_height;
  bool resizable;
  bool visible;
};

constexpr WindowKind kChatPopup{"chatPopup_", "chatPopup.html", "Chat Popup", 780, 700, 500, 500, true, true};
constexpr WindowKind kChatSearch{"chatSearch_", "chatSearch.html", "Chat Search", 860, 620, 640, 480, true, true};
constexpr WindowKind kDeviceDetails{"deviceDetails_", "deviceDetails.html", "Device Details", 420, 640, 360, 500,
                                    false, true};
constexpr WindowKind kImagePreview{"imagePreview", "imagePreview.html", "Image Preview", 900, 700, 600, 400, true, true};
constexpr WindowKind kMarkdownEditor{"markdownEditor_", "markdownEditor.html", "Markdown Editor", 1180, 820, 900, 640,
                                     true, true};
// The about page shows its window itself once it has drawn.
constexpr WindowKind kAbout{kAboutWindow, "about.html", "关于岚舟", 280, 330, 0, 0, false, false};

json member_or(const json& object, std::string_view key, json fallback) {
  if (!object.is_object()) return fallback;
  const auto found = object.find(key);
  return found == object.end() ? fallback : *found;
}

// The message is serialised once, so a new window's script and a reused window's postMessage carry
// the same text. A failed open rejects the call. On a reused window, failures of the script, show
// and focus are ignored, and the reply is success either way.
IpcReply open_or_post(const IpcCaller& caller, const WindowKind& kind, std::string_view label_id,
                      const json& message) {
  Shell& shell = caller.app.shell();
  const std::string text = dump_json(message);
  NewWindow window;
  window.label = std::string(kind.label_prefix) + std::string(label_id);
  window.page = std::string(kind.page);
  window.title = std::string(kind.title);
  window.width = kind.width;
  window.height = kind.height;
  window.min_width = kind.min_width;
  window.min_height = kind.min_height;
  window.resizable = kind.resizable;
  window.visible = kind.visible;
  window.init_script = post_after_load_script(text);
  Result<bool> made = shell.open_window(window);
  if (!made) return Err(made.error());
  if (!*made) {
    // The window was there: it re-initialises from this message at once.
    (void)shell.eval_script(window.label, "window.postMessage(" + text + ", '*');");
    (void)shell.show_window(window.label);
    (void)shell.focus_window(window.label);
  }
  return json{{"success", true}};
}

// A copy of the argument with its "type" set (an argument that is no object stays as it is).
json typed_copy(json value, std::string_view type) {
  if (value.is_object()) value["type"] = std::string(type);
  return value;
}

}  // namespace

// The message text is spliced into the script as a JavaScript literal; the listener waits for
// DOMContentLoaded and then 200 ms more before posting to its own window.
std::string post_after_load_script(std::string_view message_json) {
  return "\ndocument.addEventListener('DOMContentLoaded', () => {\n  setTimeout(() => window.postMessage(" +
         std::string(message_json) + ", '*'), 200);\n});\n";
}

IpcReply open_chat_popup_channel(const IpcCaller& caller, AppState&, json args) {
  json arg = first_arg_or_null(args);
  // The label ends with the deviceId text, so each device gets its own popup and a repeated call
  // re-initialises that popup.
  const std::string id = text_member_or(arg, "deviceId");
  return open_or_post(caller, kChatPopup, id, typed_copy(std::move(arg), "init-chat-popup"));
}

IpcReply open_chat_search_channel(const IpcCaller& caller, AppState&, json args) {
  json arg = first_arg_or_null(args);
  const std::string id = text_member_or(arg, "deviceId");
  return open_or_post(caller, kChatSearch, id, typed_copy(std::move(arg), "init-chat-search"));
}

IpcReply open_device_details_channel(const IpcCaller& caller, AppState&, json args) {
  const json arg = first_arg_or_null(args);
  // Unlike the chat channels, this message is built afresh: only device, theme (default "light")
  // and type are sent, and the label comes from the device's "id".
  const json device = member_or(arg, "device", nullptr);
  const json message{{"device", device},
                     {"theme", text_member_or(arg, "theme", "light")},
                     {"type", "init-device-details"}};
  return open_or_post(caller, kDeviceDetails, text_member_or(device, "id"), message);
}

IpcReply open_image_preview_channel(const IpcCaller& caller, AppState&, json args) {
  const json arg = first_arg_or_null(args);
  // This message has no "type" member, and every call shares the label "imagePreview", so a second
  // preview reposts its images into the open window; images default to [] and initialIndex to 0.
  const json message{{"images", member_or(arg, "images", json::array())},
                     {"initialIndex", member_or(arg, "initialIndex", 0)}};
  return open_or_post(caller, kImagePreview, "", message);
}

IpcReply open_markdown_editor_channel(const IpcCaller& caller, AppState&, json args) {
  const json arg = first_arg_or_null(args);
  // The id (default "default") names both the window and the message, so each document id gets one
  // editor.
  const std::string id = text_member_or(arg, "id", "default");
  const json message{{"content", member_or(arg, "content", "")},
                     {"id", id},
                     {"theme", member_or(arg, "theme", "light")},
                     {"type", "init-markdown-editor"}};
  return open_or_post(caller, kMarkdownEditor, id, message);
}

IpcReply show_about_dialog_channel(const IpcCaller& caller, AppState&, json args) {
  const json arg = first_arg_or_null(args);
  const json message{{"theme", text_member_or(arg, "theme", "light")}, {"type", "init-about"}};
  return open_or_post(caller, kAbout, "", message);
}

IpcReply open_link_preview_channel(const IpcCaller& caller, AppState&, json args) {
  const std::string url = text_member_or(ipc_arg(args, 0), "url");
  // Only web addresses: "begins with http" alone would hand "httpx:..." to the opener as a path.
  if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) (void)caller.app.shell().open_path(url, false);
  // Success is answered even when the address was refused or the opener failed.
  return json{{"success", true}};
}

}  // namespace velmaren::ipc
