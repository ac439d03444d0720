/*
 * Routes invoke calls and one-way sends to the channel table, builds the unsupported-channel
 * reply, and defers work until after a reply.
 */
#include "ipc/starter_dispatcher.h"

#include <utility>

#include "ipc/channel_table.h"

namespace velmaren::ipc {

json unsupported_channel_reply(std::string_view channel) {
  return json{{"success", false}, {"error", "unsupported channel: " + std::string(channel)}};
}

// With an after_reply slot, the work runs once the reply is out; without one, it runs now.
void run_after_reply(const IpcCaller& caller, std::function<void()> work) {
  if (caller.after_reply) {
    *caller.after_reply = std::move(work);
  } else {
    work();
  }
}

IpcReply StarterDispatcher::invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  return dispatch_ipc_channel(caller, state, channel, std::move(args));
}

IpcReply StarterDispatcher::send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  return dispatch_one_way_channel(caller, state, channel, std::move(args));
}

}  // namespace velmaren::ipc
