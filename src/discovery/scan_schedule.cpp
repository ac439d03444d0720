/*
 * Turns stored setting texts into the background scan's on/off state and pause length.
 */
#include "discovery/background.h"

#include <algorithm>
#include <limits>

namespace velmaren::discovery {

bool auto_discovery_enabled(const std::optional<std::string>& stored) { return !stored || *stored == "true"; }

// Accepts only an optional '+' then decimal digits: "+30" gives 30 s, "" or "5s" give the default,
// and a value too large for 64 bits gives the default while a large representable one is clamped
// to kMaxScanInterval.
std::chrono::seconds discovery_interval(const std::optional<std::string>& stored) {
  if (!stored) return kDefaultScanInterval;
  std::string_view digits = *stored;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultScanInterval;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultScanInterval;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return kDefaultScanInterval;
    value = value * 10 + digit;
  }
  return std::chrono::seconds(std::min<std::uint64_t>(value, kMaxScanInterval.count()));
}

std::chrono::seconds pause_after_pass(bool scanning, std::chrono::seconds interval) {
  return scanning ? interval : std::max(interval, kIdlePassMinimum);
}

}  // namespace velmaren::discovery
