// The unread count on the program's launcher: the launcher entry signal on the session bus
// (com.canonical.Unity.LauncherEntry "Update" for application://<bundle id>.desktop), which
// KDE Plasma's task manager, the GNOME docks and Plank draw. Without a session bus, or without
// anyone listening, nothing is shown and nothing fails.
#pragma once

#include <cstdint>
#include <optional>

namespace velmaren {

// Shows the count, or with none hides it.
void send_launcher_count(std::optional<std::int64_t> count);

}  // namespace velmaren
