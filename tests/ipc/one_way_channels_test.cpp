/*
 * Drives dispatch_one_way_channel through an AppFixture whose recording shell logs emitted events
 * and window calls, checking for each one-way channel name the reply, the events sent to the pages
 * and the shell calls made. The renderer-ready flag, the quit flag and the pending external file
 * list are not fixture members, so the test constructor clears them, then opens a main window and
 * the caller's own chatPopup_d1 window. Some tests poison a lock with a helper that throws while
 * holding its guard. Threaded tests check that ask_user is woken by a one-way answer, and that the
 * ready signal racing on_files_opened loses and repeats no path.
 */
#include "ipc/one_way_channels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/settings.h"
#include "desktop/run_events.h"
#include "http_server/awaited_answer.h"
#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

using testing::AppFixture;
using testing::RecordedEvent;

// Throws while a guard from lock() is alive, so the guard is destroyed during unwinding; the tests
// then expect the mutex to act poisoned. The exception is caught here, so only the lock's state
// changes for the caller.
template <class T>
void poison(PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
}

// Points HOME at a folder for one test and puts the old value back.
class HomeScope {
 public:
  // HOME is remembered only if it was set, so the destructor can tell an unset HOME from an empty
  // one; the final 1 makes setenv overwrite the current value.
  explicit HomeScope(const std::string& home) {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeScope() {
    // Restores the saved value, or removes HOME when there was none, so later tests see the
    // environment as it was.
    if (saved_) setenv("HOME", saved_->c_str(), 1); else unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

class OneWayTest : public ::testing::Test {
 protected:
  // caller_ is built from fixture_.app(), so fixture_ must stay declared before caller_, because
  // members are initialised in declaration order.
  OneWayTest() : caller_{fixture_.app(), "chatPopup_d1"} {
    renderer_ready() = false;
    quit_confirmed() = false;
    pending_external_files().lock()->clear();
    // main exists for the channels that show and focus it; chatPopup_d1 is the caller's own
    // window, which the window operations act on.
    fixture_.shell().add_window("main");
    fixture_.shell().add_window("chatPopup_d1");
  }

  // Every call comes from window chatPopup_d1; args defaults to an empty array, which the handlers
  // read as a missing first argument.
  IpcReply send(std::string_view channel, json args = json::array()) {
    return dispatch_one_way_channel(caller_, fixture_.state(), channel, std::move(args));
  }
  testing::RecordingShell& shell() { return fixture_.shell(); }
  // Reads the setting under the database lock; an error from get_setting becomes nullopt, so tests
  // can compare against plain text.
  std::optional<std::string> setting(const std::string& key) {
    auto db = fixture_.state().db.lock();
    auto value = db::get_setting(*db, key);
    return value.ok() ? *value : std::nullopt;
  }

  AppFixture fixture_;
  IpcCaller caller_;
};

// Names as the pages send them: what each becomes (events with payloads, shell calls).
TEST_F(OneWayTest, RoutesEachNameInPlaceForwardedOrIgnored) {
  const json device = {{"deviceId", "d1"}};
  struct Case {
    const char* channel;
    json args;
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::string> calls;
  };
  // Each row gives the expected events as ordered name and payload pairs and the shell calls as
  // kind:label texts; an empty list means nothing may happen. Pin toggles act only on a JSON
  // boolean, so the text "true" does nothing.
  const Case cases[] = {
      // In place: the updater channels answer with their status, never under their own name.
      {"check-for-updates", json::array(), {{"updater-status", {{"status", "idle"}}}}, {}},
      {"download-update", json::array(), {{"updater-status", {{"status", "not-available"}}}}, {}},
      {"install-update", json::array({1}), {{"updater-status", {{"status", "not-available"}}}}, {}},
      {"chat-popup-toggle-pin", json::array({true}), {}, {"on-top:chatPopup_d1"}},
      {"markdown-editor-toggle-pin", json::array({false}), {}, {"not-on-top:chatPopup_d1"}},
      {"chat-popup-toggle-pin", json::array({"true"}), {}, {}},
      {"navigate-to-dashboard", json::array({device}), {{"navigate-to-dashboard", device}}, {"show:main", "focus:main"}},
      {"chat-search-goto", json::array(), {{"chat-search-goto", nullptr}}, {"show:main", "focus:main"}},
      // Forwarded by exact name, with args[0] or null, and the rest of the array dropped.
      {"navigate-to-chat", json::array({device, "extra"}), {{"navigate-to-chat", device}}, {}},
      {"navigate-to-history", json::array(), {{"navigate-to-history", nullptr}}, {}},
      {"play-notification-sound", json::array({nullptr}), {{"play-notification-sound", nullptr}}, {}},
      {"chat-search-update-messages", json::array({json::array({1, 2})}), {{"chat-search-update-messages", json::array({1, 2})}}, {}},
      // Forwarded by prefix, the bare prefix included.
      {"chat-popup-send", json::array({"hi"}), {{"chat-popup-send", "hi"}}, {}},
      {"chat-popup-", json::array(), {{"chat-popup-", nullptr}}, {}},
      {"chat-popup-toggle-pin-x", json::array({true}), {{"chat-popup-toggle-pin-x", true}}, {}},
      {"f2f-response-", json::array({{{"accepted", true}}}), {{"f2f-response-", {{"accepted", true}}}}, {}},
      {"pair-response-r9", json::array({5}), {{"pair-response-r9", 5}}, {}},
      // A forwarded name the shell cannot carry is dropped without failing the call.
      {"chat-popup-a b", json::array({1}), {}, {}},
      // Ignored: other names, other case, a trailing space, names the pages send that mean nothing here.
      {"markdown-editor:apply", json::array({"x"}), {}, {}},
      {"clear-device-notifications", json::array({"d1"}), {}, {}},
      {"Navigate-to-chat", json::array({device}), {}, {}},
      {"navigate-to-chat ", json::array({device}), {}, {}},
      {"chat-popup", json::array({1}), {}, {}},
      {"", json::array(), {}, {}},
  };
  // The shell log is cleared per case so each row's expectations cover only its own call; every
  // case, ignored names included, must reply ok with null.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    shell().clear();
    IpcReply reply = send(c.channel, c.args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json(nullptr));
    std::vector<std::pair<std::string, json>> events;
    // Events are reduced to name and payload pairs so they compare directly with the table.
    for (const RecordedEvent& event : shell().events()) events.emplace_back(event.name, event.payload);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(shell().window_calls(), c.calls);
  }
}

TEST_F(OneWayTest, WindowOperationsActOnTheCallerAndRejectWithTheShellsText) {
  // Maximize toggles: the first call leaves chatPopup_d1 maximized, the second restores it.
  ASSERT_TRUE(send("window-maximize").ok());
  ASSERT_TRUE(shell().is_window_maximized("chatPopup_d1").value());
  ASSERT_TRUE(send("window-maximize").ok());
  EXPECT_FALSE(shell().is_window_maximized("chatPopup_d1").value());
  ASSERT_TRUE(send("window-minimize").ok());
  ASSERT_TRUE(send("window-drag").ok());
  ASSERT_TRUE(send("window-close").ok());
  // Every operation targets the caller's own label, never main.
  EXPECT_EQ(shell().window_calls(),
            (std::vector<std::string>{"toggle-maximize:chatPopup_d1", "toggle-maximize:chatPopup_d1",
                                      "minimize:chatPopup_d1", "move:chatPopup_d1", "close:chatPopup_d1"}));

  // The window is gone now: each operation rejects, and a failed show is not followed by a focus.
  for (const char* channel : {"window-maximize", "window-minimize", "window-drag", "window-close", "window-show"}) {
    SCOPED_TRACE(channel);
    shell().clear();
    IpcReply reply = send(channel);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "window not found: chatPopup_d1");
    // rfind at position 0 matches only at the start, so this checks that no recorded call begins
    // with focus:.
    for (const std::string& call : shell().window_calls()) EXPECT_NE(call.rfind("focus:", 0), 0u) << call;
  }
  // Pinning a missing window is tolerated.
  EXPECT_TRUE(send("chat-popup-toggle-pin", json::array({true})).ok());
}

TEST_F(OneWayTest, ConfirmQuitSetsTheFlagThenAsksToExitWithZero) {
  // The flag must be set by the time the single exit:0 call is made.
  ASSERT_TRUE(send("confirm-quit").ok());
  EXPECT_TRUE(quit_confirmed().load());
  EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"exit:0"});
}

TEST_F(OneWayTest, OpenExternalOpensOnlyWebAddresses) {
  struct Case {
    json args;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {json::array({"https://example.org/a?b=1"}), {"open:https://example.org/a?b=1"}},
      {json::array({"http://127.0.0.1:38888/s/abcd"}), {"open:http://127.0.0.1:38888/s/abcd"}},
      {json::array({"/usr/bin/xterm"}), {}},
      {json::array({"~/secret.txt"}), {}},
      {json::array({"file:///etc/passwd"}), {}},
      {json::array({"javascript:alert(1)"}), {}},
      {json::array({"HTTPS://example.org"}), {}},
      {json::array({"mailto:a@b.c"}), {}},
      {json::array({42}), {}},
      {json::array(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell().clear();
    IpcReply reply = send("open-external", c.args);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(shell().window_calls(), c.calls);
  }
  // An opener failure is the only case here that rejects, and it carries the shell's error text.
  shell().set_open_fails(true);
  IpcReply failed = send("open-external", json::array({"https://example.org"}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "opener failed to start");
}

TEST_F(OneWayTest, LocalDocsOpenNothingWithoutASiteAndThePagesOfOne) {
  // This build names no product site.
  ASSERT_TRUE(product_doc_site().empty());
  // With an empty site, a named page and a missing argument both open nothing.
  for (json args : {json::array({"privacy"}), json::array()}) {
    ASSERT_TRUE(send("open-local-doc", args).ok());
  }
  EXPECT_TRUE(shell().window_calls().empty());

  struct Case {
    const char* site;
    const char* which;
    const char* address;
  };
  // local_doc_address joins site and page with one slash, so a site ending in a slash plus
  // agreement gives site.example/agreement. A page name other than privacy or agreement, such as
  // Privacy or an empty one, gives the bare site, and an empty site gives empty text.
  const Case cases[] = {
      {"https://site.example", "privacy", "https://site.example/privacy"},
      {"https://site.example/", "agreement", "https://site.example/agreement"},
      {"https://site.example", "Privacy", "https://site.example"},
      {"https://site.example", "", "https://site.example"},
      {"", "privacy", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " " + c.which);
    EXPECT_EQ(local_doc_address(c.site, c.which), c.address);
  }
}

TEST_F(OneWayTest, StartDragHandsOnlyAnExistingFileToTheShell) {
  // An empty file is enough for the existence check; the space in its name shows that the path is
  // passed on unchanged.
  const std::string file = fixture_.dir().file("drag me.txt");
  std::FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  // HOME points at the fixture folder, so ~/drag me.txt expands to the same file as the full path.
  HomeScope home(fixture_.dir().path().string());
  struct Case {
    json arg;
    std::vector<std::string> calls;
  };
  // Only an object whose filePath is text naming an existing file is dragged, and an icon field
  // does not change the call; a missing file, an empty path, a number, a bare string or null do
  // nothing yet still reply ok.
  const Case cases[] = {
      {{{"filePath", file}, {"icon", "data:image/png;base64,AA=="}}, {"drag:" + file}},
      {{{"filePath", "~/drag me.txt"}}, {"drag:" + file}},
      {{{"filePath", fixture_.dir().file("missing.txt")}}, {}},
      {{{"filePath", ""}}, {}},
      {{{"filePath", 7}}, {}},
      {json(file), {}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg.dump());
    shell().clear();
    ASSERT_TRUE(send("start-drag", json::array({c.arg})).ok());
    EXPECT_EQ(shell().window_calls(), c.calls);
  }
}

TEST_F(OneWayTest, LogPrintsTextsOnly) {
  ::testing::internal::CaptureStdout();
  // Only text arguments are printed, one line each; a number or no argument prints nothing.
  ASSERT_TRUE(send("log", json::array({"page says hi"})).ok());
  ASSERT_TRUE(send("log", json::array({12})).ok());
  ASSERT_TRUE(send("log").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "page says hi\n");
}

TEST_F(OneWayTest, TrayDeviceListIsReplacedWholeAndAPoisonedTrayKeepsItsList) {
  const json list = json::array({{{"id", "d1"}, {"name", "Phone"}, {"status", "online"}, {"unreadCount", 2}}});
  // An array argument replaces the whole list; an object in place of an array, or no argument,
  // leaves an empty array. Each call refreshes the tray, so four calls record four tray-refresh
  // entries.
  ASSERT_TRUE(send("tray-update-devices", json::array({list})).ok());
  EXPECT_EQ(fixture_.app().tray().lock()->devices, list);
  ASSERT_TRUE(send("tray-update-devices", json::array({{{"id", "d2"}}})).ok());
  EXPECT_EQ(fixture_.app().tray().lock()->devices, json::array());
  ASSERT_TRUE(send("tray-update-devices", json::array({list})).ok());
  ASSERT_TRUE(send("tray-update-devices").ok());
  EXPECT_EQ(fixture_.app().tray().lock()->devices, json::array());
  EXPECT_EQ(shell().window_calls(), std::vector<std::string>(4, "tray-refresh"));

  ASSERT_TRUE(send("tray-update-devices", json::array({list})).ok());
  poison(fixture_.app().tray());
  shell().clear();
  // With the tray lock poisoned, the update keeps the earlier list, yet the tray is still
  // refreshed once.
  ASSERT_TRUE(send("tray-update-devices", json::array({json::array()})).ok());
  EXPECT_EQ(fixture_.app().tray().lock()->devices, list);
  EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"tray-refresh"});
}

TEST_F(OneWayTest, SelfNameIsStoredAppliedAndShownInTheTray) {
  // The setting and the tray keep the exact text with its spaces, while the live device name is
  // trimmed.
  ASSERT_TRUE(send("tray-update-self-name", json::array({"  Studio Mac  "})).ok());
  EXPECT_EQ(setting("deviceName"), "  Studio Mac  ");
  EXPECT_EQ(*fixture_.state().device_name.read(), "Studio Mac");
  EXPECT_EQ(fixture_.app().tray().lock()->own_device_name, "  Studio Mac  ");
  EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"tray-refresh"});

  // An empty name (or a non-text) stores the empty text, applies the default and keeps the tray's name.
  ASSERT_TRUE(send("tray-update-self-name", json::array({17})).ok());
  EXPECT_EQ(setting("deviceName"), "");
  // The default name is checked only as non-empty and unlike the previous name, since its value is
  // not set by this test.
  EXPECT_NE(*fixture_.state().device_name.read(), "Studio Mac");
  EXPECT_FALSE(fixture_.state().device_name.read()->empty());
  EXPECT_EQ(fixture_.app().tray().lock()->own_device_name, "  Studio Mac  ");
}

TEST_F(OneWayTest, LanguageIsStoredThenAnnouncedAsText) {
  struct Case {
    json args;
    const char* stored;
  };
  // A text argument is stored as itself; any other JSON, a missing argument read as null included,
  // is stored as its dump, so {"a":1} is stored as the text {"a":1}. The setting key is the
  // channel name, and the same text is then emitted as a string payload before a tray refresh.
  const Case cases[] = {
      {json::array({"en"}), "en"},
      {json::array(), "null"},
      {json::array({true}), "true"},
      {json::array({{{"a", 1}}}), "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell().clear();
    ASSERT_TRUE(send("app-language-updated", c.args).ok());
    EXPECT_EQ(setting("app-language-updated"), c.stored);
    const auto events = shell().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "app-language-updated");
    EXPECT_EQ(events[0].payload, json(c.stored));
    EXPECT_EQ(shell().window_calls(), std::vector<std::string>{"tray-refresh"});
  }
}

TEST_F(OneWayTest, APoisonedDatabaseRejectsTheSettingChannelsAndAppliesNothing) {
  // Setting the name to Before first lets the later checks show that nothing was changed by the
  // rejected calls.
  ASSERT_TRUE(send("tray-update-self-name", json::array({"Before"})).ok());
  // With the database lock poisoned, both channels reject before touching the device name, the
  // tray, the events or the shell.
  poison(fixture_.state().db);
  shell().clear();
  for (const char* channel : {"tray-update-self-name", "app-language-updated"}) {
    SCOPED_TRACE(channel);
    IpcReply reply = send(channel, json::array({"After"}));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), kPoisonedLockError);
  }
  EXPECT_EQ(*fixture_.state().device_name.read(), "Before");
  EXPECT_EQ(fixture_.app().tray().lock()->own_device_name, "Before");
  EXPECT_TRUE(shell().events().empty());
  EXPECT_TRUE(shell().window_calls().empty());
}

TEST_F(OneWayTest, AStoreErrorRejectsWithTheDatabasesText) {
  {
    // The guard is scoped so the database lock is released before send needs it again.
    auto db = fixture_.state().db.lock();
    ASSERT_EQ(sqlite3_exec(db->get(), "DROP TABLE settings", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  IpcReply reply = send("app-language-updated", json::array({"en"}));
  ASSERT_FALSE(reply.ok());
  // Only checks that the error names the table, not its exact text.
  EXPECT_NE(reply.error().find("settings"), std::string::npos) << reply.error();
  EXPECT_TRUE(shell().events().empty());
}

// The peer server's handler waits in ask_user; only the page's one-way answer wakes it.
TEST_F(OneWayTest, AnswersReachAHandlerWaitingForTheUser) {
  struct Case {
    const char* asked_event;
    const char* prefix;
  };
  // Each row pairs the event the handler emits to ask the user with the channel prefix the page
  // answers on.
  const Case cases[] = {{"pair-request", "pair-response-"}, {"f2f-request", "f2f-response-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    shell().clear();
    PeerRouteEnv env;
    // A long timeout keeps the wait from ending on its own before the answer is sent.
    env.reply_timeout = std::chrono::seconds(10);
    std::optional<json> answer;
    std::thread handler([&] {
      // answer is written only by this thread and read after join, so it needs no lock.
      answer = ask_user(fixture_.app(), env, c.asked_event, c.prefix, "req-42", json{{"name", "Phone"}});
    });
    // Answers are sent only once the request event is recorded, so the handler is already asking
    // when they arrive.
    ASSERT_TRUE(shell().wait_for_event(c.asked_event, 10'000));
    const json given = {{"accepted", true}, {"blacklist", false}};
    // An answer to another request wakes nobody.
    ASSERT_TRUE(send(std::string(c.prefix) + "req-41", json::array({{{"accepted", false}}})).ok());
    ASSERT_TRUE(send(std::string(c.prefix) + "req-42", json::array({given})).ok());
    handler.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, given);
    // Besides waking the handler, the answer is also forwarded once as an event under its full
    // channel name.
    EXPECT_EQ(shell().events_named(std::string(c.prefix) + "req-42").size(), 1u);
  }
}

// Producers of opened files race the main page's ready signal: every path arrives exactly once.
TEST_F(OneWayTest, ReadySignalRacingFileProducersLosesAndRepeatsNoPath) {
  // Twenty rounds of four producers with 25 files each, so every round expects 100 distinct paths.
  constexpr int kRounds = 20;
  constexpr int kProducers = 4;
  constexpr int kFilesEach = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round starts with the page not ready and nothing queued, so the race is between queuing
    // and delivery.
    renderer_ready() = false;
    pending_external_files().lock()->clear();
    shell().clear();
    // Every thread spins on go so the producers and the ready signal start together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&, p] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kFilesEach; ++i) {
          // Each path embeds its round, producer and index, so a lost or repeated path shows up as
          // a count other than one.
          on_files_opened(fixture_.app(), {"file:///tmp/r" + std::to_string(round) + "-p" + std::to_string(p) + "-" +
                                           std::to_string(i)});
        }
      });
    }
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // An ASSERT inside a thread only returns from this lambda, but its failure is still recorded
      // for the test.
      ASSERT_TRUE(send("renderer-ready").ok());
    });
    go = true;
    for (std::thread& thread : threads) thread.join();

    // A payload may hold several paths, for example queued ones delivered together, so paths are
    // counted across every event's array.
    std::map<std::string, int> seen;
    for (const RecordedEvent& event : shell().events_named("on-external-file-share")) {
      for (const json& path : event.payload) ++seen[path.get<std::string>()];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kFilesEach));
    for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;
    // Nothing may stay queued once ready has been signalled.
    EXPECT_TRUE(pending_external_files().lock()->empty());
  }
  // A later ready signal finds nothing to deliver.
  shell().clear();
  // Every path of the last round was already delivered, so a second ready signal emits no file
  // event.
  ASSERT_TRUE(send("renderer-ready").ok());
  EXPECT_TRUE(shell().events_named("on-external-file-share").empty());
}

}  // namespace
}  // namespace velmaren::ipc
