#include "ipc/starter_dispatcher.h"

#include <utility>

namespace velmaren::ipc {

json unsupported_channel_reply(std::string_view channel) {
  return json{{"success", false}, {"error", "unsupported channel: " + std::string(channel)}};
}

IpcReply StarterDispatcher::invoke(const IpcCaller& caller, AppState&, std::string_view channel, json) {
  if (channel == "window-show") return show_calling_window(caller);
  return unsupported_channel_reply(channel);
}

IpcReply StarterDispatcher::send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  return dispatch_one_way_channel(caller, state, channel, std::move(args));
}

}  // namespace velmaren::ipc
