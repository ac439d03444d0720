// The program's dispatcher: every awaited call goes through the invoke-channel table (channels
// not built yet answer the unsupported-channel object), every one-way call through the one-way
// routing.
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
