// The native side's own texts in the three interface languages: one row per source text
// (Simplified Chinese), looked up by the tray menu and the window titles.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmaren {

struct NativeText {
  std::string_view source;
  std::string_view traditional;
  std::string_view english;
};

// The row's text in "zh-TW" or "en" (exactly those); any other language, or a text without a
// row, gives the text unchanged.
template <std::size_t N>
std::string translate_native_text(const std::array<NativeText, N>& table, std::string_view text,
                                  std::string_view language) {
  const bool traditional = language == "zh-TW";
  if (!traditional && language != "en") return std::string(text);
  for (const NativeText& row : table) {
    if (row.source == text) return std::string(traditional ? row.traditional : row.english);
  }
  return std::string(text);
}

}  // namespace velmaren
