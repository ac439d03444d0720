/*
 * Calls the window-opening channels through the DesktopTest call helper and checks, through the
 * recording shell, each new window's label, page, title, sizes and flags, and the init script that
 * posts its first message. A second call on an open label builds no window but evaluates the same
 * postMessage in it, then shows and focuses it. Further tests cover eight concurrent calls on one
 * label, a label or build the shell refuses, the link-preview address check, and that every row of
 * the invoke channel table has a handler.
 */
#include "ipc/secondary_windows.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/ipc/desktop_fixture.h"

namespace velmaren::ipc {
namespace {

using testing::DesktopTest;

class SecondaryWindowsTest : public DesktopTest {};

// Builds the script a second call evaluates, which posts the message at once rather than after
// page load.
std::string post_script(const std::string& message) { return "window.postMessage(" + message + ", '*');"; }

// Each channel's label, window and the exact JSON its page gets, new and again.
TEST_F(SecondaryWindowsTest, LabelsWindowsAndTheMessagesPosted) {
  struct Case {
    const char* channel;
    json args;
    const char* label;
    const char* page;
    const char* title;
    int width, height, min_width, min_height;
    bool resizable, visible;
    const char* message;
  };
  // The label joins a prefix with the device or note id, left empty when missing. Payload keys
  // come out sorted, and an added type field overwrites the caller's own, so type mine becomes
  // init-chat-popup. A non-object chat popup payload is posted as it is, and a missing or non-text
  // theme becomes light. Image preview adds no type and defaults to no images and index 0.
  const Case cases[] = {
      {"open-chat-popup", json::array({json{{"deviceId", "d1"}, {"type", "mine"}, {"n", 1}}}), "chatPopup_d1",
       "chatPopup.html", "Chat Popup", 780, 700, 500, 500, true, true,
       R"({"deviceId":"d1","n":1,"type":"init-chat-popup"})"},
      {"open-chat-popup", json::array({"not an object"}), "chatPopup_", "chatPopup.html", "Chat Popup", 780, 700, 500,
       500, true, true, R"("not an object")"},
      {"open-chat-search", json::array({json{{"deviceId", "d1"}, {"messages", json::array()}}}), "chatSearch_d1",
       "chatSearch.html", "Chat Search", 860, 620, 640, 480, true, true,
       R"({"deviceId":"d1","messages":[],"type":"init-chat-search"})"},
      {"open-device-details", json::array({json{{"device", json{{"id", "d2"}, {"name", "Pad"}}}, {"theme", "dark"}}}),
       "deviceDetails_d2", "deviceDetails.html", "Device Details", 420, 640, 360, 500, false, true,
       R"({"device":{"id":"d2","name":"Pad"},"theme":"dark","type":"init-device-details"})"},
      {"open-device-details", json::array(), "deviceDetails_", "deviceDetails.html", "Device Details", 420, 640, 360,
       500, false, true, R"({"device":null,"theme":"light","type":"init-device-details"})"},
      {"open-image-preview", json::array(), "imagePreview", "imagePreview.html", "Image Preview", 900, 700, 600, 400,
       true, true, R"({"images":[],"initialIndex":0})"},
      {"open-image-preview", json::array({json{{"images", {"a.png"}}, {"initialIndex", 3}}}), "imagePreview",
       "imagePreview.html", "Image Preview", 900, 700, 600, 400, true, true,
       R"({"images":["a.png"],"initialIndex":3})"},
      {"open-markdown-editor", json::array(), "markdownEditor_default", "markdownEditor.html", "Markdown Editor", 1180,
       820, 900, 640, true, true, R"({"content":"","id":"default","theme":"light","type":"init-markdown-editor"})"},
      {"open-markdown-editor", json::array({json{{"id", "n7"}, {"content", "# x"}, {"theme", "dark"}}}),
       "markdownEditor_n7", "markdownEditor.html", "Markdown Editor", 1180, 820, 900, 640, true, true,
       R"({"content":"# x","id":"n7","theme":"dark","type":"init-markdown-editor"})"},
      {"show-about-dialog", json::array({json{{"theme", 5}}}), "about", "about.html", "关于岚舟", 280, 330, 0, 0, false,
       false, R"({"theme":"light","type":"init-about"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.channel) + " " + c.args.dump());
    // Closing a window left from an earlier row with the same label makes this call build a fresh
    // one.
    if (shell().has_window(c.label)) {
      ASSERT_TRUE(shell().close_window(c.label).ok());
    }
    const std::size_t before = shell().opened_windows().size();
    IpcReply reply = call(c.channel, c.args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"success", true}}));
    const std::vector<NewWindow> opened = shell().opened_windows();
    ASSERT_EQ(opened.size(), before + 1);
    const NewWindow& w = opened.back();
    EXPECT_EQ(w.label, c.label);
    EXPECT_EQ(w.page, c.page);
    EXPECT_EQ(w.title, c.title);
    EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}),
              std::vector<int>({c.width, c.height, c.min_width, c.min_height}));
    EXPECT_EQ(w.resizable, c.resizable);
    EXPECT_EQ(w.visible, c.visible);
    EXPECT_FALSE(w.floating);
    // The first message waits for DOMContentLoaded and then 200 ms before it is posted.
    EXPECT_EQ(w.init_script, "\ndocument.addEventListener('DOMContentLoaded', () => {\n  setTimeout(() => "
                             "window.postMessage(" + std::string(c.message) + ", '*'), 200);\n});\n");

    // Again: the same window gets the message at once, then is shown and focused.
    shell().clear();
    ASSERT_TRUE(call(c.channel, c.args).ok());
    // The count stays at before + 1, so the open label was reused and no second window was built.
    EXPECT_EQ(shell().opened_windows().size(), before + 1);
    EXPECT_EQ(shell().window_calls(), (std::vector<std::string>{"eval:" + std::string(c.label) + ":" +
                                                                     post_script(c.message),
                                                                 "show:" + std::string(c.label),
                                                                 "focus:" + std::string(c.label)}));
  }
}

TEST_F(SecondaryWindowsTest, TwoCallsRacingOnOneLabelMakeOneWindow) {
  constexpr int kCallers = 8;
  std::vector<std::thread> callers;
  // Replies start as an error, so a slot no thread filled would fail the check below.
  std::vector<IpcReply> replies(kCallers, IpcReply(Err("not run")));
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([this, i, &replies] {
      // Each thread writes only its own slot, so the vector needs no lock.
      replies[i] = call("open-chat-popup", json::array({json{{"deviceId", "race"}, {"caller", i}}}));
    });
  }
  for (std::thread& t : callers) t.join();
  for (const IpcReply& reply : replies) {
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"success", true}}));
  }
  // One window is built, and the seven other callers find it and post their message into it,
  // giving seven eval calls.
  EXPECT_EQ(shell().opened_windows().size(), 1u);
  std::size_t posted = 0;
  for (const std::string& c : shell().window_calls()) posted += c.rfind("eval:chatPopup_race:", 0) == 0 ? 1 : 0;
  EXPECT_EQ(posted, static_cast<std::size_t>(kCallers - 1));
}

TEST_F(SecondaryWindowsTest, AWindowThatCannotBeBuiltRejectsTheCall) {
  // A device id with a space yields a label the shell rejects, and the error names that label.
  IpcReply odd = call("open-chat-popup", json::array({json{{"deviceId", "a b"}}}));
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "invalid window label: chatPopup_a b");
  // The shell's build failure text becomes the call's error.
  shell().set_open_window_fails("cannot build");
  EXPECT_EQ(call("show-about-dialog").error(), "cannot build");
}

TEST_F(SecondaryWindowsTest, LinkPreviewOpensOnlyWebAddresses) {
  struct Case {
    json args;
    bool opens;
  };
  const Case cases[] = {
      {json::array({json{{"url", "http://example.test/a"}}}), true},
      {json::array({json{{"url", "https://example.test"}}}), true},
      {json::array({json{{"url", "httpx://example.test"}}}), false},
      {json::array({json{{"url", "http"}}}), false},
      {json::array({json{{"url", "htt"}}}), false},
      {json::array({json{{"url", "/etc/passwd"}}}), false},
      {json::array({json{{"url", 7}}}), false},
      {json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell().clear();
    IpcReply reply = call("open-link-preview", c.args);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, (json{{"success", true}}));
    const std::vector<std::string> calls = shell().window_calls();
    EXPECT_EQ(calls.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(calls[0], "open:" + c.args[0]["url"].get<std::string>());
    }
  }
  // An opener failure still replies ok here, unlike open-external.
  shell().set_open_fails(true);
  EXPECT_TRUE(call("open-link-preview", json::array({json{{"url", "https://x.test"}}})).ok());
}

// No channel of the table is left without its handler.
TEST(ChannelTableRows, EveryChannelIsAnswered) {
  std::size_t rows = 0;
  for (const ChannelRow& row : invoke_channel_table()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_NE(row.handler, nullptr);
    ++rows;
  }
  // The table is expected to hold exactly 141 rows, each with a non-null handler.
  EXPECT_EQ(rows, 141u);
}

}  // namespace
}  // namespace velmaren::ipc
