/*
 * Drives the starter dispatcher's send and invoke paths against a recording shell that logs window
 * calls and emitted events. Renderer-ready must deliver the waiting external files in one event
 * and only once. Confirm-quit must set its flag and exit with code 0. Window-show must show and
 * then focus, stopping after a failed show. The fixture resets the ready flag, the quit flag and
 * the pending file list, which are reached through free accessors and so outlive each test.
 */
#include "ipc/starter_dispatcher.h"

#include <gtest/gtest.h>

#include "support/recording_shell.h"

namespace velmaren::ipc {
namespace {

class StarterDispatcherTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so shell_ exists before app_ takes it and app_ exists
  // before caller_ takes it.
  StarterDispatcherTest() : app_(shell_), caller_{app_, "main"} {
    renderer_ready() = false;
    quit_confirmed() = false;
    pending_external_files().lock()->clear();
  }

  testing::RecordingShell shell_;
  AppHandle app_;
  AppState state_;
  IpcCaller caller_;
  StarterDispatcher dispatcher_;
};

TEST_F(StarterDispatcherTest, RendererReadyDeliversWaitingFilesOnceInOrder) {
  pending_external_files().lock()->assign({"/tmp/a.txt", "/tmp/b b.txt"});
  IpcReply first = dispatcher_.send(caller_, state_, "renderer-ready", json::array());
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(renderer_ready().load());
  const auto shares = shell_.events_named("on-external-file-share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].payload, json::array({"/tmp/a.txt", "/tmp/b b.txt"}));

  // The first delivery emptied the list, so a second ready signal emits no new share event.
  ASSERT_TRUE(dispatcher_.send(caller_, state_, "renderer-ready", json::array()).ok());
  EXPECT_EQ(shell_.events_named("on-external-file-share").size(), 1u);
  // An invoke of the same name is not the one-way channel.
  IpcReply invoked = dispatcher_.invoke(caller_, state_, "renderer-ready", json::array());
  ASSERT_TRUE(invoked.ok());
  EXPECT_EQ(*invoked, unsupported_channel_reply("renderer-ready"));
}

TEST_F(StarterDispatcherTest, ConfirmQuitSetsTheFlagAndAsksTheShellToExitWithZero) {
  IpcReply reply = dispatcher_.send(caller_, state_, "confirm-quit", json::array());
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(quit_confirmed().load());
  EXPECT_EQ(shell_.window_calls(), std::vector<std::string>{"exit:0"});
}

TEST_F(StarterDispatcherTest, WindowShowShowsThenFocusesAndStopsAtAFailedShow) {
  shell_.add_window("main");
  for (bool invoke : {true, false}) {
    SCOPED_TRACE(invoke ? "invoke" : "send");
    shell_.clear();
    IpcReply shown = invoke ? dispatcher_.invoke(caller_, state_, "window-show", json::array())
                            : dispatcher_.send(caller_, state_, "window-show", json::array());
    ASSERT_TRUE(shown.ok()) << shown.error();
    EXPECT_TRUE(shown->is_null());
    EXPECT_EQ(shell_.window_calls(), (std::vector<std::string>{"show:main", "focus:main"}));

    shell_.clear();
    const IpcCaller gone{app_, "chatPopup_x"};
    IpcReply failed = invoke ? dispatcher_.invoke(gone, state_, "window-show", json::array())
                             : dispatcher_.send(gone, state_, "window-show", json::array());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "window not found: chatPopup_x");
    // The failed show is the only call recorded: no focus follows it.
    EXPECT_EQ(shell_.window_calls(), std::vector<std::string>{"show:chatPopup_x"});
  }
}

}  // namespace
}  // namespace velmaren::ipc
