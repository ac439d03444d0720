// The dispatcher until the channel handlers exist: every invoke channel answers the
// unsupported-channel object and every one-way channel is ignored, except the few that start-up
// of the main page needs: "window-show" (both kinds), and the one-way "renderer-ready" and
// "confirm-quit".
#pragma once

#include "ipc/dispatcher.h"

namespace velmaren::ipc {

class StarterDispatcher : public IpcDispatcher {
 public:
  IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
  IpcReply send(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override;
};

// Shows the calling window, then focuses it; a failed show skips the focus. Reply null.
IpcReply show_calling_window(const IpcCaller& caller);

// Marks the main page ready and emits the file paths that waited for it (emit failure ignored).
IpcReply mark_renderer_ready(const IpcCaller& caller);

// Sets quit_confirmed, then asks the shell to end the program with code 0 (the run-event
// handling sees the flag and lets the exit through).
IpcReply confirm_quit(const IpcCaller& caller);

}  // namespace velmaren::ipc
