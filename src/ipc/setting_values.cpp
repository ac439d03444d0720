/*
 * Converts settings between page arguments, stored text and typed values. Only apply_app_flag
 * touches shared state, through the allow_insecure_data lock.
 */
#include "ipc/setting_values.h"

#include <charconv>

namespace velmaren::ipc {

namespace {
constexpr std::string_view kQuotedTrue = "\"true\"";
}  // namespace

// The string "dark" is stored as dark, while true and 5 become "true" and "5", so the string
// "true" and the boolean true store the same text.
std::string setting_value_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dump_json(value);
}

bool setting_is_true(std::string_view text) { return text == "true" || text == kQuotedTrue; }

bool setting_is_exactly_true(std::string_view text) { return text == "true"; }

bool flag_from_argument(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return setting_value_text(value) == "true";
}

// For example, "\"42\"" gives 42, "+7" gives 7 and "-3" gives -3, while "12a" (text left after the
// digits) and "9223372036854775808" (out of range) give nothing. Every quote at either end is
// stripped, not just one pair.
std::optional<std::int64_t> parse_setting_integer(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+-5" is no number; from_chars would refuse "+" itself but not after the strip.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

Status apply_app_flag(AppState& state, bool on) {
  auto flag = state.allow_insecure_data.lock_checked();
  if (!flag) return Err(flag.error());
  **flag = on;
  return Status::success();
}

}  // namespace velmaren::ipc
