/*
 * Reads, checks, repairs, trims, lower-cases and truncates UTF-8, and percent-encodes and decodes
 * bytes. decode_one is the one UTF-8 reader here. Trimming, repair, validation and Unicode
 * lower-casing all step through the text with it, advancing by the length it reports. An invalid
 * run is therefore passed over as one maximal invalid subpart and never swallows a valid character
 * that follows it. append_utf8 writes code points back out after case mapping.
 */
#include "core/text.h"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace velmaren {
namespace {

// Decodes one code point at `pos`. On success sets `cp` and `len`; on failure sets `len` to the
// length of the maximal invalid subpart (at least 1) and answers false.
bool decode_one(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& len) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
    return true;
  }
  std::size_t need;
  // Allowed range for the first continuation byte; later ones always use 0x80-0xBF. The narrowed
  // ranges below refuse overlong forms, UTF-16 surrogates (after 0xED) and code points above
  // U+10FFFF (after 0xF4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 0x80-0xC1 (a stray continuation byte or an overlong two-byte lead) and 0xF5-0xFF begin no
    // character.
    len = 1;
    return false;
  }
  std::size_t i = 1;
  // Each accepted continuation byte adds six bits, so E2 82 AC goes 0x02, 0x82, 0x20AC. A missing
  // or out-of-range byte stops the loop with i at its index: E2 82 41 gives len 2, and the 41 is
  // read next.
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    const unsigned char b = byte(pos + i);
    const unsigned char low = (i == 1) ? lo : 0x80;
    const unsigned char high = (i == 1) ? hi : 0xBF;
    if (b < low || b > high) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = i;
  return i == need + 1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The C.UTF-8 locale's case tables, made once; towlower_l is thread-safe with a fixed locale.
locale_t utf8_locale() {
  // Built once by the static initialiser. A failed newlocale leaves a null handle, which
  // to_lower_unicode checks before use.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    std::size_t len;
    if (!decode_one(text, start, cp, len) || !is_unicode_white_space(cp)) break;
    start += len;
  }
  // Scan forward remembering where the last non-white character ended.
  std::size_t end = start;
  // Both scans decode from a character boundary, so a trailing multi-byte white-space character is
  // seen whole. For "  a " start is 2 and end is 3, giving "a".
  std::size_t pos = start;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len;
    const bool valid = decode_one(text, pos, cp, len);
    pos += len;
    if (!valid || !is_unicode_white_space(cp)) end = pos;
  }
  return text.substr(start, end - start);
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    std::size_t len;
    if (decode_one(bytes, pos, cp, len)) {
      out.append(bytes.substr(pos, len));
    } else {
      // The UTF-8 form of U+FFFD, written once per maximal invalid subpart as decode_one reports
      // it.
      out.append("\xEF\xBF\xBD");
    }
    pos += len;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII go eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // Any byte with its high bit set stops the fast path so that decode_one handles it; memcpy
      // avoids an unaligned load.
      if ((word & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t cp;
    std::size_t len;
    if (!decode_one(bytes, pos, cp, len)) return false;
    pos += len;
  }
  return true;
}

std::string percent_decode_path(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" counts only when two hex digits follow it, so "%4" at the end or "%zz" is copied as it
    // stands. For "%4a" the byte is 4 * 16 + 10 = 74.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string percent_encode_non_alnum(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    if (is_ascii_alnum(c)) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      // High nibble, then low nibble, in upper case: a space (0x20) becomes "%20".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len;
    if (!decode_one(text, pos, cp, len)) {
      out.append(text.substr(pos, len));
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>((cp >= 'A' && cp <= 'Z') ? cp + 32 : cp));
    } else {
      char32_t lower = cp;
      if (loc != static_cast<locale_t>(0)) lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
      // Re-encoded because the lower-case form may need a different number of bytes than the
      // original.
      append_utf8(out, lower);
    }
    pos += len;
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace velmaren
