/*
 * Builds the thread bodies of the program's long-lived loops and owns the stop controls they
 * watch. Each loop is a lambda that names its thread and runs one loop with a token or control
 * from Controls. The four discovery loops share one stop source, so a single request ends them
 * all. The lambdas capture Controls by raw pointer, so the CoreLoopSet must outlive every started
 * loop. request_stop only signals and waits for nothing.
 */
#include "program/core_loops.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/log.h"
#include "core/small_thread.h"

#include "discovery/background.h"
#include "discovery/heartbeat.h"
#include "discovery/responder.h"
#include "http_server/limits.h"
#include "http_server/listener.h"
#include "http_server/transfer_storage.h"

namespace velmaren {

namespace {

// How often abandoned incoming transfers are looked for, after the look at start-up.
constexpr std::chrono::hours kHousekeepingInterval{24};

// Does one pass at start-up, then waits. wait_for with a stop token and a predicate that is never
// true returns only on a stop request or after kHousekeepingInterval. A failed pass or a zero
// count logs nothing.
void transfer_housekeeping_loop(std::stop_token stop, AppHandle app) {
  std::mutex mutex;
  std::condition_variable_any woken;
  do {
    if (auto removed = remove_abandoned_transfers(app, std::chrono::system_clock::now()); removed && *removed > 0) {
      log_notice("FileTransfer", "Removed the chunks of abandoned incoming transfers: " + std::to_string(*removed));
    }
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, kHousekeepingInterval, [] { return false; });
  } while (!stop.stop_requested());
}

}  // namespace

struct CoreLoopSet::Controls {
  ListenerControl listener;
  // One source for every discovery loop: they all end with the program.
  std::stop_source discovery;
  std::stop_source clipboard;
  std::stop_source housekeeping;
  std::shared_ptr<ClipboardReader> clipboard_reader;
  SteadyWatchClock clock;
};

// The destructor is defaulted here rather than in the header because Controls is a complete type
// only in this file.
CoreLoopSet::CoreLoopSet() : controls_(std::make_unique<Controls>()) {}
CoreLoopSet::~CoreLoopSet() = default;

void CoreLoopSet::set_clipboard_reader(std::shared_ptr<ClipboardReader> reader) {
  controls_->clipboard_reader = std::move(reader);
}

CoreLoops CoreLoopSet::loops() {
  CoreLoops loops;
  Controls* controls = controls_.get();
  loops.http_listener = [controls](AppHandle app) {
    name_this_thread("vm-listener");
    http_listener_loop(std::move(app), kPeerPort, controls->listener);
  };
  loops.udp_discovery_responder = [controls](AppHandle app) {
    name_this_thread("vm-discovery");
    discovery::udp_responder_thread_main(controls->discovery.get_token(), std::move(app));
  };
  loops.background_scan = [controls](AppHandle app) {
    name_this_thread("vm-scan");
    discovery::background_scan_thread_main(controls->discovery.get_token(), std::move(app));
  };
  loops.heartbeat = [controls](AppHandle app) {
    name_this_thread("vm-heartbeat");
    discovery::heartbeat_thread_main(controls->discovery.get_token(), std::move(app));
  };
  loops.network_monitor = [controls](AppHandle app) {
    name_this_thread("vm-netmonitor");
    discovery::network_monitor_thread_main(controls->discovery.get_token(), std::move(app));
  };
  // The reader is consulted when loops() runs, so a reader set afterwards gets no watcher.
  if (controls->clipboard_reader) {
    loops.clipboard_watch = [controls](AppHandle app) {
      name_this_thread("vm-clipboard");
      clipboard_watch_loop(controls->clipboard.get_token(), app, *controls->clipboard_reader, controls->clock);
    };
  }
  loops.transfer_housekeeping = [controls](AppHandle app) {
    name_this_thread("vm-housekeeping");
    transfer_housekeeping_loop(controls->housekeeping.get_token(), std::move(app));
  };
  return loops;
}

// The clipboard source is signalled even when no watcher was created; with no token taken from it,
// that has no effect.
void CoreLoopSet::request_stop() {
  controls_->listener.request_stop();
  controls_->discovery.request_stop();
  controls_->clipboard.request_stop();
  controls_->housekeeping.request_stop();
}

}  // namespace velmaren
