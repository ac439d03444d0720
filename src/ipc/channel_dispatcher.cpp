/*
 * Routes two-way calls through the channel table and one-way sends through the one_way_ member,
 * passing the caller, state and arguments on unchanged.
 */
#include "ipc/channel_dispatcher.h"

#include "ipc/channel_table.h"

namespace velmaren::ipc {

IpcReply ChannelDispatcher::invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  return dispatch_ipc_channel(caller, state, channel, std::move(args));
}

IpcReply ChannelDispatcher::send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) {
  return one_way_.send(caller, state, channel, std::move(args));
}

}  // namespace velmaren::ipc
