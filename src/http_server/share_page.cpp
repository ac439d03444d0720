/*
 * Renders the share page from an embedded HTML template: the template is cut once into literal
 * pieces and slot markers, and fill supplies one value per slot and joins everything into a single
 * reserved string. The embedded template is parsed on first use and cached, while
 * render_share_template parses the template it is given on every call. The escape helpers prepare
 * values placed into HTML text and into script strings.
 */
#include "http_server/share_page.h"

#include "protocol/peer_errors.h"

#include "core/text.h"

#include <array>
#include <cstddef>
#include <vector>

namespace velmaren {

namespace assets {
extern const char share_page_html[];
extern const std::size_t share_page_html_size;
}  // namespace assets

namespace {

// The slot order must match kSlotNames entry by entry, and kSlotCount sizes both that table and
// the value array in fill.
enum Slot : int {
  kErrorVisible,
  kErrorMessage,
  kOtpErrorClass,
  kSafeFilename,
  kSafeFilenameDisplay,
  kCfgDownloading,
  kCfgWaitingApproval,
  kCfgRequestId,
  kCfgDownloadToken,
  kCfgHasError,
  kCfgFileSize,
  kCfgFileNameJson,
  kCfgPrefillCode,
  kSafeOwnerName,
  kSafeOwnerIp,
  kOwnerInfoStyle,
  kOwnerDeviceClass,
  kSlotCount
};

constexpr std::array<std::string_view, kSlotCount> kSlotNames = {
    "ERROR_VISIBLE",       "ERROR_MESSAGE",     "OTP_ERROR_CLASS",   "SAFE_FILENAME",
    "SAFE_FILENAME_DISPLAY", "CFG_DOWNLOADING", "CFG_WAITING_APPROVAL", "CFG_REQUEST_ID",
    "CFG_DOWNLOAD_TOKEN",  "CFG_HAS_ERROR",     "CFG_FILE_SIZE",     "CFG_FILE_NAME_JSON",
    "CFG_PREFILL_CODE",    "SAFE_OWNER_NAME",   "SAFE_OWNER_IP",     "OWNER_INFO_STYLE",
    "OWNER_DEVICE_CLASS",
};

// A template cut at its placeholders: literal text, each piece followed by a slot (or none for
// the last piece).
struct Piece {
  // A view into the template text, so the template must outlive the parsed pieces.
  std::string_view literal;
  int slot = -1;
};

struct ParsedTemplate {
  std::vector<Piece> pieces;
  // Sum of all literal sizes; fill adds the slot values to it to reserve the page exactly.
  std::size_t literal_bytes = 0;
};

int slot_of(std::string_view name) {
  for (int i = 0; i < kSlotCount; ++i) {
    if (kSlotNames[static_cast<std::size_t>(i)] == name) return i;
  }
  return -1;
}

ParsedTemplate parse_template(std::string_view text) {
  ParsedTemplate parsed;
  std::size_t literal_start = 0;
  std::size_t pos = 0;
  while ((pos = text.find("{{", pos)) != std::string_view::npos) {
    const std::size_t close = text.find("}}", pos + 2);
    // A "{{" with no later "}}" ends parsing, and the rest of the text goes into the final
    // literal.
    if (close == std::string_view::npos) break;
    const int slot = slot_of(text.substr(pos + 2, close - pos - 2));
    if (slot < 0) {
      // Not one of ours (braces in a style or script): keep it as text.
      pos += 1;
      continue;
    }
    parsed.pieces.push_back({text.substr(literal_start, pos - literal_start), slot});
    pos = close + 2;
    literal_start = pos;
  }
  // The last piece is always added, so an empty template, or one without slots, still gives one
  // literal piece.
  parsed.pieces.push_back({text.substr(literal_start), -1});
  for (const Piece& piece : parsed.pieces) parsed.literal_bytes += piece.literal.size();
  return parsed;
}

const ParsedTemplate& embedded_template() {
  // A function-local static, so it is parsed once and thread-safely; its pieces point into asset
  // bytes of static storage that last for the whole program.
  static const ParsedTemplate parsed = parse_template(share_page_template());
  return parsed;
}

std::string fill(const ParsedTemplate& parsed, const std::optional<std::string>& error_message,
                 std::string_view code, std::string_view owner_name, std::string_view owner_address) {
  const bool has_error = error_message.has_value();
  std::array<std::string, kSlotCount> values;
  values[kErrorVisible] = has_error ? "is-visible" : "";
  // Only the error text needs escaping here; the fixed class and flag values are written as they
  // are.
  values[kErrorMessage] = has_error ? html_escape(*error_message) : "";
  values[kOtpErrorClass] = has_error ? "is-error" : "";
  values[kSafeFilename] = "";
  values[kSafeFilenameDisplay] = "文件";
  values[kCfgDownloading] = "false";
  values[kCfgWaitingApproval] = "false";
  values[kCfgRequestId] = "";
  values[kCfgDownloadToken] = "";
  values[kCfgHasError] = has_error ? "true" : "false";
  values[kCfgFileSize] = "0";
  values[kCfgFileNameJson] = "\"\"";
  values[kCfgPrefillCode] = prefill_code(code);
  // The owner name stands in HTML text and in a single-quoted script string.
  values[kSafeOwnerName] = escape_for_html_and_script_string(owner_name);
  values[kSafeOwnerIp] = html_escape(owner_address);
  values[kOwnerInfoStyle] = owner_name.empty() ? "display:none" : "";
  values[kOwnerDeviceClass] = "is-pc";

  // Exact final size: the literal bytes plus the size of every slot occurrence, so a slot used
  // twice counts twice.
  std::size_t total = parsed.literal_bytes;
  for (const Piece& piece : parsed.pieces) {
    if (piece.slot >= 0) total += values[static_cast<std::size_t>(piece.slot)].size();
  }
  std::string page;
  page.reserve(total);
  for (const Piece& piece : parsed.pieces) {
    page.append(piece.literal);
    if (piece.slot >= 0) page.append(values[static_cast<std::size_t>(piece.slot)]);
  }
  return page;
}

}  // namespace

std::string_view share_page_template() {
  return {assets::share_page_html, assets::share_page_html_size};
}

std::string html_escape(std::string_view text) {
  std::string out;
  // Reserves an eighth extra for escapes; a longer output simply grows.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_for_html_and_script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&#39;"; continue;
      // Beyond what html_escape does, backslash, newline and carriage return become character
      // references, so they never appear raw inside a single-quoted script string.
      case '\\': out += "&#92;"; continue;
      case '\n': out += "&#10;"; continue;
      case '\r': out += "&#13;"; continue;
      default: break;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) also end a line inside older script engines.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      // The i + 2 < size check above keeps both lookahead reads inside the text; an E2 too near
      // the end is copied byte by byte.
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third == 0xA8 || third == 0xA9) {
        out += third == 0xA8 ? "&#8232;" : "&#8233;";
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string prefill_code(std::string_view code) {
  std::string out;
  for (char c : code) {
    // Example: "ab-12 cd" becomes "ab12cd".
    if (is_ascii_alnum(c)) out += c;
  }
  return out;
}

std::string render_share_page(const std::optional<std::string>& error_message, std::string_view code,
                              std::string_view owner_name, std::string_view owner_address) {
  return fill(embedded_template(), error_message, code, owner_name, owner_address);
}

std::string render_share_template(std::string_view page_template,
                                  const std::optional<std::string>& error_message, std::string_view code,
                                  std::string_view owner_name, std::string_view owner_address) {
  // The parsed pieces are temporary and view page_template, which stays valid for the whole call.
  return fill(parse_template(page_template), error_message, code, owner_name, owner_address);
}

std::string write_html_response(std::string_view page, std::uint16_t status) {
  // Unlike write_text_response, no Cache-Control header is sent; the reply still says the
  // connection closes.
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  response += std::to_string(page.size());
  response += "\r\nConnection: close\r\n\r\n";
  response.append(page);
  return response;
}

}  // namespace velmaren
