/*
 * Wires the peer HTTP listener into the startup loops and lets it be stopped: the loop and
 * request_stop share one ListenerControl.
 */
#include "app/startup/core_loops.h"

#include "http_server/limits.h"
#include "http_server/listener.h"

namespace velmaren {

struct CoreLoopSet::Controls {
  ListenerControl listener;
};

CoreLoopSet::CoreLoopSet() : controls_(std::make_unique<Controls>()) {}
CoreLoopSet::~CoreLoopSet() = default;

CoreLoops CoreLoopSet::loops() {
  CoreLoops loops;
  Controls* controls = controls_.get();
  // The lambda keeps a raw Controls pointer, so this CoreLoopSet must outlive the running loop;
  // the heap allocation keeps that address fixed.
  loops.http_listener = [controls](AppHandle app) { http_listener_loop(std::move(app), kPeerPort, controls->listener); };
  return loops;
}

void CoreLoopSet::request_stop() { controls_->listener.request_stop(); }

}  // namespace velmaren
