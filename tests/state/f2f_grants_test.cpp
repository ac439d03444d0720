/*
 * Tests the face-to-face grants kept in AppState. register_f2f_grant stores a token bound to a
 * device id, a peer address and an expiry time in milliseconds. check_f2f_token accepts the token
 * only while the mode is active and up to the expiry. The address must match, and so must the
 * device id when one is given. The fixture issues grants that expire kF2fGrantLifetimeMs after
 * kIssued, and checks default to kIssued as the current time.
 */
#include "state/f2f_grants.h"

#include <regex>

#include <gtest/gtest.h>


namespace velmaren {
namespace {

constexpr std::uint64_t kIssued = 1'700'000'000'000;

class F2fGrantTest : public ::testing::Test {
 protected:
  void SetUp() override { state_.f2f_active = true; }
  void grant(const std::string& token, const std::string& device, const std::string& ip) {
    // The expiry parameter is signed, hence the cast.
    register_f2f_grant(state_, token, device, ip, static_cast<std::int64_t>(kIssued) + kF2fGrantLifetimeMs);
  }
  bool check(std::string_view token, std::string_view device, std::string_view ip,
             std::uint64_t now = kIssued) {
    return check_f2f_token(state_, token, device, ip, now);
  }
  AppState state_;
};

// Guards the address binding: a token must only work from the host that asked for it.
TEST_F(F2fGrantTest, AddressMustMatchExactly) {
  struct Case {
    const char* grant_ip;
    const char* peer_ip;
    bool accepted;
    const char* note;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", true, "same address"},
      {"192.168.1.20", "::ffff:192.168.1.20", true, "mapped peer"},
      {"::ffff:192.168.1.20", "192.168.1.20", true, "mapped grant"},
      {"192.168.1.20", "192.168.1.21", false, "other host"},
      {"127.0.0.1", "192.168.1.21", false, "loopback grant is no wildcard"},
      {"192.168.1.20", "127.0.0.1", false, "loopback peer is no wildcard"},
      {"127.0.0.1", "127.0.0.2", false, "other loopback address"},
      {"", "192.168.1.20", false, "empty grant address"},
      {"192.168.1.20", "", false, "empty peer address"},
      {"", "", false, "both empty"},
      {"::ffff:", "::ffff:", false, "prefix alone"},
  };
  // A fresh state per case keeps grants from earlier cases out; each grant expires one millisecond
  // after the check time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    AppState fresh;
    fresh.f2f_active = true;
    register_f2f_grant(fresh, "t", "dev", c.grant_ip, static_cast<std::int64_t>(kIssued) + 1);
    // IPv4 addresses match their IPv4-mapped IPv6 form in both directions. Loopback is not a
    // wildcard, and an empty address never matches, not even an equal empty one.
    EXPECT_EQ(check_f2f_token(fresh, "t", "dev", c.peer_ip, kIssued), c.accepted);
  }
}

TEST_F(F2fGrantTest, ValidThroughItsExpiryMillisecondThenRemoved) {
  grant("t", "dev", "10.0.0.5");
  // The expiry millisecond itself is still accepted; one millisecond later the check fails and
  // removes the grant.
  EXPECT_TRUE(check("t", "dev", "10.0.0.5", kIssued + kF2fGrantLifetimeMs));
  EXPECT_FALSE(check("t", "dev", "10.0.0.5", kIssued + kF2fGrantLifetimeMs + 1));
  EXPECT_TRUE(state_.f2f_grants.lock()->empty());
  // After removal the token fails even at an earlier time.
  EXPECT_FALSE(check("t", "dev", "10.0.0.5", kIssued));
}

TEST_F(F2fGrantTest, DeviceIdIsComparedOnlyWhenGiven) {
  grant("t", "dev", "10.0.0.5");
  // An empty device id skips the device comparison but the address is still checked.
  EXPECT_TRUE(check("t", "", "10.0.0.5"));
  EXPECT_FALSE(check("t", "other", "10.0.0.5"));
  EXPECT_FALSE(check("t", "", "10.0.0.6"));
  // Failed checks do not remove a grant that has not expired.
  EXPECT_TRUE(check("t", "dev", "10.0.0.5")) << "a mismatch leaves the grant in place";
  EXPECT_FALSE(check("unknown-token", "dev", "10.0.0.5"));
}

TEST_F(F2fGrantTest, OneGrantPerDevice) {
  grant("first", "dev", "10.0.0.5");
  grant("other-device", "dev2", "10.0.0.6");
  // A new grant for "dev" replaces its earlier token; the grant of "dev2" is untouched.
  grant("second", "dev", "10.0.0.5");
  EXPECT_FALSE(check("first", "dev", "10.0.0.5"));
  EXPECT_TRUE(check("second", "dev", "10.0.0.5"));
  EXPECT_TRUE(check("other-device", "dev2", "10.0.0.6"));
}

TEST_F(F2fGrantTest, ModeOffRefusesAndSwitchingOffDropsGrants) {
  grant("t", "dev", "10.0.0.5");
  EXPECT_TRUE(set_f2f_active(state_, true));
  // Setting the flag directly only blocks checks and keeps the grant, so switching it back
  // restores acceptance.
  state_.f2f_active = false;
  EXPECT_FALSE(check("t", "dev", "10.0.0.5"));
  state_.f2f_active = true;
  EXPECT_TRUE(check("t", "dev", "10.0.0.5"));
  // set_f2f_active(false) empties the store, so turning the mode on again does not bring the grant
  // back.
  EXPECT_TRUE(set_f2f_active(state_, false));
  EXPECT_TRUE(state_.f2f_grants.lock()->empty());
  EXPECT_FALSE(set_f2f_active(state_, true));
  EXPECT_FALSE(check("t", "dev", "10.0.0.5"));
}

TEST_F(F2fGrantTest, PoisonedStoreDropsGrantsAndRefuses) {
  grant("t", "dev", "10.0.0.5");
  try {
    // The guard ends during the exception, poisoning the grant store.
    auto guard = state_.f2f_grants.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(check("t", "dev", "10.0.0.5"));
  grant("t2", "dev2", "10.0.0.6");
  // After poisoning, a check refuses and a new grant is not stored.
  EXPECT_EQ(state_.f2f_grants.lock()->count("t2"), 0u);
}

TEST(F2fToken, HasItsDocumentedForm) {
  // A token is a fixed prefix, then a version-4 UUID, then the issue time in milliseconds; the
  // random part makes two tokens differ.
  const std::string token = make_f2f_token(kIssued);
  EXPECT_TRUE(std::regex_match(
      token, std::regex("f2f-token-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-1700000000000")))
      << token;
  EXPECT_NE(make_f2f_token(kIssued), token);
}

}  // namespace
}  // namespace velmaren
