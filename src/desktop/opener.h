// Opening addresses and local paths with the desktop's default application, and revealing a
// file in the file manager. Every helper runs with an argument vector (never a shell), detached
// (a session of its own, /dev/null for its streams, no other inherited descriptor) and is reaped
// by a thread of its own; nothing here waits for it. No argument of ours begins with "-", since
// local paths are made absolute.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmaren {

// "gio open <target>", else "xdg-open <target>" when gio cannot be started. Fails with the text
// of a failed start (and logs it); the opener's exit status is not looked at.
Status open_with_system(const std::string& target);

// Starts any helper the same way (a settings tool, say); a failure to start is logged.
Status start_detached(const std::vector<std::string>& argv);

// An "http://" or "https://" address (exactly so written) is opened as it stands, `reveal`
// ignored. Anything else is a local path: "~/" expanded, made absolute, then opened, or with
// `reveal` shown selected by the file manager (org.freedesktop.FileManager1.ShowItems) and,
// when no file manager answers, its parent folder opened. Revealing answers at once: the file
// manager is asked on a thread of its own (gdbus, 5 s at most), which opens the folder after.
Status open_path(std::string_view target, bool reveal);

// The absolute local path as a "file://" URL; every byte but letters, digits, "/", "-", ".",
// "_" and "~" percent-encoded.
std::string file_url_from_path(std::string_view absolute_path);

}  // namespace velmaren
