// The share page that browsers receive for a share link: the embedded template, the one-pass
// filler of its placeholders, and the HTML response frame.
//
// Threading: every function here is pure and may run on any thread; the template is parsed once
// per process on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmaren {

// The page template as compiled into the program (UTF-8 HTML with its placeholders).
std::string_view share_page_template();

// "&" "<" ">" '"' "'" written as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;"; all else unchanged.
std::string html_escape(std::string_view text);

// html_escape, plus the characters that would end or bend a single-quoted script string written
// as character references: backslash, CR, LF, U+2028 and U+2029. The result stands safely both
// in HTML text and inside '...' in the page script (which only ever inserts it as HTML).
std::string escape_for_html_and_script_string(std::string_view text);

// Only the ASCII letters and digits of `code`, letter case kept.
std::string prefill_code(std::string_view code);

// The share page for one request. Every placeholder of the template is replaced in a single pass
// over the template, so a value (an owner name, an error text) can never bring in a placeholder
// that is then filled. Cannot fail.
std::string render_share_page(const std::optional<std::string>& error_message, std::string_view code,
                              std::string_view owner_name, std::string_view owner_address);

// The same filler over any template text (tests give small ones).
std::string render_share_template(std::string_view page_template,
                                  const std::optional<std::string>& error_message, std::string_view code,
                                  std::string_view owner_name, std::string_view owner_address);

// "HTTP/1.1 200 OK" (or the given status with its reason phrase), Content-Type text/html;
// charset=utf-8, Content-Length, Connection: close, then the page.
std::string write_html_response(std::string_view page, std::uint16_t status = 200);

}  // namespace velmaren
