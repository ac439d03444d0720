/*
 * Tests IpcEntry, which takes the "ipc_invoke" and "ipc_send" commands from a page, validates the
 * request, runs the named channel on worker pools off the calling thread, and answers through a
 * completion callback. ProbeDispatcher wraps StarterDispatcher: it records every channel it sees,
 * answers a few probe channels itself, and can park calls on a condition variable until release().
 * Parked calls let tests observe ordering lanes and pool growth. Pending turns a completion into a
 * future bounded by kHangGuard. TestChannelsTest adds a second entry over TestChannelDispatcher
 * for the test-* channels.
 */
#include "ipc/ipc_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/starter_dispatcher.h"
#include "ipc/test_channels/test_channels.h"
#include "support/recording_shell.h"

namespace velmaren::ipc {
namespace {

using namespace std::chrono_literals;
// Every wait in these tests is bounded by this value, so a call that never finishes fails the test
// instead of hanging the run.
constexpr auto kHangGuard = 10s;

// A dispatcher whose channels show what the entry does around them.
class ProbeDispatcher : public IpcDispatcher {
 public:
  // Probe channels are answered here, and every other name goes to a fresh StarterDispatcher, so
  // real channels and unknown names get their real replies. Each call is recorded first, including
  // calls that then throw.
  IpcReply invoke(const IpcCaller& caller, AppState& state, std::string_view channel, json args) override {
    record(channel, args);
    if (channel == "echo-args") return args;
    if (channel == "thread") return json(thread_text());
    if (channel == "throw") throw std::runtime_error("handler broke");
    if (channel == "reject") return Err("plain failure");
    // Both names park the pool thread until release(). "set-waiting" lets the ordering test hold a
    // call that set-history-limit then waits behind.
    if (channel == "block" || channel == "set-waiting") {
      std::unique_lock lock(mutex_);
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      return json("unblocked");
    }
    return StarterDispatcher().invoke(caller, state, channel, std::move(args));
  }
  IpcReply send(const IpcCaller&, AppState&, std::string_view channel, json args) override {
    record(channel, args);
    if (channel == "thread") return json(thread_text());
    if (channel == "reject") return Err("plain failure");
    // Only the exact args ["wait"] block, so the tray test can send one channel both blocking and
    // not blocking.
    if (args == json::array({"wait"})) {
      std::unique_lock lock(mutex_);
      ++blocked_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return json(nullptr);
  }

  // Returns true once at least count calls are parked, and false if the hang guard runs out first.
  bool wait_blocked(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return blocked_ >= count; });
  }
  // released_ never resets, so after a release every later blocking call passes straight through.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> channels() {
    std::lock_guard lock(mutex_);
    return channels_;
  }

 private:
  static std::string thread_text() {
    std::ostringstream out;
    out << std::this_thread::get_id();
    return out.str();
  }
  // The lock is needed because calls arrive on pool threads. The order of channels_ is the order
  // in which calls reached the dispatcher.
  void record(std::string_view channel, const json&) {
    std::lock_guard lock(mutex_);
    ++calls_;
    channels_.emplace_back(channel);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int blocked_ = 0;
  int calls_ = 0;
  std::vector<std::string> channels_;
  bool released_ = false;
};

// The outcome of one page call, waited for with a hang guard.
class Pending {
 public:
  // The promise is held by shared_ptr so the callback can be copied and still fulfil it after this
  // Pending is gone. Each call replaces future_, so call it once per Pending.
  IpcDone done() {
    auto promise = std::make_shared<std::promise<IpcReply>>();
    future_ = promise->get_future();
    return [promise](IpcReply reply) { promise->set_value(std::move(reply)); };
  }
  // Tests pass 0 ms or 50 ms to check that a call is still held. The default waits for the whole
  // guard.
  bool ready(std::chrono::milliseconds wait = kHangGuard) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  IpcReply get() {
    // A timeout becomes an error reply, so the test fails on its assertion instead of blocking in
    // get().
    if (!ready()) return Err("no answer within the hang guard");
    return future_.get();
  }

 private:
  std::future<IpcReply> future_;
};

class IpcEntryTest : public ::testing::Test {
 protected:
  // The state and the "main" window exist before any call, because call() targets that window by
  // default.
  IpcEntryTest() : app_(shell_) {
    app_.manage_state(std::make_unique<AppState>());
    shell_.add_window("main");
  }
  // Blocked calls are let go before the entry joins its pools, also after a failed assertion.
  ~IpcEntryTest() override { probe_->release(); }

  // handle_invoke returns false for names it does not handle. In that case the completion never
  // runs and get() would only time out.
  IpcReply call(std::string_view command, const json& request, std::string window = "main") {
    Pending pending;
    EXPECT_TRUE(entry_.handle_invoke(command, std::move(window), request, pending.done()));
    return pending.get();
  }

  testing::RecordingShell shell_;
  AppHandle app_;
  std::shared_ptr<ProbeDispatcher> probe_ = std::make_shared<ProbeDispatcher>();
  IpcEntryLimits limits_{BlockingPoolLimits{2, 64, 10'000ms}, BlockingPoolLimits{1, 4, 10'000ms}};
  // Declared last, entry_ is built after the app, probe and limits it uses and destroyed before
  // them, which happens after the destructor body has released any parked call.
  IpcEntry entry_{app_, probe_, limits_};
};

// Every malformed request, on both commands, is rejected with the command name and the bad key in
// the text. A top-level array reports `channel`, so the channel is checked before args. args must
// be an array: null, an object or a string is refused.
TEST_F(IpcEntryTest, UnreadableRequestsAreRefusedBeforeAnyChannelRuns) {
  // Guards against a channel running on a half-read request (a missing "args" read as []).
  struct Case {
    const char* note;
    json request;
    const char* key;
  };
  const Case cases[] = {
      {"no channel", json{{"args", json::array()}}, "`channel`"},
      {"channel is a number", json{{"channel", 7}, {"args", json::array()}}, "`channel`"},
      {"channel is null", json{{"channel", nullptr}, {"args", json::array()}}, "`channel`"},
      {"channel is an array", json{{"channel", json::array({"echo-args"})}, {"args", json::array()}}, "`channel`"},
      {"no args", json{{"channel", "echo-args"}}, "`args`"},
      {"args is null", json{{"channel", "echo-args"}, {"args", nullptr}}, "`args`"},
      {"args is an object", json{{"channel", "echo-args"}, {"args", json::object()}}, "`args`"},
      {"args is a string", json{{"channel", "echo-args"}, {"args", "[]"}}, "`args`"},
      {"request is no object", json::array({"echo-args", json::array()}), "`channel`"},
  };
  for (const char* command : {"ipc_invoke", "ipc_send"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.note);
      IpcReply reply = call(command, c.request);
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find(c.key), std::string::npos) << reply.error();
      EXPECT_NE(reply.error().find(command), std::string::npos) << reply.error();
    }
  }
  // No case reaches the dispatcher.
  EXPECT_EQ(probe_->calls(), 0);
}

TEST_F(IpcEntryTest, EmptyArgsRunAndUnknownChannelsAnswerAsTheirCommandSays) {
  IpcReply echoed = call("ipc_invoke", json{{"channel", "echo-args"}, {"args", json::array()}});
  ASSERT_TRUE(echoed.ok()) << echoed.error();
  EXPECT_EQ(*echoed, json::array());

  // An unknown channel on invoke resolves rather than rejects, with success false and the name in
  // the error. The extra key is ignored.
  IpcReply unknown = call("ipc_invoke", json{{"channel", "No Such"}, {"args", json::array()}, {"extra", 1}});
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(*unknown, (json{{"success", false}, {"error", "unsupported channel: No Such"}}));

  // The same unknown channel on send answers null.
  IpcReply sent = call("ipc_send", json{{"channel", "No Such"}, {"args", json::array()}});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent->is_null());

  // An error text rejects unchanged, with no prefix, on both commands.
  for (const char* command : {"ipc_invoke", "ipc_send"}) {
    IpcReply rejected = call(command, json{{"channel", "reject"}, {"args", json::array()}});
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error(), "plain failure");
  }
}

TEST_F(IpcEntryTest, OnlyTheTwoCommandNamesAreHandled) {
  // Names must match exactly, so a different case, a trailing space, an empty name and an
  // unrelated command are all refused.
  for (const char* name : {"ipc_Invoke", "IPC_SEND", "ipc_invoke ", "", "plugin:updater|check"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    EXPECT_FALSE(entry_.handle_invoke(name, "main", json{{"channel", "echo-args"}, {"args", json::array()}},
                                      [&](IpcReply) { answered = true; }));
    // A false return means the completion never runs and nothing is dispatched.
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(probe_->calls(), 0);
}

TEST_F(IpcEntryTest, ThrowingHandlerRejectsOnlyItsCallAndTheNextWorks) {
  // The entry catches the exception and turns it into a rejection of this call only. Four calls in
  // a row afterwards still get answers.
  IpcReply failed = call("ipc_invoke", json{{"channel", "throw"}, {"args", json::array()}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "ipc task join error: handler broke");
  // The pool has no fewer threads to give and the next call on it is answered.
  for (int i = 0; i < 4; ++i) {
    IpcReply next = call("ipc_invoke", json{{"channel", "echo-args"}, {"args", json::array({i})}});
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, json::array({i}));
  }
}

TEST_F(IpcEntryTest, BothCommandsRunOffTheCallingThread) {
  std::ostringstream here;
  here << std::this_thread::get_id();
  // Thread ids travel as text because replies are JSON.
  IpcReply reply = call("ipc_invoke", json{{"channel", "thread"}, {"args", json::array()}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_NE(reply->get<std::string>(), here.str());
  // A send answers null, so its thread is seen through the completion instead.
  std::promise<std::thread::id> where;
  ASSERT_TRUE(entry_.handle_invoke("ipc_send", "main", json{{"channel", "thread"}, {"args", json::array()}},
                                   [&](IpcReply) { where.set_value(std::this_thread::get_id()); }));
  auto future = where.get_future();
  ASSERT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST_F(IpcEntryTest, SettersTakeEffectInTheOrderOfTheirCalls) {
  // The first setter waits; the next one sent without waiting for it runs only after it, while
  // other channels are still answered.
  Pending first, second;
  entry_.ipc_invoke("main", IpcRequest{"set-waiting", json::array()}, first.done());
  entry_.ipc_invoke("main", IpcRequest{"set-history-limit", json::array({300})}, second.done());
  // Waits until set-waiting holds its thread, so the echo call below is known to run while the
  // setter is held.
  ASSERT_TRUE(probe_->wait_blocked(1));
  EXPECT_EQ(*call("ipc_invoke", json{{"channel", "echo-args"}, {"args", json::array({1})}}), json::array({1}));
  // Uses a short wait: had set-history-limit run beside set-waiting, its reply would already be
  // here.
  EXPECT_FALSE(second.ready(50ms));
  probe_->release();
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.ready());
  // The log shows that set-history-limit reached the dispatcher only after the release, while
  // echo-args ran in between.
  EXPECT_EQ(probe_->channels(), (std::vector<std::string>{"set-waiting", "echo-args", "set-history-limit"}));
}

TEST_F(IpcEntryTest, TrayPushesTakeEffectInTheOrderTheyWereSent) {
  // The first push waits; the next one of the tray's devices runs only after it, while other
  // one-way calls are still carried out.
  Pending first, second, other;
  entry_.ipc_send("main", IpcRequest{"tray-update-devices", json::array({"wait"})}, first.done());
  // The second push is sent only after the first is parked, so the order of the two is fixed.
  ASSERT_TRUE(probe_->wait_blocked(1));
  entry_.ipc_send("main", IpcRequest{"tray-update-devices", json::array({json::array()})}, second.done());
  entry_.ipc_send("main", IpcRequest{"log", json::array({"x"})}, other.done());
  // The log call, sent through the same command, completes while the second push is held. The hold
  // therefore belongs to the tray channel and not to ipc_send as a whole.
  ASSERT_TRUE(other.get().ok());
  EXPECT_FALSE(second.ready(50ms));
  probe_->release();
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  EXPECT_EQ(probe_->channels(), (std::vector<std::string>{"tray-update-devices", "log", "tray-update-devices"}));
}

TEST(PushesLane, HoldsThePushesThatReplaceEarlierOnes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tray-update-devices", true}, {"tray-update-self-name", true}, {"app-language-updated", true},
      {"menu-update-recent-transfers", true}, {"window-show", false}, {"log", false}, {"pair-response-1", false},
  };
  // Lane membership is decided by the channel name alone.
  for (const auto& [channel, lane] : cases) EXPECT_EQ(runs_on_pushes_lane(channel), lane) << channel;
}

// The "set-" prefix alone does not decide: set-clipboard-content and set-f2f-active stay off the
// lane, and so does an empty name.
TEST(SettingsLane, HoldsTheSettersOfStoredSettingsOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"set-history-limit", true},      {"set-storage-path", true}, {"set-native-theme", true},
      {"set-clipboard-content", false}, {"set-f2f-active", false},  {"get-e2e-enabled", false},
      {"settings", false},              {"", false},
  };
  for (const auto& [channel, lane] : cases) EXPECT_EQ(runs_on_settings_lane(channel), lane) << channel;
}

TEST_F(IpcEntryTest, CallsBlockedPastThePoolsInitialSizeDoNotBlockOneMore) {
  // The pool starts with two threads; five calls block, and a sixth must still be answered.
  constexpr int kBlocked = 5;
  // With two initial threads, five parked calls can all be running only if the pool grows past its
  // initial size.
  std::vector<Pending> blocked(kBlocked);
  for (auto& pending : blocked) {
    entry_.ipc_invoke("main", IpcRequest{"block", json::array()}, pending.done());
  }
  ASSERT_TRUE(probe_->wait_blocked(kBlocked));

  // A sixth call still gets its answer while all five stay parked.
  IpcReply free_call = call("ipc_invoke", json{{"channel", "echo-args"}, {"args", json::array({"free"})}});
  ASSERT_TRUE(free_call.ok()) << free_call.error();
  EXPECT_EQ(*free_call, json::array({"free"}));
  for (auto& pending : blocked) EXPECT_FALSE(pending.ready(0ms));

  probe_->release();
  for (auto& pending : blocked) {
    IpcReply reply = pending.get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "unblocked");
  }
}

// No state is managed here, so the channel fails before any window call reaches the shell, and the
// reply starts with kJoinErrorPrefix.
TEST(IpcEntryWithoutState, InvokeBeforeTheStateIsManagedRejectsWithTheJoinError) {
  testing::RecordingShell shell;
  AppHandle app(shell);
  IpcEntry entry(app, std::make_shared<StarterDispatcher>());
  Pending pending;
  entry.ipc_invoke("main", IpcRequest{"window-show", json::array()}, pending.done());
  IpcReply reply = pending.get();
  ASSERT_FALSE(reply.ok());
  // rfind at position 0 works as a starts-with check.
  EXPECT_EQ(reply.error().rfind(std::string(kJoinErrorPrefix), 0), 0u) << reply.error();
  EXPECT_TRUE(shell.window_calls().empty());
}

class TestChannelsTest : public IpcEntryTest {
 protected:
  // This second entry on the same app routes through TestChannelDispatcher, which handles
  // test-delay, test-emit and test-emit-payload and passes other names to the wrapped
  // StarterDispatcher.
  IpcEntry channels_{app_, std::make_shared<TestChannelDispatcher>(std::make_shared<StarterDispatcher>())};
};

TEST_F(TestChannelsTest, ConcurrentDelaysEachAnswerTheirOwnValue) {
  constexpr int kCalls = 20;
  std::vector<Pending> pending(kCalls);
  // Twenty calls each wait 50 ms and echo their own object, so replies crossed between concurrent
  // calls would show up as a wrong n.
  for (int i = 0; i < kCalls; ++i) {
    channels_.ipc_invoke("main", IpcRequest{"test-delay", json::array({50, json{{"n", i}}})}, pending[i].done());
  }
  for (int i = 0; i < kCalls; ++i) {
    IpcReply reply = pending[i].get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (json{{"n", i}}));
  }
  // Other names still reach the wrapped dispatcher.
  Pending other;
  channels_.ipc_invoke("main", IpcRequest{"nope", json::array()}, other.done());
  IpcReply reply = other.get();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, unsupported_channel_reply("nope"));
}

TEST_F(TestChannelsTest, EmitterSendsNumberedEventsInOrderPerEmitter) {
  Pending pending;
  // Four emitters send 250 events each, 4 × 250 = 1000 in all.
  channels_.ipc_invoke("main", IpcRequest{"test-emit", json::array({4, 250})}, pending.done());
  IpcReply reply = pending.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->at("emitted"), 1000);
  std::vector<std::int64_t> next(4, 0);
  // Events from different emitters may interleave. Only each emitter's own seq must count up from
  // 0 without gaps.
  for (const auto& event : shell_.events_named("test-event")) {
    const auto emitter = event.payload.at("emitter").get<std::size_t>();
    ASSERT_LT(emitter, next.size());
    EXPECT_EQ(event.payload.at("seq"), next[emitter]++);
  }
  EXPECT_EQ(next, std::vector<std::int64_t>(4, 250));
}

TEST_F(TestChannelsTest, PayloadEmitterSendsOneEventAsGivenAndRefusesNoName) {
  const json devices = {{"devices", json::array({json{{"id", "d1"}, {"ip", "10.0.0.1"}}})}};
  struct Case {
    const char* note;
    json args;
    bool success;
  };
  // A null or empty event name answers success false, and no event is sent for it.
  const Case cases[] = {
      {"named", json::array({"scan-end", devices}), true},
      {"no name", json::array({nullptr, devices}), false},
      {"empty name", json::array({"", devices}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Pending pending;
    channels_.ipc_invoke("main", IpcRequest{"test-emit-payload", c.args}, pending.done());
    IpcReply reply = pending.get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->at("success"), c.success);
  }
  const auto emitted = shell_.events_named("scan-end");
  // Only the named case emitted an event, and its payload arrives unchanged.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload, devices);
}

}  // namespace
}  // namespace velmaren::ipc
