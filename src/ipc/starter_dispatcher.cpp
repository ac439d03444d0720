#include "ipc/starter_dispatcher.h"

#include <vector>

namespace velmaren::ipc {

json unsupported_channel_reply(std::string_view channel) {
  return json{{"success", false}, {"error", "unsupported channel: " + std::string(channel)}};
}

IpcReply show_calling_window(const IpcCaller& caller) {
  Shell& shell = caller.app.shell();
  if (Status shown = shell.show_window(caller.window); !shown) return Err(shown.error());
  if (Status focused = shell.focus_window(caller.window); !focused) return Err(focused.error());
  return json(nullptr);
}

IpcReply mark_renderer_ready(const IpcCaller& caller) {
  renderer_ready().exchange(true);
  std::vector<std::string> waiting;
  {
    // A poisoned list still holds whole paths (it is only ever appended to or taken), so they
    // are delivered rather than lost.
    auto files = pending_external_files().lock();
    waiting.swap(*files);
  }
  if (!waiting.empty()) (void)emit_external_file_share(caller.app, std::move(waiting));
  return json(nullptr);
}

IpcReply confirm_quit(const IpcCaller& caller) {
  quit_confirmed().exchange(true);
  caller.app.shell().request_exit(0);
  return json(nullptr);
}

IpcReply StarterDispatcher::invoke(const IpcCaller& caller, AppState&, std::string_view channel, json) {
  if (channel == "window-show") return show_calling_window(caller);
  return unsupported_channel_reply(channel);
}

IpcReply StarterDispatcher::send(const IpcCaller& caller, AppState&, std::string_view channel, json) {
  if (channel == "window-show") return show_calling_window(caller);
  if (channel == "renderer-ready") return mark_renderer_ready(caller);
  if (channel == "confirm-quit") return confirm_quit(caller);
  return json(nullptr);
}

}  // namespace velmaren::ipc
