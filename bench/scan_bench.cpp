// Time of one full LAN scan over one /24 with two live peers, on a private LAN of network
// namespaces (never the machine's own network), against the bar of 3.5 s: the 2 s datagram
// window runs beside the probe sweep of 253 addresses by 64 threads.
//
// Usage: build/bench/bench_scan_bench   (needs root for the namespaces; skips without it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "program/headless_shell.h"
#include "support/discovery/netns_lan.h"
#include "state/app_state.h"
#include "discovery/lan_scan.h"
#include "discovery/responder.h"
#include "http_server/listener.h"

namespace {

using namespace velmaren;
using namespace velmaren::discovery;

// The median is taken over these rounds: with 5 sorted times, index 5 / 2 = 2 picks the third
// fastest.
constexpr int kRounds = 5;
// Used only in the printed lines and as the divisor of ratio_vs_bar; the exit code depends on the
// device count, not on this bar.
constexpr double kBarMs = 3500;

// One device of the test LAN. Members are built in declaration order, so `shell` exists before
// `app`, which is constructed from it.
struct Host {
  explicit Host(const std::string& id) {
    auto state = std::make_unique<AppState>();
    state->device_id = id;
    *state->device_name.write() = id;
    app.manage_state(std::move(state));
  }
  HeadlessShell shell;
  AppHandle app{shell};
  PeerServer server;
  std::jthread responder;
};

}  // namespace

int main() {
  std::string why_not;
  // Three namespaces: index 1 runs the scan and indexes 2 and 3 host the two answering peers.
  auto lan = testing::NetnsLan::create(3, &why_not);
  if (!lan) {
    std::fprintf(stderr, "scan_bench skipped: %s\n", why_not.c_str());
    // Returns 77, distinct from the 1 used for real failures, so a run without the needed
    // privileges reads as a skip.
    return 77;
  }
  std::vector<std::unique_ptr<Host>> hosts;
  for (int i = 1; i <= 3; ++i) hosts.push_back(std::make_unique<Host>("device-h" + std::to_string(i)));
  const DiscoveryEnv env = default_discovery_env();
  for (int i = 2; i <= 3; ++i) {
    Host& host = *hosts[static_cast<std::size_t>(i - 1)];
    // The lambda holds `host` and `env` by reference; both outlive the thread because it is reset
    // before main returns.
    host.responder = lan->start_in(i, [&host, &env](std::stop_token stop) {
      (void)udp_discovery_responder(host.app, env, stop);
    });
    // A non-empty result from run_in is an error message, and the benchmark stops with exit code
    // 1.
    const std::string entered = lan->run_in(i, [&] { (void)host.server.start(host.app); });
    if (!entered.empty()) {
      std::fprintf(stderr, "scan_bench: %s\n", entered.c_str());
      return 1;
    }
  }

  std::vector<double> times;
  std::size_t found = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string entered = lan->run_in(1, [&] {
      const auto start = std::chrono::steady_clock::now();
      const auto devices = scan_lan(hosts[0]->app, env);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      // Only the last round's count reaches the exit check, and a failed scan counts as 0 devices.
      found = devices.ok() ? devices->size() : 0;
    });
    if (!entered.empty()) {
      std::fprintf(stderr, "scan_bench: %s\n", entered.c_str());
      return 1;
    }
  }
  for (auto& host : hosts) {
    host->server.stop();
    // Assigning an empty jthread requests stop on the old thread and joins it before the hosts are
    // destroyed.
    host->responder = {};
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("scan_devices_found %zu devices\n", found);
  std::printf("scan_lan_best %.0f ms\n", times.front());
  std::printf("scan_lan_median %.0f ms\n", median);
  std::printf("scan_lan_worst %.0f ms\n", times.back());
  std::printf("bar %.0f ms\n", kBarMs);
  std::printf("ratio_vs_bar %.2f x\n", median / kBarMs);
  // Success needs exactly the two peers found in the last round.
  return found == 2 ? 0 : 1;
}
