#include "program/core_loops.h"

#include <stop_token>

#include "discovery/background.h"
#include "discovery/heartbeat.h"
#include "discovery/responder.h"
#include "http_server/limits.h"
#include "http_server/listener.h"

namespace velmaren {

struct CoreLoopSet::Controls {
  ListenerControl listener;
  // One source for every discovery loop: they all end with the program.
  std::stop_source discovery;
  std::stop_source clipboard;
  std::shared_ptr<ClipboardReader> clipboard_reader;
  SteadyWatchClock clock;
};

CoreLoopSet::CoreLoopSet() : controls_(std::make_unique<Controls>()) {}
CoreLoopSet::~CoreLoopSet() = default;

void CoreLoopSet::set_clipboard_reader(std::shared_ptr<ClipboardReader> reader) {
  controls_->clipboard_reader = std::move(reader);
}

CoreLoops CoreLoopSet::loops() {
  CoreLoops loops;
  Controls* controls = controls_.get();
  loops.http_listener = [controls](AppHandle app) {
    http_listener_loop(std::move(app), kPeerPort, controls->listener);
  };
  loops.udp_discovery_responder = [controls](AppHandle app) {
    discovery::udp_responder_thread_main(controls->discovery.get_token(), std::move(app));
  };
  loops.background_scan = [controls](AppHandle app) {
    discovery::background_scan_thread_main(controls->discovery.get_token(), std::move(app));
  };
  loops.heartbeat = [controls](AppHandle app) {
    discovery::heartbeat_thread_main(controls->discovery.get_token(), std::move(app));
  };
  loops.network_monitor = [controls](AppHandle app) {
    discovery::network_monitor_thread_main(controls->discovery.get_token(), std::move(app));
  };
  if (controls->clipboard_reader) {
    loops.clipboard_watch = [controls](AppHandle app) {
      clipboard_watch_loop(controls->clipboard.get_token(), app, *controls->clipboard_reader, controls->clock);
    };
  }
  return loops;
}

void CoreLoopSet::request_stop() {
  controls_->listener.request_stop();
  controls_->discovery.request_stop();
  controls_->clipboard.request_stop();
}

}  // namespace velmaren
