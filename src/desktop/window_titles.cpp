/*
 * Translates window titles from their source text through a two-row table of Simplified Chinese,
 * Traditional Chinese and English forms.
 */
#include "desktop/window_titles.h"

#include "desktop/native_texts.h"

namespace velmaren {

namespace {

constexpr std::array<NativeText, 2> kWindowTitles{{
    {"岚舟", "嵐舟", "VelMaren"},
    {"关于岚舟", "關於嵐舟", "About VelMaren"},
}};

}  // namespace

std::string translate_window_title(std::string_view title, std::string_view language) {
  return translate_native_text(kWindowTitles, title, language);
}

}  // namespace velmaren
