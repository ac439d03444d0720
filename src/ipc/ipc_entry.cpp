#include "ipc/ipc_entry.h"

#include <exception>
#include <utility>

namespace velmaren::ipc {
namespace {

// Runs one channel; an exception ends only this call, as the join-error rejection.
IpcReply run_guarded(const std::function<IpcReply()>& channel) {
  try {
    return channel();
  } catch (const std::exception& failure) {
    return Err(std::string(kJoinErrorPrefix) + failure.what());
  } catch (...) {
    return Err(std::string(kJoinErrorPrefix) + "a channel handler failed with an unknown exception");
  }
}

// The shell's completion must not end a pool thread.
void deliver(const IpcDone& done, IpcReply reply) {
  try {
    done(std::move(reply));
  } catch (...) {
  }
}

constexpr std::string_view kSetterPrefix = "set-";

}  // namespace

// The setters of stored settings. Writing the clipboard and switching face-to-face mode are no
// settings: they may take long and keep the pool.
bool runs_on_settings_lane(std::string_view channel) {
  return channel.starts_with(kSetterPrefix) && channel != "set-clipboard-content" && channel != "set-f2f-active";
}

bool runs_on_pushes_lane(std::string_view channel) {
  return channel == "tray-update-devices" || channel == "tray-update-self-name" || channel == "app-language-updated" ||
         channel == "menu-update-recent-transfers";
}

IpcEntry::IpcEntry(AppHandle app, std::shared_ptr<IpcDispatcher> dispatcher, IpcEntryLimits limits)
    : app_(std::move(app)),
      dispatcher_(std::move(dispatcher)),
      blocking_(limits.blocking),
      commands_(limits.commands),
      settings_(limits.settings),
      pushes_(limits.pushes) {}

IpcEntry::~IpcEntry() { stop(); }

void IpcEntry::stop() {
  commands_.stop();
  pushes_.stop();
  settings_.stop();
  blocking_.stop();
}

bool IpcEntry::handle_invoke(std::string_view command, std::string window, const json& request,
                             IpcDone done) {
  const bool invoke = command == kInvokeCommand;
  if (!invoke && command != kSendCommand) return false;
  Result<IpcRequest> read = read_ipc_request(command, request);
  if (!read) {
    deliver(done, Err(read.error()));
    return true;
  }
  if (invoke) {
    ipc_invoke(std::move(window), std::move(read).value(), std::move(done));
  } else {
    ipc_send(std::move(window), std::move(read).value(), std::move(done));
  }
  return true;
}

void IpcEntry::ipc_invoke(std::string window, IpcRequest request, IpcDone done) {
  BlockingPool& pool = runs_on_settings_lane(request.channel) ? settings_ : blocking_;
  pool.submit([app = app_, dispatcher = dispatcher_, window = std::move(window),
                    request = std::move(request), done = std::move(done)]() mutable {
    auto after_reply = std::make_shared<std::function<void()>>();
    IpcReply reply = run_guarded([&]() -> IpcReply {
      // The state is taken inside the job: before the setup hands it over this is a broken
      // invariant and rejects only this call.
      AppState& state = app.state();
      return dispatcher->invoke(IpcCaller{app, window, after_reply}, state, request.channel,
                                std::move(request.args));
    });
    deliver(done, std::move(reply));
    if (*after_reply) (void)run_guarded([&]() -> IpcReply {
      (*after_reply)();
      return json(nullptr);
    });
  });
}

void IpcEntry::ipc_send(std::string window, IpcRequest request, IpcDone done) {
  BlockingPool& pool = runs_on_pushes_lane(request.channel) ? pushes_ : commands_;
  pool.submit([app = app_, dispatcher = dispatcher_, window = std::move(window),
                    request = std::move(request), done = std::move(done)]() mutable {
    IpcReply reply = run_guarded([&]() -> IpcReply {
      std::shared_ptr<AppState> state = app.try_state();
      if (!state) return Err("the application state is not ready yet");
      IpcReply outcome =
          dispatcher->send(IpcCaller{app, window}, *state, request.channel, std::move(request.args));
      // A one-way channel answers null whatever its handler built.
      if (outcome) return json(nullptr);
      return outcome;
    });
    deliver(done, std::move(reply));
  });
}

}  // namespace velmaren::ipc
