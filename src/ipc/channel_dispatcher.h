// The program's dispatcher: awaited calls go through the channel table; one-way calls go to
// the starter's few one-way channels.
#pragma once

#include "ipc/dispatcher.h"
#include "ipc/starter_dispatcher.h"

namespace velmaren::ipc {

class ChannelDispatcher : public IpcDispatcher {
 public:
  IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
  IpcReply send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;

 private:
  StarterDispatcher one_way_;
};

}  // namespace velmaren::ipc
