// The channel dispatcher behind the two page commands, as an interface: the entry (IpcEntry)
// reads the request and picks the thread, the dispatcher matches the channel name byte for
// byte and runs its handler.
//
// Replies: a JSON value resolves the page's call; an error text rejects it unchanged. A handler
// that throws is a broken invariant: the entry turns it into "ipc task join error: " and the
// exception's text, for that call only.
//
// Threading: invoke() runs on a thread of the blocking pool and may block; send() runs on a
// command thread and must stay short. Both may run on several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "state/app_state.h"

namespace velmaren::ipc {

using IpcReply = Result<json>;

// The values the shell hands with every call besides the request.
struct IpcCaller {
  AppHandle app;
  // Label of the window whose page made the call.
  std::string window;
  // Work that must wait until the reply has been handed to the shell (the restart after
  // "reset-all-data"); the entry runs it then. Absent for calls made outside the entry.
  std::shared_ptr<std::function<void()>> after_reply = nullptr;
};

// Puts `work` in the caller's after-reply slot, or runs it now when the call has none.
void run_after_reply(const IpcCaller& caller, std::function<void()> work);

class IpcDispatcher {
 public:
  virtual ~IpcDispatcher() = default;
  // An awaited channel. An unknown name resolves with the unsupported-channel failure object.
  virtual IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) = 0;
  // A one-way channel; the reply is null unless a step fails. An unknown name is ignored.
  virtual IpcReply send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) = 0;
};

// {"success": false, "error": "unsupported channel: " + channel}
json unsupported_channel_reply(std::string_view channel);

}  // namespace velmaren::ipc
