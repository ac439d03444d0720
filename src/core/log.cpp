/*
 * Builds each log line as one string, with only the untrusted part filtered, and writes it with a
 * single fwrite followed by a flush. Notices go to standard output and failures to standard error.
 */
#include "core/log.h"

#include <cstdio>

namespace velmaren {

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) continue;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

namespace {

void write_line(std::FILE* stream, std::string_view tag, std::string_view text, std::string_view untrusted) {
  std::string line;
  // The 4 covers '[', "] " and the line feed.
  line.reserve(tag.size() + text.size() + untrusted.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += text;
  line += strip_control_chars(untrusted);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void log_notice(std::string_view tag, std::string_view text, std::string_view untrusted) {
  write_line(stdout, tag, text, untrusted);
}

void log_failure(std::string_view tag, std::string_view text, std::string_view untrusted) {
  write_line(stderr, tag, text, untrusted);
}

}  // namespace velmaren
