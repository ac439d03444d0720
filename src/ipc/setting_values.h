// How the settings channels turn a page's argument into the stored text, and read stored texts
// back as flags and numbers; and the one flag of AppState that a setting switches at once.
//
// Pure functions except apply_app_flag, which takes the flag's own lock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/helpers.h"
#include "core/result.h"
#include "state/app_state.h"

namespace velmaren::ipc {

// A JSON string as its characters (no quotes), anything else as its compact JSON text; a
// missing argument is passed as null and gives "null".
std::string setting_value_text(const json& value);

// Exactly "true", or the word true in double quotes (the JSON text of the string "true").
bool setting_is_true(std::string_view text);
// Exactly "true" and nothing else.
bool setting_is_exactly_true(std::string_view text);

// The argument of a switching setter: a JSON boolean as it is, anything else on only when its
// setting text is exactly "true" (so the string "true" is on, "TRUE" and 1 are off).
bool flag_from_argument(const json& value);

// Double quotes trimmed from both ends, then an optional sign and decimal digits within the
// signed 64-bit range; nothing for any other text, the empty text included.
std::optional<std::int64_t> parse_setting_integer(std::string_view text);

// Sets allow_insecure_data; a poisoned lock changes nothing and answers its text.
Status apply_app_flag(AppState& state, bool on);

}  // namespace velmaren::ipc
