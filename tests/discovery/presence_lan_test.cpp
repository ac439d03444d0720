// Network presence end to end on a private LAN of three namespace hosts, each with its own
// database, discovery responder and peer server: host 1 is this computer, hosts 2 and 3 are
// bound peers. Nothing here reaches beyond the test's own namespaces.
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "db/keys.h"
#include "discovery/heartbeat.h"
#include "discovery/lan_scan.h"
#include "discovery/reconcile.h"
#include "discovery/responder.h"
#include "http_server/listener.h"
#include "support/discovery/netns_lan.h"
#include "support/discovery/presence_host.h"

namespace velmaren::discovery {
namespace {

using testing::NetnsLan;
using testing::PresenceHost;

std::string random_session_key() { return crypto::base64_encode(std::string_view(reinterpret_cast<const char*>(random_bytes(32).data()), 32)); }

class PresenceLan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    lan_ = NetnsLan::create(3, &why_not);
    if (!lan_) GTEST_SKIP() << why_not;
    for (int i = 1; i <= 3; ++i) {
      hosts_.push_back(std::make_unique<PresenceHost>(id(i), "Host " + std::to_string(i)));
    }
    env_ = default_discovery_env();
    // The hosts, at their first and their moved addresses, get time to answer on a loaded machine.
    env_.http_request = testing::patient_with(env_.http_request, {NetnsLan::address(2), NetnsLan::address(3),
                                                                  NetnsLan::address(12), NetnsLan::address(13)});
    // Host 1 is bound to hosts 2 and 3; each pair shares its session key.
    for (int i = 2; i <= 3; ++i) {
      host(1).bind({{"id", id(i)}, {"name", "Host " + std::to_string(i)}, {"ip", NetnsLan::address(i)},
                    {"port", 38888}, {"type", "phone"}});
      pair(1, i, random_session_key());
    }
    for (int i = 1; i <= 3; ++i) start(i);
  }

  void TearDown() override {
    for (auto& s : servers_) s.stop();
    responders_.clear();
    if (lan_) {
      EXPECT_EQ(lan_->failures(), "");
    }
  }

  static std::string id(int i) { return "device-h" + std::to_string(i); }
  PresenceHost& host(int i) { return *hosts_.at(static_cast<std::size_t>(i - 1)); }

  // Both ends hold the session key under the other's id, and each counts the other as bound.
  void pair(int a, int b, const std::string& session_key) {
    const auto keys = crypto::generate_identity_key_pair();
    for (const auto& [self, other] : {std::pair{a, b}, std::pair{b, a}}) {
      EXPECT_TRUE(db::save_device_keys(*host(self).state().db.lock(), id(other), keys.public_key, session_key).ok());
      host(self).state().bound_devices.lock()->insert(id(other));
    }
  }

  void start(int i) {
    PresenceHost& h = host(i);
    const DiscoveryEnv env = env_;
    responders_.push_back(lan_->start_in(i, [&h, env](std::stop_token stop) {
      (void)udp_discovery_responder(h.app, env, stop);
    }));
    ASSERT_TRUE(lan_->wait_for_responder(i, env.discovery_port)) << "the responder on host " << i << " never answered";
    ASSERT_EQ(lan_->run_in(i, [&] {
      const auto port = servers_[static_cast<std::size_t>(i - 1)].start(h.app);
      ASSERT_TRUE(port.ok()) << port.error();
    }), "");
  }

  std::unique_ptr<NetnsLan> lan_;
  std::vector<std::unique_ptr<PresenceHost>> hosts_;
  PeerServer servers_[3];
  std::vector<std::jthread> responders_;
  DiscoveryEnv env_;
};

// The heartbeat over real sockets: a host that stops answering stays online through its first
// missed heartbeat and goes offline at the second.
TEST_F(PresenceLan, HostThatStopsAnsweringGoesOfflineAtItsSecondMiss) {
  HeartbeatMemory memory;
  std::vector<json> passes;
  const auto pass = [&] {
    ASSERT_EQ(lan_->run_in(1, [&] { passes.push_back(heartbeat_pass(host(1).app, env_, memory)); }), "");
  };
  pass();
  EXPECT_EQ(passes.back(), json::parse(R"([{"deviceId":"device-h2","ip":"192.0.2.2","online":true},
                                            {"deviceId":"device-h3","ip":"192.0.2.3","online":true}])"));
  EXPECT_EQ(host(1).device_row("device-h3")["status"], "online");
  servers_[2].stop();
  pass();
  EXPECT_EQ(passes.back()[1]["online"], true) << "one missed heartbeat is tolerated";
  EXPECT_EQ(host(1).device_row("device-h3")["status"], "online");
  pass();
  EXPECT_EQ(passes.back()[1]["online"], false);
  EXPECT_EQ(passes.back()[0]["online"], true);
  EXPECT_EQ(host(1).device_row("device-h3")["status"], "offline");
  EXPECT_EQ(host(1).device_row("device-h2")["status"], "online");
  EXPECT_EQ(host(1).shell.events_named("heartbeat-status-update").size(), 3u);
}

// Both peers move. Host 2 proves its identity at its new address and is re-addressed; host 3
// answers the challenge with a key that is not the pair's (as an impostor would) and keeps its
// stored address.
TEST_F(PresenceLan, MovedDeviceIsReaddressedOnlyAfterItProvesItsIdentity) {
  // Host 3 now holds another key than host 1 has for it.
  EXPECT_TRUE(db::save_device_keys(*host(3).state().db.lock(), id(1), "x", random_session_key()).ok());
  ASSERT_TRUE(lan_->readdress(2, 12));
  ASSERT_TRUE(lan_->readdress(3, 13));

  Result<std::vector<json>> found = Err("not run");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(lan_->run_in(1, [&] {
    found = scan_lan(host(1).app, env_);
    if (found.ok()) reconcile_bound_device_ips(host(1).app, env_, "BGScan", *found);
  }), "");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 2u) << json(*found).dump();

  EXPECT_NE(out.find("[BGScan] reconcile: discovered=2, bound=2, autoUpdateIp=true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[BGScan] \"Host 2\" IP updated: 192.0.2.2:38888 -> 192.0.2.12:38888\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("[BGScan] \"Host 3\" keeps IP 192.0.2.3 (rejected 192.0.2.13)\n"), std::string::npos) << out;
  EXPECT_NE(err.find("[auth] ✗ identity verification failed for device-h3 at 192.0.2.13: "
                     "decryption failed (wrong key or forged proof)"),
            std::string::npos)
      << err;

  EXPECT_EQ(host(1).device_row("device-h2")["ip"], "192.0.2.12");
  EXPECT_EQ(host(1).known(0)["ip"], "192.0.2.12");
  EXPECT_EQ(host(1).device_row("device-h3")["ip"], "192.0.2.3");
  EXPECT_EQ(host(1).known(1)["ip"], "192.0.2.3");
  const auto updates = host(1).shell.events_named("device-ip-update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].payload, (json{{"deviceId", "device-h2"}, {"ip", "192.0.2.12"}, {"port", 38888}}));
}

}  // namespace
}  // namespace velmaren::discovery
