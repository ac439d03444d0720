// Ids of the requests that wait for the user's answer, and the log's text cleaning.
#include "http_server/request_ids.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/log.h"

namespace velmaren {
namespace {

// Guards against two requests of the same instant sharing an id, and so one answer.
TEST(RequestIds, UniqueEvenInTheSameInstant) {
  std::atomic<std::uint64_t> last{0};
  EXPECT_EQ(next_unique_tick(last, 100), 100u);
  EXPECT_EQ(next_unique_tick(last, 100), 101u);
  EXPECT_EQ(next_unique_tick(last, 90), 102u);
  EXPECT_EQ(next_unique_tick(last, 500), 500u);

  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    ids.insert(next_f2f_request_id());
    ids.insert(next_pair_request_id());
  }
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_TRUE(std::regex_match(next_pair_request_id(), std::regex("pair-[0-9]{19}")));
  EXPECT_TRUE(std::regex_match(next_f2f_request_id(), std::regex("f2f-req-[0-9]{13}")));
}

TEST(RouteLog, ControlCharactersAreStripped) {
  EXPECT_EQ(strip_control_chars("dev\nice\r\x1b[31m\x7f"), "device[31m");
  EXPECT_EQ(strip_control_chars("a\xc2\x85" "b\xc2\xa0" "c"), "ab\xc2\xa0" "c");
  EXPECT_EQ(strip_control_chars("设备-1"), "设备-1");
}

}  // namespace
}  // namespace velmaren
