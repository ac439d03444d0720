// Start at login on a freedesktop session: an autostart entry
// (${XDG_CONFIG_HOME:-~/.config}/autostart/<bundle id>.desktop) that runs the program's own
// executable with the one argument "--minimized".
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmaren {

// One argument of a desktop entry's Exec line: quoted when it holds a reserved character, with
// the quoting escapes, then the string-value escapes and "%" doubled, so that the launcher
// hands the program exactly `argument`.
std::string desktop_exec_argument(std::string_view argument);

// The autostart entry's text for this executable.
std::string autostart_entry_text(std::string_view executable);

// The entry's path: under $XDG_CONFIG_HOME, else $HOME/.config; an error when neither is set.
Result<std::string> autostart_entry_path();

// Writes (atomically, 0644) or removes the entry. Removing an absent entry succeeds.
Status set_start_at_login(std::string_view executable, bool enabled);
// Whether the entry exists.
Result<bool> start_at_login_enabled();

}  // namespace velmaren
