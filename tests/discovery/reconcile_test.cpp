/*
 * Tests how discovered devices are reconciled with the bound and known records. Pure cases cover
 * match_known_device, which picks the known record a discovered entry stands for, and
 * plan_address_action, which decides whether an address change applies at once, needs proof first,
 * or is kept. End-to-end runs of reconcile_bound_device_ips use a PresenceHost and replace the
 * identity check with a recorder. Results are read from captured stdout or stderr, the stored
 * device row, the in-memory known list (known(i)) and the emitted "device-ip-update" events.
 */
#include "discovery/reconcile.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/discovery/presence_host.h"

namespace velmaren::discovery {
namespace {

using testing::PresenceHost;

// Builds the bound phone's record; the default port 38888 is the same value the reconcile cases
// treat a missing or out-of-range discovered port as.
json phone(const char* ip, int port = 38888) {
  return {{"id", "device-phone"}, {"name", "Phone"}, {"ip", ip}, {"port", port}, {"type", "phone"}};
}

// Which known record a discovered device stands for. Guards the order of the three tries, the
// first-hit rule and the two names that never match.
TEST(ReconcileMatching, FindsTheRecordByIdThenAddressThenName) {
  // Record 1 keys its id as "deviceId", records 0 and 2 share the name "Alpha", record 3 carries
  // the name that must never match and an empty address, and the last entry is not an object and
  // must be passed over without failing.
  const std::vector<json> known = {
      json{{"id", "a"}, {"name", "Alpha"}, {"ip", "192.0.2.1"}},
      json{{"deviceId", "b"}, {"name", "Beta"}, {"ip", "192.0.2.2"}},
      json{{"id", "c"}, {"name", "Alpha"}, {"ip", "192.0.2.3"}},
      json{{"id", "u"}, {"name", "Unknown Device"}, {"ip", ""}},
      json("not an object"),
  };
  // A case's match is nullopt when no record may be found, else the expected index into known and
  // how it was found.
  struct Case {
    json discovered;
    std::optional<std::pair<std::size_t, MatchKind>> match;
    const char* note;
  };
  const Case cases[] = {
      {{{"id", "c"}, {"ip", "192.0.2.1"}}, std::pair{2u, MatchKind::by_id}, "id beats address"},
      {{{"deviceId", "b"}, {"ip", "192.0.2.9"}}, std::pair{1u, MatchKind::by_id}, "deviceId on both sides"},
      {{{"id", "x"}, {"ip", "192.0.2.3"}, {"name", "Beta"}}, std::pair{2u, MatchKind::by_address}, "address beats name"},
      {{{"id", "x"}, {"ip", "192.0.2.9"}, {"name", "Alpha"}}, std::pair{0u, MatchKind::by_name}, "first of two names"},
      {{{"id", "x"}, {"ip", "192.0.2.9"}, {"name", "Unknown Device"}}, std::nullopt, "never by that name"},
      {{{"id", "x"}, {"ip", "192.0.2.9"}, {"name", ""}}, std::nullopt, "nor by an empty one"},
      {{{"id", "x"}, {"ip", "192.0.2.9"}, {"name", "Gamma"}}, std::nullopt, "no hit"},
      {{{"ip", "192.0.2.1"}, {"name", "Alpha"}}, std::nullopt, "no id: passed over even at a known address"},
      {{{"id", "a"}, {"name", "Alpha"}}, std::nullopt, "no address: passed over"},
      {{{"id", 5}, {"ip", "192.0.2.1"}}, std::nullopt, "non-text id is no id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto match = match_known_device(known, c.discovered);
    // ASSERT rather than EXPECT, so that c.match is never dereferenced when it is empty and the
    // result is not.
    ASSERT_EQ(match.has_value(), c.match.has_value());
    if (match) {
      EXPECT_EQ(match->index, c.match->first);
      EXPECT_EQ(match->kind, c.match->second);
    }
  }
}

// When the stored address may change unchecked: only a port change of a device that named its
// own id. Everything else needs the identity proof first.
TEST(ReconcileMatching, OnlyAPortChangeMatchedByIdSkipsTheProof) {
  struct Case {
    json known;
    json discovered;
    MatchKind kind;
    AddressAction action;
    const char* note;
  };
  // The last two cases turn on the port fallback: a missing port and 70000 (outside the 16-bit
  // range) both count as 38888, equal to the stored port, so nothing changes and the action is
  // keep.
  const Case cases[] = {
      {phone("192.0.2.5"), phone("192.0.2.5"), MatchKind::by_id, AddressAction::keep, "nothing moved"},
      {phone("192.0.2.5"), {{"ip", "192.0.2.5"}}, MatchKind::by_id, AddressAction::keep, "no port means 38888"},
      {phone("192.0.2.5"), phone("192.0.2.5", 40000), MatchKind::by_id, AddressAction::update, "port by id"},
      {phone("192.0.2.5"), phone("192.0.2.5", 40000), MatchKind::by_address, AddressAction::confirm_then_update,
       "port by address"},
      {phone("192.0.2.5"), phone("192.0.2.5", 40000), MatchKind::by_name, AddressAction::confirm_then_update,
       "port by name"},
      {phone("192.0.2.5"), phone("192.0.2.9"), MatchKind::by_id, AddressAction::confirm_then_update, "new address"},
      {phone("192.0.2.5"), phone("192.0.2.5", 70000), MatchKind::by_id, AddressAction::keep,
       "a number that is no port counts as 38888"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // kPeerPort is passed as the fallback used for a missing or invalid port.
    EXPECT_EQ(plan_address_action(c.known, c.discovered, c.kind, kPeerPort), c.action);
  }
}

class Reconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each proof request is recorded as (id, ip, port); the answer reads proof_ok_ at call time,
    // so a test can flip it after SetUp.
    env_.confirm_identity = [this](const AppHandle&, const std::string& id, const std::string& ip,
                                   std::uint16_t port) {
      checks_.emplace_back(id, ip, port);
      return proof_ok_;
    };
  }

  // Runs the reconciliation and answers its standard output.
  std::string run(const std::vector<json>& discovered, const std::string& tag = "BGScan") {
    ::testing::internal::CaptureStdout();
    // Only stdout is captured here; tests that check stderr start that capture themselves before
    // calling run.
    reconcile_bound_device_ips(host_.app, env_, tag, discovered);
    return ::testing::internal::GetCapturedStdout();
  }

  PresenceHost host_{"device-self"};
  DiscoveryEnv env_;
  bool proof_ok_ = true;
  // One entry per identity proof asked for, in call order; its size tells whether the proof step
  // was reached.
  std::vector<std::tuple<std::string, std::string, std::uint16_t>> checks_;
};

TEST_F(Reconcile, MovedDeviceWithProofIsReaddressed) {
  host_.bind(phone("192.0.2.5"));
  // Both address and port change, so a proof is needed; the log's old side shows the stored 38888.
  const std::string out = run({phone("192.0.2.9", 40000)});
  EXPECT_EQ(out,
            "[BGScan] reconcile: discovered=1, bound=1, autoUpdateIp=true\n"
            "[BGScan] \"Phone\" IP updated: 192.0.2.5:38888 -> 192.0.2.9:40000\n");
  ASSERT_EQ(checks_.size(), 1u);
  // The proof is asked for the bound device's own id at the discovered address and port.
  EXPECT_EQ(checks_[0], std::make_tuple(std::string("device-phone"), std::string("192.0.2.9"), std::uint16_t{40000}));
  const json row = host_.device_row("device-phone");
  EXPECT_EQ(row["ip"], "192.0.2.9");
  EXPECT_EQ(row["port"], 40000);
  // The in-memory known list is updated along with the database row.
  EXPECT_EQ(host_.known(0)["ip"], "192.0.2.9");
  EXPECT_EQ(host_.known(0)["port"], 40000);
  const auto events = host_.shell.events_named("device-ip-update");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (json{{"deviceId", "device-phone"}, {"ip", "192.0.2.9"}, {"port", 40000}}));
}

TEST_F(Reconcile, DeviceThatCannotProveItselfKeepsItsAddress) {
  host_.bind(phone("192.0.2.5"));
  proof_ok_ = false;
  // The proof is refused, so the stored address stays and no update event is sent.
  const std::string out = run({phone("192.0.2.9")}, "ManualScan");
  EXPECT_EQ(out,
            "[ManualScan] reconcile: discovered=1, bound=1, autoUpdateIp=true\n"
            "[BGScan] \"Phone\" keeps IP 192.0.2.5 (rejected 192.0.2.9)\n");
  EXPECT_EQ(host_.device_row("device-phone")["ip"], "192.0.2.5");
  EXPECT_EQ(host_.known(0)["ip"], "192.0.2.5");
  EXPECT_TRUE(host_.shell.events_named("device-ip-update").empty());
}

TEST_F(Reconcile, WithoutAnIdentityCheckNothingMoves) {
  host_.bind(phone("192.0.2.5"));
  // With no identity check configured, a move that needs proof is never applied.
  env_.confirm_identity = nullptr;
  run({phone("192.0.2.9")});
  EXPECT_EQ(host_.device_row("device-phone")["ip"], "192.0.2.5");
}

TEST_F(Reconcile, PortChangeOfADeviceMatchedByIdNeedsNoProof) {
  host_.bind(phone("192.0.2.5"));
  // Same address, new port, matched by id: plan_address_action gives update, so the port is
  // written without asking for proof.
  run({phone("192.0.2.5", 40000)});
  EXPECT_TRUE(checks_.empty());
  EXPECT_EQ(host_.device_row("device-phone")["port"], 40000);
  EXPECT_EQ(host_.shell.events_named("device-ip-update").size(), 1u);
}

// Another device that took over the address (its id unknown here) must prove it is the bound
// one before the port moves: the check asks for the bound device's id.
TEST_F(Reconcile, PortChangeOfADeviceMatchedByAddressIsChecked) {
  host_.bind(phone("192.0.2.5"));
  proof_ok_ = false;
  // The stranger's id is unknown and only its address matches, so the match is by_address and the
  // port change needs proof; the proof is refused and the port stays 38888.
  run({json{{"id", "device-stranger"}, {"ip", "192.0.2.5"}, {"port", 40000}, {"name", "Other"}}});
  ASSERT_EQ(checks_.size(), 1u);
  EXPECT_EQ(std::get<0>(checks_[0]), "device-phone");
  EXPECT_EQ(host_.device_row("device-phone")["port"], 38888);
  EXPECT_TRUE(host_.shell.events_named("device-ip-update").empty());
}

TEST_F(Reconcile, MatchingUsesTheCopyTakenAtTheStart) {
  host_.bind(phone("192.0.2.5"));
  // Both entries stand for the phone; the second still sees the old address.
  run({phone("192.0.2.9"), phone("192.0.2.10")});
  EXPECT_EQ(checks_.size(), 2u);
  EXPECT_EQ(host_.device_row("device-phone")["ip"], "192.0.2.10");
  EXPECT_EQ(host_.shell.events_named("device-ip-update").size(), 2u);
}

TEST_F(Reconcile, SettingOffOrEmptyScanOnlyWritesTheSummary) {
  host_.bind(phone("192.0.2.5"));
  // An empty scan logs only the summary line.
  EXPECT_EQ(run({}), "[BGScan] reconcile: discovered=0, bound=1, autoUpdateIp=true\n");
  host_.set_setting("set-auto-update-device-ip", "false");
  EXPECT_EQ(run({phone("192.0.2.9")}), "[BGScan] reconcile: discovered=1, bound=1, autoUpdateIp=false\n");
  // "1" also leaves auto-update off; only the text "true" turns it back on here.
  host_.set_setting("set-auto-update-device-ip", "1");
  EXPECT_EQ(run({phone("192.0.2.9")}), "[BGScan] reconcile: discovered=1, bound=1, autoUpdateIp=false\n");
  host_.set_setting("set-auto-update-device-ip", "true");
  run({phone("192.0.2.9")});
  EXPECT_EQ(host_.device_row("device-phone")["ip"], "192.0.2.9");
  // Only the final run, with the setting back on, reached the proof step.
  EXPECT_TRUE(checks_.size() == 1u);
}

TEST_F(Reconcile, SameAddressAndPortChangesNothingSilently) {
  host_.bind(phone("192.0.2.5"));
  // A matching entry with no change is silent and asks for no proof; the non-object entry and the
  // one without an id are skipped without a log line.
  EXPECT_EQ(run({phone("192.0.2.5"), json("not an object"), json{{"ip", "192.0.2.5"}}}),
            "[BGScan] reconcile: discovered=3, bound=1, autoUpdateIp=true\n");
  EXPECT_TRUE(checks_.empty());
}

TEST_F(Reconcile, PoisonedKnownDevicesSkipsTheCall) {
  host_.bind(phone("192.0.2.5"));
  // The guard is destroyed while the exception unwinds, which the test relies on to poison the
  // known_devices lock.
  try {
    auto guard = host_.state().known_devices.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  ::testing::internal::CaptureStderr();
  const std::string out = run({phone("192.0.2.9")}, "ManualScan");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ManualScan] reconcile skipped: bound_devices mutex poisoned\n");
  // With the lock poisoned not even the summary is written, and no proof is asked for.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(checks_.empty());
}

TEST(ReconcileWithoutState, LogsAndReturns) {
  ::velmaren::testing::RecordingShell shell;
  // An AppHandle that manages no AppState makes the reconcile log and return.
  AppHandle app(shell);
  ::testing::internal::CaptureStderr();
  reconcile_bound_device_ips(app, DiscoveryEnv{}, "BGScan", {phone("192.0.2.9")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BGScan] reconcile skipped: AppState unavailable\n");
}

}  // namespace
}  // namespace velmaren::discovery
