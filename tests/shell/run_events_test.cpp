/*
 * Drives the desktop shell's event handlers for exit requests, the quit menu item, opened files,
 * second launches, window close requests and a delayed widget close. The handlers run against a
 * recording shell that logs window calls and emitted events. They share process-wide flags (quit
 * confirmed, renderer ready) and a queue of pending external files, so the fixture clears them
 * before and after every test. Some handlers emit their confirm-quit-request from a thread of
 * their own after a delay, so tests poll the recording shell rather than check at once.
 */
#include "desktop/run_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop/services_provider.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::RecordingShell;
using Calls = std::vector<std::string>;

class RunEvents : public ::testing::Test {
 protected:
  void SetUp() override { reset_process_flags(); }
  void TearDown() override { reset_process_flags(); }
  static void reset_process_flags() {
    quit_confirmed().store(false);
    renderer_ready().store(false);
    pending_external_files().lock()->clear();
  }

  // The delayed emission runs on a thread of its own that uses the shell: every test that
  // starts one waits for its event before the shell goes.
  bool wait_for_requests(std::size_t count) {
    // Up to 400 polls 25 ms apart give a delayed emission about ten seconds; returning false lets
    // the caller fail with ASSERT instead of hanging.
    for (int i = 0; i < 400; ++i) {
      if (shell_.events_named("confirm-quit-request").size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  RecordingShell shell_;
  // Declared after shell_, so the handle is built after the shell it wraps and destroyed before
  // it.
  AppHandle app_{shell_};
};

// Without a confirmed quit, an exit is held back. Main is shown and focused, then asked with a
// null-payload request, and the flag stays false until the page answers.
TEST_F(RunEvents, ExitRequestBeforeConfirmationAsksTheMainPage) {
  shell_.add_window("main");
  EXPECT_EQ(on_exit_requested(app_, 0), ExitDecision::prevent);
  EXPECT_EQ(shell_.window_calls(), (Calls{"show:main", "focus:main"}));
  ASSERT_TRUE(wait_for_requests(1));
  EXPECT_TRUE(shell_.events_named("confirm-quit-request").at(0).payload.is_null());
  EXPECT_FALSE(quit_confirmed().load());

  // A second request before an answer asks again.
  EXPECT_EQ(on_exit_requested(app_, std::nullopt), ExitDecision::prevent);
  // A second show and focus pair follows the first, giving four calls.
  EXPECT_EQ(shell_.window_calls().size(), 4u);
  EXPECT_TRUE(wait_for_requests(2));
}

// The restart code passes at once, yet main is still shown, focused and asked.
TEST_F(RunEvents, RestartIsNeverPrevented) {
  shell_.add_window("main");
  EXPECT_EQ(on_exit_requested(app_, kRestartExitCode), ExitDecision::go_on);
  EXPECT_EQ(shell_.window_calls(), (Calls{"show:main", "focus:main"}));
  EXPECT_TRUE(wait_for_requests(1));
}

// Once the flag is set, an exit passes without touching any window.
TEST_F(RunEvents, ConfirmedQuitLetsEveryExitThrough) {
  shell_.add_window("main");
  quit_confirmed().store(true);
  EXPECT_EQ(on_exit_requested(app_, 0), ExitDecision::go_on);
  EXPECT_TRUE(shell_.window_calls().empty());
}

// With no main window to ask, the handler sets the flag itself and asks for exit code 0 whatever
// code was requested (3 here). So the follow-up request finds the flag set and goes on.
TEST_F(RunEvents, ExitWithoutMainWindowConfirmsAndExitsWithZero) {
  EXPECT_EQ(on_exit_requested(app_, 3), ExitDecision::prevent);
  EXPECT_TRUE(quit_confirmed().load());
  EXPECT_EQ(shell_.window_calls(), (Calls{"exit:0"}));
  EXPECT_EQ(on_exit_requested(app_, 0), ExitDecision::go_on) << "the follow-up request passes";
}

// The quit menu item asks main even when the flag is already set; other menu items do nothing.
TEST_F(RunEvents, QuitMenuItemAsksEvenAfterConfirmation) {
  shell_.add_window("main");
  quit_confirmed().store(true);
  on_menu_event(app_, "other_item");
  EXPECT_TRUE(shell_.window_calls().empty());
  on_menu_event(app_, "custom_quit");
  EXPECT_EQ(shell_.window_calls(), (Calls{"show:main", "focus:main"}));
  EXPECT_TRUE(wait_for_requests(1));
}

// Without a main window the menu item exits with 0 directly but leaves the flag to the exit
// request that follows.
TEST_F(RunEvents, QuitMenuItemWithoutMainWindowExits) {
  on_menu_event(app_, "custom_quit");
  EXPECT_EQ(shell_.window_calls(), (Calls{"exit:0"}));
  EXPECT_FALSE(quit_confirmed().load()) << "the exit request that follows sets the flag";
}

// Before the renderer is ready, converted paths are only queued. Non-file and remote file URLs are
// dropped and escapes are decoded, so "c%20d" becomes "c d". Nothing is shown or emitted.
TEST_F(RunEvents, OpenedFilesWaitForTheMainPage) {
  shell_.add_window("main");
  on_files_opened(app_, {"file:///a.txt", "http://host/x", "file://remote/b.txt", "file:///c%20d.txt"});
  EXPECT_EQ(*pending_external_files().lock(), (std::vector<std::string>{"/a.txt", "/c d.txt"}));
  EXPECT_TRUE(shell_.window_calls().empty());
  EXPECT_TRUE(shell_.events().empty());
}

// After readiness, nothing is emitted while a secondary window has the focus. Main is not even
// shown when no URL converts. Otherwise main is shown and focused, and all paths go out in one
// event.
TEST_F(RunEvents, OpenedFilesAfterReadyFollowTheFocus) {
  shell_.add_window("main");
  shell_.add_window("chatPopup");
  renderer_ready().store(true);

  shell_.set_focused(std::string("chatPopup"));
  on_files_opened(app_, {"file:///a.txt"});
  EXPECT_TRUE(shell_.events().empty()) << "a secondary window has the focus";

  shell_.set_focused(std::string("main"));
  on_files_opened(app_, {"http://host/only-remote"});
  EXPECT_TRUE(shell_.window_calls().empty()) << "nothing converts: main is not even shown";

  on_files_opened(app_, {"file:///a.txt", "file:///b.txt"});
  EXPECT_EQ(shell_.window_calls(), (Calls{"show:main", "focus:main"}));
  const auto shared = shell_.events_named("on-external-file-share");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].payload, json({"/a.txt", "/b.txt"}));
}

// A second launch always shows and focuses main, even with only options. Its paths are emitted at
// once although renderer_ready is false here, and the pending queue stays untouched.
TEST_F(RunEvents, SecondLaunchEmitsTheJoinedPathsAndIgnoresReadiness) {
  testing::TempDir launch;
  std::ofstream(launch.file("rel.txt")) << "x";
  shell_.add_window("main");

  handle_second_instance(app_, {"/usr/bin/velmaren", "--minimized"}, launch.path().string());
  EXPECT_EQ(shell_.window_calls(), (Calls{"show:main", "focus:main"}));
  EXPECT_TRUE(shell_.events().empty()) << "only options: nothing to share";

  handle_second_instance(app_, {"/usr/bin/velmaren", "rel.txt"}, launch.path().string());
  const auto shared = shell_.events_named("on-external-file-share");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].payload, json({launch.file("rel.txt")}));
  EXPECT_TRUE(pending_external_files().lock()->empty());
}

// Registers the services provider before the window exists.
TEST_F(RunEvents, TheLaunchersOpenWithoutFilesShowsAndRaisesMain) {
  // The launcher runs "velmaren --open" with nothing to open: the hidden window comes back.
  register_services_provider(app_);
  shell_.add_window("main");
  // The window starts hidden, so the show call must bring it back.
  shell_.set_window_visible("main", false);
  handle_second_instance(app_, {"/usr/bin/velmaren", "--open"}, "/");
  EXPECT_EQ(shell_.window_calls(), (Calls{"show:main", "focus:main"}));
  EXPECT_TRUE(shell_.events().empty());
}

// hide_on_close returns true, preventing the close, only for main and about, which it hides
// instead; the other labels get no call and close normally.
TEST_F(RunEvents, CloseRequestsHideMainAndAboutOnly) {
  struct Case {
    const char* label;
    bool prevented;
  } cases[] = {{"main", true}, {"about", true}, {"floatWidget", false}, {"chatPopup", false},
               {"imagePreview", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears windows and recorded calls so each case starts from a single window.
    shell_.clear();
    shell_.add_window(c.label);
    EXPECT_EQ(hide_on_close(app_, c.label), c.prevented);
    EXPECT_EQ(shell_.window_calls(), c.prevented ? Calls{std::string("hide:") + c.label} : Calls{});
  }
}

// close_float_widget_later closes on another thread. The loop waits up to about ten seconds for
// the window to go, then checks that exactly one close call was made.
TEST_F(RunEvents, FloatWidgetClosesLaterOnlyIfStillThere) {
  shell_.add_window("floatWidget");
  close_float_widget_later(app_);
  for (int i = 0; i < 400 && shell_.has_window("floatWidget"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(shell_.window_calls(), (Calls{"close:floatWidget"}));
}

}  // namespace
}  // namespace velmaren
