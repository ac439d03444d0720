// Notices what the user copies while clipboard sync is on and tells the pages with
// "clipboard-changed": a changed file list (when file sync is on too) or else a changed text.
// What the program wrote itself (the written sets of AppState) is not reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "db/connection.h"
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
  // Waits for a write to the database after `seen` writes, at most kIdleRecheck; false once
  // `stop` is requested.
  virtual bool wait_for_change(const db::ChangeSignal& changes, std::uint64_t seen, const std::stop_token& stop);
};

// A real clock: waits the time, or until the stop request.
class SteadyWatchClock : public WatchClock {
 public:
  bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& stop) override;
};

inline constexpr std::chrono::milliseconds kClipboardWatchPeriod{500};
// How long an idle watcher waits for a write before it looks anyway: a write through another
// connection to the database file is not announced.
inline constexpr std::chrono::milliseconds kIdleRecheck{5'000};

class ClipboardWatcher {
 public:
  ClipboardWatcher(AppHandle app, ClipboardReader& reader) : app_(std::move(app)), reader_(reader) {}

  // Where the database stood when a pass found sync off or no device online.
  struct Idle {
    std::shared_ptr<const db::ChangeSignal> changes;
    std::uint64_t seen = 0;
  };

  // The memory from the clipboard as it is now (paths taken as they are, unchecked).
  void start();
  // One pass: with sync on and a device online, reports a new file list or a new text. Off or
  // with nobody online, it answers the database's write count: only a write can switch it on.
  std::optional<Idle> pass();

 private:
  struct Switches {
    bool file_sync = false;
  };
  std::optional<Switches> eligible(std::optional<Idle>& idle);
  void file_pass(const std::vector<std::string>& paths, bool file_sync);
  void text_pass();

  AppHandle app_;
  ClipboardReader& reader_;
  std::string last_text_;
  std::string last_files_;
};

// The watcher's thread body: start, then a pass after each period until `stop`. While a pass
// finds sync off or nobody online, the next period starts only after a write to the database
// (or kIdleRecheck): an idle program does not wake twice a second to read two rows that have
// not changed.
void clipboard_watch_loop(const std::stop_token& stop, const AppHandle& app, ClipboardReader& reader,
                          WatchClock& clock);

}  // namespace velmaren
