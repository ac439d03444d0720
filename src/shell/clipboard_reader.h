// The system clipboard for the clipboard watcher, read on the GUI thread (where Qt's clipboard
// lives) and answered to the watcher's thread within a time limit.
#pragma once

#include "desktop/clipboard_watcher.h"

namespace velmaren {

class QtClipboardReader : public ClipboardReader {
 public:
  // A read the GUI thread does not answer in time counts as unreadable.
  static constexpr std::chrono::milliseconds kReadTimeout{2000};

  std::optional<std::string> read_text() override;
  // The local files of the clipboard's text/uri-list.
  std::vector<std::string> read_file_paths() override;
};

}  // namespace velmaren
