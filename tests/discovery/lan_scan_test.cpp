// The LAN scan on a private LAN of namespaces: host 1 scans, hosts 2 and 3 run the responder and
// the peer server. Nothing here runs outside the test's own namespaces.
#include "discovery/lan_scan.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "discovery/responder.h"
#include "http_server/listener.h"
#include "support/discovery/netns_lan.h"
#include "peer_client/peer_http.h"
#include "support/recording_shell.h"

namespace velmaren::discovery {
namespace {

using testing::NetnsLan;

struct Host {
  explicit Host(const std::string& id) {
    auto state = std::make_unique<AppState>();
    state->device_id = id;
    *state->device_name.write() = "Host " + id;
    app.manage_state(std::move(state));
  }
  ::velmaren::testing::RecordingShell shell;
  AppHandle app{shell};
  PeerServer server;
  std::jthread responder;
};

class LanScan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    lan_ = NetnsLan::create(3, &why_not);
    if (!lan_) GTEST_SKIP() << why_not;
    for (int i = 1; i <= 3; ++i) hosts_.push_back(std::make_unique<Host>("device-h" + std::to_string(i)));
  }
  void TearDown() override {
    for (auto& host : hosts_) {
      host->server.stop();
      host->responder = {};
    }
    if (lan_) {
      EXPECT_EQ(lan_->failures(), "");
    }
  }

  Host& host(int i) { return *hosts_.at(static_cast<std::size_t>(i - 1)); }

  // Runs the responder and (unless `http` is false) the peer server on host i.
  void serve(int i, bool http = true) {
    Host& h = host(i);
    DiscoveryEnv env = default_discovery_env();
    h.responder = lan_->start_in(i, [&h, env](std::stop_token stop) {
      const Status ended = udp_discovery_responder(h.app, env, stop);
      EXPECT_TRUE(ended.ok()) << ended.error();
    });
    ASSERT_TRUE(lan_->wait_for_responder(i, env.discovery_port)) << "the responder on host " << i << " never answered";
    if (!http) return;
    ASSERT_EQ(lan_->run_in(i, [&] {
      const auto port = h.server.start(h.app);
      ASSERT_TRUE(port.ok()) << port.error();
    }), "");
  }

  // A scan from host 1 with the host's own interfaces; records which probes were answered.
  Result<std::vector<json>> scan_from_host1(std::function<std::vector<InterfaceAddress>()> interfaces = nullptr) {
    DiscoveryEnv env = default_discovery_env();
    if (interfaces) env.interfaces = std::move(interfaces);
    // The served hosts get time to answer on a loaded machine; the limit asked for is checked.
    const HttpRequestFn probe = testing::patient_with(raw_http_request, {NetnsLan::address(2), NetnsLan::address(3)});
    env.http_request = [this, probe](const std::string& ip, std::uint16_t port, std::uint64_t timeout_ms,
                                     std::string_view request) {
      auto reply = probe(ip, port, timeout_ms, request);
      std::lock_guard lock(mutex_);
      requests_.insert(std::string(request));
      if (reply.ok()) answered_.insert(ip);
      EXPECT_EQ(timeout_ms, kProbeTimeoutMs);
      return reply;
    };
    Result<std::vector<json>> result = Err("not run");
    const std::string entered = lan_->run_in(1, [&] { result = scan_lan(host(1).app, env); });
    EXPECT_EQ(entered, "");
    return result;
  }

  std::unique_ptr<NetnsLan> lan_;
  std::vector<std::unique_ptr<Host>> hosts_;
  std::mutex mutex_;
  std::set<std::string> answered_;
  std::set<std::string> requests_;
};

TEST_F(LanScan, FindsEachPeerByDatagramAndProbeAsOneRecord) {
  serve(1);
  serve(2);
  serve(3);
  const auto found = scan_from_host1();
  ASSERT_TRUE(found.ok()) << found.error();

  std::map<std::string, json> by_id;
  for (const json& device : *found) by_id[device_id_of(device)] = device;
  ASSERT_EQ(found->size(), 2u) << json(*found).dump();
  ASSERT_TRUE(by_id.count("device-h2") && by_id.count("device-h3")) << "own answer is dropped";
  for (int i = 2; i <= 3; ++i) {
    const json& device = by_id["device-h" + std::to_string(i)];
    EXPECT_EQ(device["ip"], NetnsLan::address(i));
    EXPECT_EQ(device["name"], "Host device-h" + std::to_string(i));
    EXPECT_EQ(device["f2fActive"], false);
    EXPECT_EQ(device["isF2fActive"], false);
    // Only the datagram's copy carries "ips" (the info route leaves it out): the datagram won.
    EXPECT_TRUE(device.contains("ips")) << device.dump();
  }
  EXPECT_EQ(answered_, (std::set<std::string>{"192.0.2.2", "192.0.2.3"})) << "both found by probe too";
  EXPECT_TRUE(requests_.count(
      "GET /api/v1/info HTTP/1.1\r\nHost: 192.0.2.2:38888\r\nConnection: close\r\nAccept: application/json\r\n\r\n"));

  // One progress event per probed address, counting up to the total of one /24 without host 1.
  const auto progress = host(1).shell.events_named("scan-progress");
  ASSERT_EQ(progress.size(), 253u);
  std::set<int> counts;
  for (const auto& event : progress) {
    EXPECT_EQ(event.payload["total"], 253);
    EXPECT_EQ(event.payload.size(), 2u);
    counts.insert(event.payload["probed"].get<int>());
  }
  EXPECT_EQ(counts.size(), 253u);
  EXPECT_EQ(*counts.begin(), 1);
  EXPECT_EQ(*counts.rbegin(), 253);
  EXPECT_TRUE(host(1).shell.events_named("scan-start").empty()) << "the callers emit scan-start";
}

TEST_F(LanScan, DatagramOnlyAndProbeOnlyPeersAreFoundToo) {
  serve(2, /*http=*/false);
  // Host 3 answers probes only: no responder.
  ASSERT_EQ(lan_->run_in(3, [&] { ASSERT_TRUE(host(3).server.start(host(3).app).ok()); }), "");
  const auto found = scan_from_host1();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0]["id"], "device-h2") << "datagram records come first";
  EXPECT_TRUE((*found)[0].contains("ips"));
  EXPECT_EQ((*found)[1]["id"], "device-h3");
  EXPECT_FALSE((*found)[1].contains("ips"));
  EXPECT_EQ((*found)[1]["ip"], "192.0.2.3");
}

// No usable interface: no probes and no progress, but the global broadcast still finds a peer.
TEST_F(LanScan, WithoutInterfacesOnlyTheGlobalBroadcastIsAsked) {
  serve(2);
  const auto found = scan_from_host1([] { return std::vector<InterfaceAddress>{}; });
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["id"], "device-h2");
  EXPECT_TRUE(host(1).shell.events_named("scan-progress").empty());
  EXPECT_TRUE(answered_.empty());
}

// A host whose peer port answers a byte at a time is passed over like a silent one: its probe
// ends at the probe's time-out, and the scan ends with its datagram window.
TEST_F(LanScan, AHostThatTricklesItsAnswerDoesNotHoldTheScan) {
  serve(3);
  int listener = -1;
  ASSERT_EQ(lan_->run_in(2, [&] {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPeerPort);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || ::listen(listener, 8) != 0) {
      ::close(listener);
      listener = -1;
    }
  }), "");
  ASSERT_GE(listener, 0);
  std::atomic<int> trickled_to{0};
  std::jthread trickler([listener, &trickled_to](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++trickled_to;
      const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      // One byte every 50 ms for 20 s, never the end of the head.
      for (int sent = 0; sent < 400 && !stop.stop_requested() && ::send(fd, "p", 1, MSG_NOSIGNAL) == 1; ++sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::close(fd);
    }
  });

  DiscoveryEnv env = default_discovery_env();
  env.http_request = testing::patient_with(raw_http_request, {NetnsLan::address(3)});
  Result<std::vector<json>> found = Err("not run");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(lan_->run_in(1, [&] { found = scan_lan(host(1).app, env); }), "");
  const auto took = std::chrono::steady_clock::now() - began;
  trickler.request_stop();
  trickler.join();
  ::close(listener);

  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 1u) << json(*found).dump();
  EXPECT_EQ((*found)[0]["id"], "device-h3");
  EXPECT_EQ(trickled_to.load(), 1) << "the trickling host was probed once";
  // Two seconds of datagrams, four 350 ms probes a thread, and room for a loaded machine; the
  // trickling host alone would have kept its probe, and so the scan, going for 20 s.
  EXPECT_LT(took, std::chrono::seconds(6));
}

TEST_F(LanScan, EmitScanStartSendsNull) {
  EXPECT_TRUE(emit_scan_start(host(1).app).ok());
  const auto events = host(1).shell.events_named("scan-start");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].payload.is_null());
}

}  // namespace
}  // namespace velmaren::discovery
