// The titles of the program's windows in the interface language. The windows are made with their
// titles in the source language (Simplified Chinese, or English where the title was always
// English); the shell shows them through this table and again after a change of language.
#pragma once

#include <string>
#include <string_view>

namespace velmaren {

// The title in "zh-TW" or "en" (exactly those); any other language, or a title not in the
// table, gives the title unchanged.
std::string translate_window_title(std::string_view title, std::string_view language);

}  // namespace velmaren
