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
//   "test-emit-payload" [event, payload]: emits one event of that name (a non-empty text) with
//       the payload as given (null when absent), as the native side would; answers
//       {"success": true}, or {"success": false, "error": ...} without a name or when the emit
//       fails.
//   "test-release-ready": when the dispatcher holds "renderer-ready" back (made with
//       hold_renderer_ready), passes on the held one (waiting up to 15 s for it), as from the
//       caller's window, once; later ones pass straight through. Lets a test look at the page before the waiting file
//       shares are delivered. Answers {"success": false, "error": ...} when none came in time or
//       passing it on failed.
//
// Every other channel goes to the wrapped dispatcher.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

class TestChannelDispatcher : public IpcDispatcher {
 public:
  explicit TestChannelDispatcher(std::shared_ptr<IpcDispatcher> inner, bool hold_renderer_ready = false);
  IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
  IpcReply send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;

 private:
  IpcReply release_ready(const IpcCaller& caller, AppState& state);

  std::shared_ptr<IpcDispatcher> inner_;
  std::mutex hold_mutex_;
  bool holding_;                // until the first "renderer-ready" is released
  std::optional<json> held_;  // its arguments, once it came
  std::condition_variable held_came_;
};

}  // namespace velmaren::ipc
