// The dispatcher until the channel handlers exist: every invoke channel answers the
// unsupported-channel object, except "window-show" that start-up of the main page needs; the
// one-way channels are the real ones.
#pragma once

#include "ipc/dispatcher.h"
#include "ipc/one_way_channels.h"

namespace velmaren::ipc {

class StarterDispatcher : public IpcDispatcher {
 public:
  IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
  IpcReply send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
};

}  // namespace velmaren::ipc
