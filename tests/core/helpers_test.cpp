/*
 * Tests the shared helpers for clock conversion, OS error text, UUID text and prefixed ids, strict
 * JSON body parsing with its error form, compact sorted JSON output, and home-directory expansion
 * in paths. Most tests run a table of cases through one function and compare exact results, so a
 * change in a helper's output form fails the case named by its SCOPED_TRACE note. The
 * home-expansion test changes process environment variables, and EnvGuard restores them when the
 * test ends.
 */
#include "core/helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>


namespace velmaren {
namespace {

TEST(NowMillis, ConvertsClockAndClampsBeforeEpoch) {
  EXPECT_EQ(millis_from_clock(0, 0), 0u);
  // Seconds and nanoseconds combine as 1 * 1000 + 999'999'999 / 1'000'000 = 1999, so the
  // nanoseconds are cut down to whole milliseconds and not rounded up to 2000.
  EXPECT_EQ(millis_from_clock(1, 999'999'999), 1999u);
  EXPECT_EQ(millis_from_clock(-5, 100), 0u);  // a clock set before 1970
  // The real clock is unknown, so only a lower bound is checked, and it is in milliseconds: a
  // value counted in seconds would fall far below it.
  EXPECT_GT(now_millis(), 1'600'000'000'000u);
}

TEST(ErrorText, NamesSystemMessageAndNumber) {
  // The expected text fixes the order of the format: the system message comes first, then the
  // number in parentheses.
  EXPECT_EQ(error_to_string(2), "No such file or directory (os error 2)");
}

TEST(Uuid, TextAndPrefixedIds) {
  const Uuid uuid = new_uuid_v4();
  const std::string text = uuid_text(uuid);
  // 36 characters is the 8-4-4-4-12 hex form with four hyphens, so index 8 is the first hyphen,
  // index 14 the version digit and index 19 the variant digit.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[8], '-');
  EXPECT_EQ(text[14], '4');  // version 4
  // The variant digit must be 8, 9, a or b, and lower case, because an upper-case letter would not
  // be found in "89ab".
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  const std::string dl = "dl_" + uuid_hex32();
  const std::string req = "req_" + uuid_hex32();
  // uuid_hex32 gives 32 hex digits with no hyphens, so "dl_" plus it is 35 characters and "req_"
  // plus it is 36.
  EXPECT_EQ(dl.size(), 35u);
  EXPECT_EQ(req.size(), 36u);
  EXPECT_EQ(dl.find('-'), std::string::npos);
  EXPECT_NE(uuid_hex32(), uuid_hex32());
}

// The reader must accept exactly one value with only JSON white space around it, and refuse
// nesting past 127 levels before it can exhaust the stack.
TEST(ParseJsonBody, AcceptsOneValueOnly) {
  struct Case {
    std::string body;
    bool ok;
    const char* note;
  };
  // 127 nested arrays is the deepest body accepted and 128 the first one refused. mixed128 reaches
  // 128 by counting arrays and the object together (64 + 1 + 63), with spaces between them to show
  // that white space does not reset the count.
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string mixed128 = std::string(64, '[') + std::string(64, ' ') + "{\"a\":" +
                               std::string(63, '[') + std::string(63, ']') + "}" + std::string(64, ']');
  const Case cases[] = {
      {"{}\n", true, "object then line feed"},
      {" \t\r\n{\"a\":[1,2]} ", true, "JSON white space around"},
      {"\"[[[[\"", true, "brackets inside a string do not nest"},
      {"{} a", false, "trailing letter"},
      {"{}{}", false, "two values"},
      {"   ", false, "only spaces"},
      {"", false, "empty"},
      {"{}\f", false, "form feed is not JSON white space"},
      {deep127, true, "127 levels"},
      {deep128, false, "128 levels"},
      {mixed128, false, "128 levels of arrays and objects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Only acceptance is checked here; the next test checks the error texts.
    EXPECT_EQ(parse_json_body(c.body).ok(), c.ok);
  }
}

// Guards the refusal's form "{message} at line {line} column {column}": never the library's own
// tagged text, and the position where the parser stopped.
TEST(ParseJsonBody, ErrorsAreTheMessageAtLineAndColumn) {
  struct Case {
    std::string body;
    std::string suffix;
  };
  const Case cases[] = {
      {"{} a", " at line 1 column 4"},
      {"", " at line 1 column 1"},
      {"   ", " at line 1 column 4"},
      {"{\n  \"a\": }", " at line 2 column 8"},
      {"[\n" + std::string(200, '['), " at line 2 column 127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto result = parse_json_body(c.body);
    ASSERT_FALSE(result.ok());
    const std::string& text = result.error();
    EXPECT_TRUE(text.ends_with(c.suffix)) << text;
    // Neither the library's exception tag nor its "parse error" wording may reach the text that
    // callers see.
    EXPECT_EQ(text.find("json.exception"), std::string::npos) << text;
    EXPECT_EQ(text.find("parse error"), std::string::npos) << text;
    // A message must come before the position; the suffix alone does not pass.
    EXPECT_GT(text.size(), c.suffix.size()) << text;
  }
  // Too-deep nesting has its own message, so callers can tell it apart from a syntax error.
  EXPECT_TRUE(parse_json_body("[\n" + std::string(200, '[')).error().starts_with("recursion limit exceeded at line"));
}

TEST(DumpJson, CompactSortedAndSafeForBadUtf8) {
  json value = {{"b", 1}, {"a", "x"}, {"c", {{"z", true}, {"y", nullptr}}}};
  // Keys come out sorted at every level, with no spaces after separators, whatever order they were
  // built in.
  EXPECT_EQ(dump_json(value), R"({"a":"x","b":1,"c":{"y":null,"z":true}})");
  // An invalid byte such as 0xFF is written as the replacement character U+FFFD (bytes EF BF BD),
  // and the dump still succeeds.
  EXPECT_EQ(dump_json(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
  EXPECT_EQ(dump_json(json_string_array({})), "[]");
  EXPECT_EQ(dump_json(json_string_array({"10.0.0.3", "192.168.1.10"})), R"(["10.0.0.3","192.168.1.10"])");
}

// Saves one environment variable's value, or the fact that it was unset, at construction, and puts
// it back at destruction.
class EnvGuard {
 public:
  EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // The name is held as a pointer and not copied, so it must outlive the guard; the string
  // literals used here do.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(ExpandHome, JoinsHomeOrProfile) {
  EnvGuard home("HOME"), profile("USERPROFILE");
  struct Case {
    const char* home;     // nullptr: unset
    const char* profile;  // nullptr: unset
    const char* path;
    const char* expected;
  };
  // A trailing slash on the home is not doubled, and an empty HOME leaves only the rest of the
  // path. USERPROFILE is used when HOME is unset, and "~//etc" joins to "/etc". Only a leading
  // "~/" expands: a bare "~", "~bob" and a tilde later in the path stay as written, and with
  // neither variable set the path is unchanged.
  const Case cases[] = {
      {"/Users/a", nullptr, "~/Documents/x", "/Users/a/Documents/x"},
      {"/Users/a/", nullptr, "~/Documents/x", "/Users/a/Documents/x"},
      {"/Users/a", nullptr, "~/", "/Users/a/"},
      {"", nullptr, "~/x", "x"},
      {nullptr, "/Users/b", "~/Documents", "/Users/b/Documents"},
      {nullptr, nullptr, "~/Documents", "~/Documents"},
      {"/Users/a", nullptr, "~//etc", "/etc"},
      {"/Users/a", nullptr, "~", "~"},
      {"/Users/a", nullptr, "~bob/x", "~bob/x"},
      {"/Users/a", nullptr, "", ""},
      {"/Users/a", nullptr, "/abs/~/x", "/abs/~/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case sets or unsets both variables, so no value carries over from the case before.
    if (c.home) setenv("HOME", c.home, 1);
    else unsetenv("HOME");
    if (c.profile) setenv("USERPROFILE", c.profile, 1);
    else unsetenv("USERPROFILE");
    EXPECT_EQ(expand_home(c.path), c.expected);
  }
}

}  // namespace
}  // namespace velmaren
