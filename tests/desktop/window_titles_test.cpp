#include "desktop/window_titles.h"

#include <gtest/gtest.h>

namespace velmaren {
namespace {

// Guards a window title in Chinese on an English desktop, and a title changed where it was
// always the same in every language.
TEST(WindowTitles, ShownInTheInterfaceLanguage) {
  struct Case {
    const char* title;
    const char* language;
    const char* shown;
  };
  const Case cases[] = {
      {"岚舟", "en", "VelMaren"},
      {"岚舟", "zh-TW", "嵐舟"},
      {"岚舟", "zh-CN", "岚舟"},
      {"关于岚舟", "en", "About VelMaren"},
      {"关于岚舟", "zh-TW", "關於嵐舟"},
      {"关于岚舟", "system", "关于岚舟"},
      {"Chat Popup", "zh-TW", "Chat Popup"},
      {"Image Preview", "en", "Image Preview"},
      {"岚舟", "EN", "岚舟"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.language);
    EXPECT_EQ(translate_window_title(c.title, c.language), c.shown);
  }
}

}  // namespace
}  // namespace velmaren
