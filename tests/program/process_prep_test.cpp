#include "program/process_prep.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <string>

namespace velmaren {
namespace {

std::string codeset() { return ::nl_langinfo(CODESET); }

// A LANG naming a locale the machine lacks leaves "C": the web engine then could not name the
// program's own folders and would keep the pages' storage in memory only.
TEST(ProcessPrep, CharacterTypeBecomesUtf8UnderTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  ASSERT_NE(codeset(), "UTF-8");
  const std::string note = use_utf8_character_type();
  EXPECT_NE(note.find("is not UTF-8; using"), std::string::npos) << note;
  EXPECT_EQ(codeset(), "UTF-8");
  // The rest of the locale (numbers, messages) stays what it was.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_EQ(use_utf8_character_type(), "") << "a UTF-8 character type is left alone";
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace velmaren
