// Log lines of the peer routes. Text that came in a request (device ids, addresses) is logged
// only with its control characters removed, so that a peer cannot forge or hide log lines.
#pragma once

#include <string>
#include <string_view>

namespace velmaren {

// The text without C0 controls, DEL and C1 controls (U+0080 to U+009F); other bytes unchanged.
std::string strip_control_chars(std::string_view text);

// Writes `prefix` + the stripped `untrusted` text + a line feed to standard error in one write.
void log_refusal(std::string_view prefix, std::string_view untrusted = {});

}  // namespace velmaren
