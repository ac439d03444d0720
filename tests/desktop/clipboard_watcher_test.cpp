#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "db/devices.h"
#include "desktop/clipboard_watcher.h"
#include "support/file_io.h"
#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

using testing::AppFixture;

// The clipboard as the test sets it; the loop test reads it from the watcher's thread.
class FakeClipboard : public ClipboardReader {
 public:
  std::optional<std::string> read_text() override {
    std::lock_guard lock(mutex);
    ++text_reads;
    read.notify_all();
    return text;
  }
  std::vector<std::string> read_file_paths() override {
    std::lock_guard lock(mutex);
    return files;
  }
  void set_text(std::string value) {
    std::lock_guard lock(mutex);
    text = std::move(value);
  }
  // Waits until the text has been read at least `count` times.
  bool wait_for_reads(int count) {
    std::unique_lock lock(mutex);
    return read.wait_for(lock, std::chrono::seconds(8), [&] { return text_reads >= count; });
  }

  std::mutex mutex;
  std::condition_variable read;
  int text_reads = 0;
  std::optional<std::string> text;
  std::vector<std::string> files;
};

class ClipboardWatcherTest : public ::testing::Test {
 protected:
  ClipboardWatcherTest() : watcher_(fixture_.app(), clipboard_) {
    fixture_.set_setting("set-clipboard-sync", "true");
    fixture_.set_setting("set-clipboard-file-sync", "true");
    set_device_status("online");
    file_a_ = fixture_.dir().file("a.txt");
    file_b_ = fixture_.dir().file("b.txt");
    testing::write_file(file_a_, "a");
    testing::write_file(file_b_, "b");
  }

  void set_device_status(const std::string& status) {
    auto db = fixture_.state().db.lock();
    ASSERT_TRUE(db::upsert_device(*db, {{"id", "device-9"}, {"name", "Phone"}, {"status", status}}).ok());
  }
  // Copies the text (no files) and runs one pass.
  void copy_text(std::optional<std::string> text) {
    clipboard_.files.clear();
    clipboard_.text = std::move(text);
    watcher_.pass();
  }
  void copy_files(std::vector<std::string> files, std::optional<std::string> text = std::nullopt) {
    clipboard_.files = std::move(files);
    clipboard_.text = std::move(text);
    watcher_.pass();
  }
  // The payloads reported since the last call, as compact JSON.
  std::vector<std::string> reported() {
    std::vector<std::string> out;
    for (const auto& event : fixture_.shell().events_named("clipboard-changed")) out.push_back(event.payload.dump());
    fixture_.shell().clear();
    return out;
  }
  static std::string text_event(const std::string& text) { return json{{"type", "text"}, {"text", text}}.dump(); }
  static std::string files_event(const std::vector<std::string>& files) {
    return json{{"type", "files"}, {"files", files}}.dump();
  }

  AppFixture fixture_;
  FakeClipboard clipboard_;
  ClipboardWatcher watcher_;
  std::string file_a_;
  std::string file_b_;
};

TEST_F(ClipboardWatcherTest, TextsAreReportedWhenTheyChange) {
  watcher_.start();
  copy_text("T");
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("T")});
  copy_text("T");
  EXPECT_TRUE(reported().empty());
  copy_text("U");
  copy_text("T");
  EXPECT_EQ(reported(), (std::vector<std::string>{text_event("U"), text_event("T")}));
  // White space only is never reported and forgets the last text.
  copy_text(" \n\t\u3000");
  copy_text(std::nullopt);  // unreadable (an image only)
  copy_text("T");
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("T")});
  copy_text("  T\n");  // reported whole and untrimmed
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("  T\n")});
}

TEST_F(ClipboardWatcherTest, TheStartingClipboardIsNotReported) {
  clipboard_.text = "already there";
  watcher_.start();
  watcher_.pass();
  EXPECT_TRUE(reported().empty());
}

TEST_F(ClipboardWatcherTest, FilesAreReportedWithFileSyncAndShadowTheText) {
  watcher_.start();
  copy_files({file_a_}, "some text");
  EXPECT_EQ(reported(), std::vector<std::string>{files_event({file_a_})});
  copy_files({file_a_}, "some text");
  EXPECT_TRUE(reported().empty());
  copy_files({file_a_, file_b_});
  EXPECT_EQ(reported(), std::vector<std::string>{files_event({file_a_, file_b_})});

  // A folder or a missing file is dropped; with nothing left the text branch runs.
  copy_files({fixture_.dir().path().string(), fixture_.dir().file("gone")}, "folder text");
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("folder text")});

  // File sync off: the new list is remembered but not reported, and no text either.
  fixture_.set_setting("set-clipboard-file-sync", "false");
  copy_files({file_b_}, "other text");
  EXPECT_TRUE(reported().empty());
  fixture_.set_setting("set-clipboard-file-sync", "true");
  copy_files({file_b_}, "other text");
  EXPECT_TRUE(reported().empty());
}

TEST_F(ClipboardWatcherTest, OwnWritesAreNotReported) {
  watcher_.start();
  fixture_.state().written_clipboard_texts.remember("mine");
  copy_text("mine");
  copy_text("yours");
  copy_text("mine");  // copied again later by the user: still in the set
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("yours")});

  fixture_.state().written_clipboard_files.remember(file_a_);
  fixture_.state().written_clipboard_files.remember(file_b_);
  copy_files({file_a_});
  EXPECT_TRUE(reported().empty());
  copy_files({file_a_, file_b_});  // the joined list was never written as one
  EXPECT_EQ(reported(), std::vector<std::string>{files_event({file_a_, file_b_})});
}

TEST_F(ClipboardWatcherTest, TheTwentyFirstOwnWriteIsStillKnown) {
  watcher_.start();
  for (int i = 1; i <= 21; ++i) fixture_.state().written_clipboard_texts.remember("w" + std::to_string(i));
  copy_text("w21");
  EXPECT_TRUE(reported().empty());
  copy_text("w1");  // the overflow emptied the older ones
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("w1")});
}

TEST_F(ClipboardWatcherTest, NothingIsSeenWhileSyncIsOffOrNoDeviceIsOnline) {
  struct Case {
    const char* what;
    std::string sync;
    std::string status;
  };
  const std::vector<Case> cases{{"sync stored as 1", "1", "online"},
                                {"sync quoted", "\"true\"", "online"},
                                {"every device offline", "true", "offline"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture_.set_setting("set-clipboard-sync", c.sync);
    set_device_status(c.status);
    clipboard_.text = "start";
    watcher_.start();
    copy_text("T");
    copy_text("U");
    EXPECT_TRUE(reported().empty());
    // Switched on: the text copied meanwhile is reported in the first pass.
    fixture_.set_setting("set-clipboard-sync", "true");
    set_device_status("online");
    watcher_.pass();
    EXPECT_EQ(reported(), std::vector<std::string>{text_event("U")});
  }
}

// A clock that runs a given number of passes, then reports the stop it was asked for.
class CountingClock : public WatchClock {
 public:
  explicit CountingClock(int passes) : passes_(passes) {}
  bool sleep_for(std::chrono::milliseconds duration, const std::stop_token& stop) override {
    EXPECT_EQ(duration, kClipboardWatchPeriod);
    return !stop.stop_requested() && passes_-- > 0;
  }

 private:
  int passes_;
};

TEST_F(ClipboardWatcherTest, TheLoopSleepsBeforeEachPassAndEndsOnStop) {
  clipboard_.text = "before";
  CountingClock clock(1);
  std::stop_source stop;
  clipboard_.text = "after";
  clipboard_watch_loop(stop.get_token(), fixture_.app(), clipboard_, clock);
  EXPECT_TRUE(reported().empty());  // started with "after": nothing new in its one pass

  SteadyWatchClock steady;
  std::stop_source real;
  const int reads_before = clipboard_.text_reads;
  std::thread loop([&] { clipboard_watch_loop(real.get_token(), fixture_.app(), clipboard_, steady); });
  ASSERT_TRUE(clipboard_.wait_for_reads(reads_before + 1));  // the loop has started
  clipboard_.set_text("later");  // seen by a pass of the running loop
  EXPECT_TRUE(fixture_.shell().wait_for_event("clipboard-changed", 8000));
  real.request_stop();
  loop.join();  // the stop ends the wait at once
}

// A clock that runs passes until `stop` and, when the loop waits for a write, has the user copy
// a text and switch sync on before the real wait.
class SwitchingClock : public WatchClock {
 public:
  SwitchingClock(AppFixture& fixture, FakeClipboard& clipboard, std::stop_source& stop)
      : fixture_(fixture), clipboard_(clipboard), stop_(stop) {}
  bool sleep_for(std::chrono::milliseconds, const std::stop_token& stop) override {
    ++sleeps;
    if (sleeps > 2) stop_.request_stop();
    return !stop.stop_requested();
  }
  bool wait_for_change(const db::ChangeSignal& changes, std::uint64_t seen, const std::stop_token& stop) override {
    ++waits;
    clipboard_.set_text("copied while off");
    fixture_.set_setting("set-clipboard-sync", "true");
    return WatchClock::wait_for_change(changes, seen, stop);
  }
  int sleeps = 0;
  int waits = 0;

 private:
  AppFixture& fixture_;
  FakeClipboard& clipboard_;
  std::stop_source& stop_;
};

// An idle watcher polled the database twice a second for nothing; it waits for a write.
TEST_F(ClipboardWatcherTest, WhileSyncIsOffTheLoopWaitsForAWriteInsteadOfPolling) {
  fixture_.set_setting("set-clipboard-sync", "false");
  clipboard_.text = "before";
  std::stop_source stop;
  SwitchingClock clock(fixture_, clipboard_, stop);
  clipboard_watch_loop(stop.get_token(), fixture_.app(), clipboard_, clock);
  EXPECT_EQ(clock.waits, 1);   // after the first pass only: the second found sync on
  EXPECT_EQ(clock.sleeps, 3);  // pass, wait, pass, stop
  EXPECT_EQ(reported(), std::vector<std::string>{text_event("copied while off")});

  // The real wait: nobody online, then a device comes online from another thread.
  set_device_status("offline");
  SteadyWatchClock steady;
  std::stop_source real;
  const int reads_before = clipboard_.text_reads;
  std::thread loop([&] { clipboard_watch_loop(real.get_token(), fixture_.app(), clipboard_, steady); });
  ASSERT_TRUE(clipboard_.wait_for_reads(reads_before + 1));  // the loop has started
  clipboard_.set_text("copied while nobody was online");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // past its first pass: waiting
  EXPECT_TRUE(reported().empty());
  set_device_status("online");
  EXPECT_TRUE(fixture_.shell().wait_for_event("clipboard-changed", 8000));
  real.request_stop();
  loop.join();  // the stop ends the wait at once
}

}  // namespace
}  // namespace velmaren
