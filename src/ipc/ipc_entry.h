// The entry of the two page commands: the command table, the reading of the request, and the
// thread each command runs on. The shell hands every page call here and carries the outcome
// back to the page; nothing here touches a window or blocks the caller.
//
// Threading: handle_invoke() may be called on the GUI thread and returns at once. The outcome
// arrives through `done`, exactly once, on a pool thread (or on the calling thread when the
// request is refused before anything runs); the shell queues it to the page. An invoke runs on
// the blocking pool, a send on the command pool; neither ever runs on the calling thread. A
// setter of a stored setting ("set-…") runs on the settings lane, one at a time in the order the calls arrived: a
// page may send several without waiting for each answer, and they take effect in its order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/blocking_pool.h"
#include "ipc/dispatcher.h"
#include "ipc/ipc_request.h"

namespace velmaren::ipc {

inline constexpr std::string_view kJoinErrorPrefix = "ipc task join error: ";

using IpcDone = std::function<void(IpcReply)>;

struct IpcEntryLimits {
  BlockingPoolLimits blocking{};
  // One-way channels are short; a few threads keep the GUI thread free of them.
  BlockingPoolLimits commands{2, 16, std::chrono::milliseconds(10'000)};
  // One thread: the order of the setters is the order of their calls.
  BlockingPoolLimits settings{1, 1, std::chrono::milliseconds(10'000)};
  // One thread: a later push of the tray's or the menu's data replaces an earlier one only
  // after it.
  BlockingPoolLimits pushes{1, 1, std::chrono::milliseconds(10'000)};
};

// Whether an invoke of this channel runs on the settings lane.
bool runs_on_settings_lane(std::string_view channel);
// Whether a one-way call of this channel runs on the pushes lane: the channels whose call
// replaces what an earlier one set (the tray's devices and own name, the interface language,
// the menu's recent transfers), so that they take effect in the order the page sent them.
bool runs_on_pushes_lane(std::string_view channel);

class IpcEntry {
 public:
  IpcEntry(AppHandle app, std::shared_ptr<IpcDispatcher> dispatcher, IpcEntryLimits limits = {});
  ~IpcEntry();
  IpcEntry(const IpcEntry&) = delete;
  IpcEntry& operator=(const IpcEntry&) = delete;

  // The command table: "ipc_invoke" and "ipc_send", byte for byte. Any other name answers
  // false, `done` is not called, and the shell refuses the call as an unknown command.
  bool handle_invoke(std::string_view command, std::string window, const json& request, IpcDone done);

  // The two commands on an already read request.
  void ipc_invoke(std::string window, IpcRequest request, IpcDone done);
  void ipc_send(std::string window, IpcRequest request, IpcDone done);

  // Lets running calls finish and joins the pools; later calls are dropped unanswered.
  void stop();

 private:
  AppHandle app_;
  std::shared_ptr<IpcDispatcher> dispatcher_;
  BlockingPool blocking_;
  BlockingPool commands_;
  BlockingPool settings_;
  BlockingPool pushes_;
};

}  // namespace velmaren::ipc
