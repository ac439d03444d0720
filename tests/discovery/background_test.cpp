// The background scan and the network monitor. Every test that may scan runs on a host of a
// private namespace LAN; none scans the machine's own network.
#include "discovery/background.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/discovery/fake_clock.h"
#include "discovery/responder.h"
#include "support/discovery/netns_lan.h"
#include "support/discovery/presence_host.h"

namespace velmaren::discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::NetnsLan;
using testing::PresenceHost;

// Fixture with a two-host namespace LAN: host 1 runs the scan as host_, host 2 can run the
// responder of peer_. The test is skipped, not failed, when the LAN cannot be built, and every
// wait of the code under test goes to a FakeClock, so nothing really sleeps.
class BackgroundScan : public ::testing::Test {
 protected:
  // The clock pointer is set after env_ is copied from the defaults; in the other order the
  // assignment would put the default clock back.
  void SetUp() override {
    std::string why_not;
    lan_ = NetnsLan::create(2, &why_not);
    if (!lan_) GTEST_SKIP() << why_not;
    env_ = default_discovery_env();
    env_.clock = &clock_;
  }
  // Assigning an empty jthread asks the responder thread to stop and joins it, so it has ended
  // before the LAN's recorded failures are read.
  void TearDown() override {
    responder_ = {};
    if (lan_) {
      EXPECT_EQ(lan_->failures(), "");
    }
  }

  // The responder gets its own default env rather than env_, so it runs on the real clock. The
  // scan must not start until it answers on the discovery port, or the pass could miss the peer.
  void start_peer_responder() {
    const DiscoveryEnv env = default_discovery_env();
    responder_ = lan_->start_in(2, [this, env](std::stop_token stop) {
      (void)udp_discovery_responder(peer_.app, env, stop);
    });
    ASSERT_TRUE(lan_->wait_for_responder(2, env.discovery_port)) << "the peer's responder never answered";
  }

  // Runs fn on host 1 with standard output and error captured; answers them.
  std::pair<std::string, std::string> on_host1(const std::function<void()>& fn) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The text returned by run_in is expected to be empty; anything else is reported as a failure
    // while the captured output is still returned.
    const std::string entered = lan_->run_in(1, fn);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(entered, "");
    return {out, err};
  }

  // The scan-progress events are dropped, since there is one for each probed address; what remains
  // is the order of the start and end events.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : host_.shell.events()) {
      if (event.name != "scan-progress") names.push_back(event.name);
    }
    return names;
  }

  std::unique_ptr<NetnsLan> lan_;
  FakeClock clock_;
  DiscoveryEnv env_;
  PresenceHost host_{"device-h1"};
  PresenceHost peer_{"device-h2"};
  std::jthread responder_;
};

// With the peer answering, one pass emits scan-start with a null payload and then scan-end listing
// only device-h2. The interval "+45" is read as 45, so a leading plus sign is accepted.
TEST_F(BackgroundScan, PassScansEmitsAndReconciles) {
  start_peer_responder();
  std::chrono::seconds pause{};
  host_.set_setting("set-discovery-interval", "+45");
  const auto [out, err] = on_host1([&] { pause = background_scan_pass(host_.app, env_); });
  EXPECT_EQ(pause, 45s);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"scan-start", "scan-end"}));
  EXPECT_TRUE(host_.shell.events_named("scan-start")[0].payload.is_null());
  const json end = host_.shell.events_named("scan-end")[0].payload;
  ASSERT_EQ(end["devices"].size(), 1u) << end.dump();
  EXPECT_EQ(end["devices"][0]["id"], "device-h2");
  EXPECT_EQ(out, "[BGScan] reconcile: discovered=1, bound=0, autoUpdateIp=true\n");
  EXPECT_EQ(err, "");
}

TEST_F(BackgroundScan, ScanningOffDoesNothingButPauses) {
  struct Case {
    const char* auto_discovery;
    const char* interval;
    std::chrono::seconds pause;
  };
  // In the rows, a pause is still returned while scanning is off; an interval of "0" becomes 1 s;
  // the quoted JSON string "true" with the non-number "abc" gives the 30 s fallback.
  const Case cases[] = {{"false", "60", 60s}, {"false", "0", 1s}, {"\"true\"", "abc", 30s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    host_.set_setting("set-auto-discovery", c.auto_discovery);
    host_.set_setting("set-discovery-interval", c.interval);
    std::chrono::seconds pause{};
    on_host1([&] { pause = background_scan_pass(host_.app, env_); });
    EXPECT_EQ(pause, c.pause);
  }
  // This is checked only after all three rows, so none of them may emit an event, not even the row
  // whose auto-discovery value is the string "true".
  EXPECT_TRUE(host_.shell.events().empty());
}

// A scan that cannot open its socket still ends with "scan-end" and an empty list.
TEST_F(BackgroundScan, FailedScanIsLoggedAndStillEnds) {
  host_.set_setting("set-discovery-interval", "5");
  std::chrono::seconds pause{};
  const auto [out, err] = on_host1([&] {
    // Only the soft limit on open descriptors is set to 0, inside host 1. The saved limits are put
    // back at once so the rest of the test can open files.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = 0;  // no new descriptor at all: the scan's socket cannot be made
    ::setrlimit(RLIMIT_NOFILE, &none);
    pause = background_scan_pass(host_.app, env_);
    ::setrlimit(RLIMIT_NOFILE, &saved);
  });
  EXPECT_EQ(pause, 5s);
  // rfind from position 0 matches only at the start of the text, so this is a prefix check and the
  // rest of the error line may vary.
  EXPECT_EQ(err.rfind("[BGScan] scan_lan failed: Too many open files", 0), 0u) << err;
  EXPECT_EQ(event_names(), (std::vector<std::string>{"scan-start", "scan-end"}));
  EXPECT_EQ(host_.shell.events_named("scan-end")[0].payload, json::parse(R"({"devices":[]})"));
  EXPECT_EQ(out, "");
}

// The loop: 5 s before the first pass, then the interval after each pass, the settings read
// again every pass; with scanning on and an interval of 0 the passes follow back to back.
TEST_F(BackgroundScan, LoopWaitsFirstThenFollowsTheSettings) {
  // Trace with hook indexes counted from 0: sleep 0 is the first 5 s wait; passes with scanning
  // off and an interval of 0 give sleeps 1 and 2 of 1 s. The hook at sleep 2 sets 60, so the next
  // pass gives 60 s. The hook at sleep 3 turns scanning on with an interval of 0, and two scans
  // then run with no sleep between them.
  host_.set_setting("set-auto-discovery", "false");
  host_.set_setting("set-discovery-interval", "0");
  std::stop_source stop;
  clock_.set_hook([&](std::size_t index, std::chrono::milliseconds) {
    if (index == 2) host_.set_setting("set-discovery-interval", "60");
    if (index == 3) {
      host_.set_setting("set-auto-discovery", "true");
      host_.set_setting("set-discovery-interval", "0");
    }
  });
  int scans = 0;
  host_.shell.set_event_hook([&](const auto& event) {
    // Stopping at the second scan-end ends the loop right after the back-to-back pair, so no
    // further sleep is recorded.
    if (event.name == "scan-end" && ++scans == 2) stop.request_stop();
  });
  on_host1([&] { background_scan_loop(host_.app, env_, stop.get_token()); });
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::milliseconds>{5000ms, 1000ms, 1000ms, 60000ms}));
  EXPECT_EQ(scans, 2);
}

// An AppHandle with no managed state makes the pass emit nothing and fall back to a 30 s pause.
TEST(BackgroundScanWithoutState, WaitsThirtySeconds) {
  ::velmaren::testing::RecordingShell shell;
  AppHandle app(shell);
  EXPECT_EQ(background_scan_pass(app, DiscoveryEnv{}), 30s);
  EXPECT_TRUE(shell.events().empty());
}

TEST(NetworkMonitor, ReportsEachChangeOnce) {
  PresenceHost host("device-h1");
  std::vector<std::string> addresses = {"192.168.1.23", "192.168.1.23", "192.168.1.23", "10.0.0.5", "10.0.0.5"};
  std::size_t next = 0;
  DiscoveryEnv env;
  env.local_ip = [&] { return addresses.at(std::min(next++, addresses.size() - 1)); };
  FakeClock clock;
  env.clock = &clock;
  std::stop_source stop;
  clock.set_hook([&](std::size_t index, std::chrono::milliseconds) {
    if (index == 4) stop.request_stop();
  });
  ::testing::internal::CaptureStdout();
  network_monitor_loop(host.app, env, stop.get_token());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[NetworkMonitor] IP changed from 192.168.1.23 to 10.0.0.5\n");
  const auto events = host.shell.events_named("network-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (json{{"ip", "10.0.0.5"}}));
  // The monitor waits 10 s between reads. The hook on the fifth sleep (index 4) requests the stop,
  // so exactly five sleeps are recorded and the single address change is reported once.
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::milliseconds>(5, 10000ms));
}

}  // namespace
}  // namespace velmaren::discovery
