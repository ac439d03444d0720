// The program's log: plain lines "[tag] text", notices and progress on standard output,
// refusals and failures on standard error. Each line is one write, flushed, so that lines of
// concurrent threads never interleave and a reader of a pipe sees them as they happen.
//
// Text that came from outside (device ids, addresses, a peer's error text) is logged only with its
// control characters removed, so that a peer cannot forge or hide log lines: pass it as
// `untrusted`, which ends the line, or through strip_control_chars where it stands mid-line.
// Secrets (keys, codes, tokens) are never logged.
#pragma once

#include <string>
#include <string_view>

namespace velmaren {

// The text without C0 controls, DEL and C1 controls (U+0080 to U+009F); other bytes unchanged.
std::string strip_control_chars(std::string_view text);

// "[tag] " + text + the stripped `untrusted` text + a line feed, to standard output.
void log_notice(std::string_view tag, std::string_view text, std::string_view untrusted = {});
// The same line to standard error.
void log_failure(std::string_view tag, std::string_view text, std::string_view untrusted = {});

}  // namespace velmaren
