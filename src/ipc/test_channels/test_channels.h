// Channels that exist only in test builds of the program, for the page harness and the
// benchmark. This library is linked by test programs only; the shipped program never links it.
//
//   "test-delay" [ms, value]: waits ms milliseconds (a non-negative integer, else 0, at most
//       60 s), then answers value (null when absent).
//   "test-emit" [threads, count, event]: starts `threads` threads (1 to 64, else 1) that each
//       emit `count` (0 to 1,000,000, else 0) events named `event` (default "test-event")
//       with {"emitter": i, "seq": n}, n counting from 0 within each emitter; answers
//       {"success": true, "emitted": total, "maxEmitMicros": the slowest single emit} once all
//       have emitted.
//
// Every other channel goes to the wrapped dispatcher.
#pragma once

#include <memory>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

class TestChannelDispatcher : public IpcDispatcher {
 public:
  explicit TestChannelDispatcher(std::shared_ptr<IpcDispatcher> inner);
  IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
  IpcReply send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;

 private:
  std::shared_ptr<IpcDispatcher> inner_;
};

}  // namespace velmaren::ipc
