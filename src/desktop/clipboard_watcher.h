// Notices what the user copies while clipboard sync is on and tells the pages with
// "clipboard-changed": a changed file list (when file sync is on too) or else a changed text.
// What the program wrote itself (the written sets of AppState) is not reported.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "state/app_state.h"

namespace velmaren {

// The system clipboard as the watcher reads it; the shell answers from its GUI thread.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The plain text; nothing when there is none or it cannot be read in time.
  virtual std::optional<std::string> read_text() = 0;
  // The local paths of the file URLs on the clipboard, in order; empty when none or unreadable.
  virtual std::vector<std::string> read_file_paths() = 0;
};

// The pause between passes; answers false once `stop` is requested.
class WatchClock {
 public:
  virtual ~WatchClock() = default;
  virtual bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& stop) = 0;
};

// A real clock: waits the time, or until the stop request.
class SteadyWatchClock : public WatchClock {
 public:
  bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& stop) override;
};

inline constexpr std::chrono::milliseconds kClipboardWatchPeriod{500};

class ClipboardWatcher {
 public:
  ClipboardWatcher(AppHandle app, ClipboardReader& reader) : app_(std::move(app)), reader_(reader) {}

  // The memory from the clipboard as it is now (paths taken as they are, unchecked).
  void start();
  // One pass: with sync on and a device online, reports a new file list or a new text.
  void pass();

 private:
  struct Switches {
    bool file_sync = false;
  };
  std::optional<Switches> eligible();
  void file_pass(const std::vector<std::string>& paths, bool file_sync);
  void text_pass();

  AppHandle app_;
  ClipboardReader& reader_;
  std::string last_text_;
  std::string last_files_;
};

// The watcher's thread body: start, then a pass after each period until `stop`.
void clipboard_watch_loop(const std::stop_token& stop, const AppHandle& app, ClipboardReader& reader,
                          WatchClock& clock);

}  // namespace velmaren
