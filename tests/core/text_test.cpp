// UTF-8 validation, with the ASCII runs that are checked eight bytes at a time: a fault at any
// place of a run, before, inside and after a word, is found.
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmaren {
namespace {

TEST(Utf8Validation, FaultsAreFoundAtEveryPlaceOfAsciiRuns) {
  for (std::size_t length = 0; length <= 20; ++length) {
    const std::string ascii(length, 'a');
    EXPECT_TRUE(is_valid_utf8(ascii)) << length;
    for (std::size_t at = 0; at <= length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      std::string text = ascii;
      EXPECT_TRUE(is_valid_utf8(text.insert(at, "\xC3\xA9")));      // é
      text = ascii;
      EXPECT_TRUE(is_valid_utf8(text.insert(at, "\xF0\x9F\x98\x80")));  // an emoji
      text = ascii;
      EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xFF")));
      text = ascii;
      EXPECT_FALSE(is_valid_utf8(text.insert(at, "\x80")));
      text = ascii;
      EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xC3")));  // cut short
      text = ascii;
      EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xC0\xAF")));  // overlong
      text = ascii;
      EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xED\xA0\x80")));  // a surrogate
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace velmaren
