/*
 * Tests the typed accessors that read members of a JSON value. A member counts only when the value
 * is an object, the key is present and its value has the expected type; anything else reads as
 * missing, or as the given fallback. Also tests ASCII-only lower-casing and a case-insensitive
 * prefix check, both of which leave bytes outside ASCII as they are.
 */
#include "core/json_fields.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace velmaren {
namespace {

// Members from outside count only with the expected type; anything else reads as missing.
TEST(JsonFields, MembersCountOnlyWithTheirType) {
  const json record = json::parse(R"({"size":5,"neg":-5,"frac":1.5,"text":"t","num":"5","empty":""})");
  EXPECT_EQ(unsigned_member(record, "size"), 5u);
  // Negative and fractional numbers are not unsigned, and the string "5" is not converted into a
  // number.
  EXPECT_EQ(unsigned_member(record, "neg"), std::nullopt);
  EXPECT_EQ(unsigned_member(record, "frac"), std::nullopt);
  EXPECT_EQ(unsigned_member(record, "num"), std::nullopt);
  EXPECT_EQ(text_member(record, "text"), "t");
  EXPECT_EQ(text_member(record, "size"), std::nullopt);
  EXPECT_EQ(unsigned_member(json::array(), "size"), std::nullopt);

  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::string text_or;
    std::optional<std::string> non_empty;
  } cases[] = {
      {"text", "t", "t", "t"},
      {"empty", "", "", std::nullopt},
      {"num", "5", "5", "5"},
      {"size", std::nullopt, "fb", std::nullopt},
      {"missing", std::nullopt, "fb", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(text_member(record, c.key), c.text);
    // The fallback is "fb" only in the cases that have no text. A present string member must
    // therefore come back as itself, and a missing or mistyped one as "fb".
    EXPECT_EQ(text_member_or(record, c.key, c.text ? "" : "fb"), c.text_or);
    EXPECT_EQ(non_empty_text_member(record, c.key), c.non_empty);
  }
  // A value that is not an object has no members, whatever it holds.
  for (const json& other : {json("text"), json::array({"text"}), json(nullptr), json(5)}) {
    SCOPED_TRACE(other.dump());
    EXPECT_EQ(text_member(other, "text"), std::nullopt);
    EXPECT_EQ(text_member_or(other, "text", "fb"), "fb");
    EXPECT_EQ(non_empty_text_member(other, "text"), std::nullopt);
  }
}

TEST(AsciiLower, ChangesOnlyAsciiLetters) {
  // Only A to Z change. The characters just outside the letter ranges (@ [ ` {) stay as they are,
  // and so do the digits.
  EXPECT_EQ(ascii_lower("Content-LENGTH: 09AZaz@[`{"), "content-length: 09azaz@[`{");
  EXPECT_EQ(ascii_lower("ÄÖ\xff"), "ÄÖ\xff");  // bytes of other scripts stay as they are
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xC4'), '\xC4');

  // Case folding covers ASCII only: 0xC4 and 0xE4 stay different. A prefix longer than the text
  // never matches, and an empty prefix matches an empty text.
  struct Case {
    const char* text;
    const char* prefix;
    bool starts;
  } cases[] = {
      {"::FFFF:10.0.0.2", "::ffff:", true}, {"<HtMl>", "<html", true}, {"::ff", "::ffff:", false},
      {"::fffe:1", "::ffff:", false},      {"", "", true},             {"\xC4x", "\xE4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(starts_with_ascii_ignoring_case(c.text, c.prefix), c.starts);
  }
}

}  // namespace
}  // namespace velmaren
