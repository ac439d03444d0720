#include <gtest/gtest.h>

#include "discovery/background.h"

namespace velmaren::discovery {
namespace {

using namespace std::chrono_literals;

// The interval texts: digits with an optional "+", nothing else; anything else is 30 s, and
// the result never exceeds one day (a huge value must not turn into a sleep of centuries or
// overflow the clock).
TEST(ScanSchedule, IntervalTexts) {
  struct Case {
    std::optional<std::string> stored;
    std::chrono::seconds interval;
  };
  const Case cases[] = {
      {std::nullopt, 30s},
      {"60", 60s},
      {"+45", 45s},
      {"0", 0s},
      {"007", 7s},
      {"abc", 30s},
      {"-5", 30s},
      {"1.5", 30s},
      {" 60", 30s},
      {"60 ", 30s},
      {"", 30s},
      {"+", 30s},
      {"++5", 30s},
      {"\"60\"", 30s},
      {"86400", 86400s},
      {"86401", 86400s},
      {"18446744073709551615", 86400s},
      {"18446744073709551616", 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    EXPECT_EQ(discovery_interval(c.stored), c.interval);
  }
}

TEST(ScanSchedule, AutoDiscoverySetting) {
  EXPECT_TRUE(auto_discovery_enabled(std::nullopt));
  EXPECT_TRUE(auto_discovery_enabled("true"));
  EXPECT_FALSE(auto_discovery_enabled("false"));
  EXPECT_FALSE(auto_discovery_enabled("\"true\""));
  EXPECT_FALSE(auto_discovery_enabled("TRUE"));
  EXPECT_FALSE(auto_discovery_enabled(""));
}

// With scanning on, 0 keeps passes back to back; with scanning off a pass never repeats
// without a pause of at least 1 s.
TEST(ScanSchedule, PauseAfterPass) {
  EXPECT_EQ(pause_after_pass(true, 0s), 0s);
  EXPECT_EQ(pause_after_pass(true, 45s), 45s);
  EXPECT_EQ(pause_after_pass(false, 0s), 1s);
  EXPECT_EQ(pause_after_pass(false, 30s), 30s);
}

}  // namespace
}  // namespace velmaren::discovery
