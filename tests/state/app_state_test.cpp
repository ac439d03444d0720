/*
 * Tests lock wrappers that mark themselves poisoned when a holder's guard ends during an
 * exception, and the application state built on them. After poisoning, lock() still hands out a
 * guard reporting poisoned(), while lock_checked() returns an error. The tests then check
 * AppState's initial members and that AppHandle accepts its state once and shares it across
 * copies. They also check that set_device_name trims and refuses a poisoned name lock, and that
 * emit_external_file_share sends its paths as one JSON array event.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "host/device_name.h"
#include "support/recording_shell.h"

namespace velmaren {
namespace {

TEST(PoisonMutex, FailedHolderPoisonsLaterAcquisitions) {
  PoisonMutex<int> value(1);
  {
    auto guard = value.lock_checked();
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_FALSE(value.is_poisoned());
  try {
    // The value is changed through the guard before the throw, so the later read shows that
    // poisoning keeps the change.
    auto guard = value.lock();
    **&guard = 2;
    // The guard is destroyed while this exception unwinds, which is what poisons the mutex.
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto checked = value.lock_checked();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "poisoned lock: another task failed inside");
  // The length check, 41 characters, rules out any extra text around the message.
  EXPECT_EQ(checked.error().size(), 41u);
  // The lock stays usable for a caller that decides to read through it, and was released.
  auto guard = value.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 2);
}

// Poisoning depends only on how the guard ends: an exception caught while the guard is still alive
// leaves it unpoisoned.
TEST(PoisonMutex, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  PoisonMutex<int> value(0);
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(value.is_poisoned());
}

// A guard ending in an exception on another thread poisons the mutex for every thread.
TEST(PoisonMutex, FailureOnAnotherThreadPoisons) {
  PoisonMutex<int> value(0);
  std::thread worker([&] {
    try {
      auto guard = value.lock();
      throw std::runtime_error("worker failed");
    } catch (...) {
    }
  });
  worker.join();
  EXPECT_FALSE(value.lock_checked().ok());
}

// A writer's failure marks the lock poisoned for readers, while the value stays "a" since nothing
// was written.
TEST(PoisonRwLock, WriterFailurePoisonsReaders) {
  PoisonRwLock<std::string> name("a");
  EXPECT_FALSE(name.read().poisoned());
  try {
    auto guard = name.write();
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_TRUE(name.read().poisoned());
  EXPECT_EQ(*name.read(), "a");
}

TEST(AppState, InitialValues) {
  // Constructor arguments, by the checks below: device id, connection, name, known devices, bound
  // device ids, and the allow-insecure-data flag.
  AppState state("device-1", db::Connection(), "Office", {json{{"id", "d1"}}}, {"d1"}, true);
  EXPECT_EQ(state.device_id, "device-1");
  EXPECT_EQ(*state.device_name.read(), "Office");
  EXPECT_EQ(state.known_devices.lock()->size(), 1u);
  EXPECT_EQ(state.bound_devices.lock()->count("d1"), 1u);
  EXPECT_TRUE(*state.allow_insecure_data.lock());
  EXPECT_TRUE(state.share_requests.lock()->empty());
  EXPECT_TRUE(state.f2f_grants.lock()->empty());
  EXPECT_FALSE(state.f2f_active.load());
}

// state() throws and try_state() gives null until a state is managed. A second manage_state
// returns false and keeps the first state.
TEST(AppHandle, StateIsHandedOverOnce) {
  testing::RecordingShell shell;
  AppHandle app(shell);
  EXPECT_EQ(app.try_state(), nullptr);
  EXPECT_THROW(app.state(), std::logic_error);
  auto first = std::make_unique<AppState>();
  first->device_id = "device-first";
  EXPECT_TRUE(app.manage_state(std::move(first)));
  auto second = std::make_unique<AppState>();
  second->device_id = "device-second";
  EXPECT_FALSE(app.manage_state(std::move(second)));
  EXPECT_EQ(app.state().device_id, "device-first");
  // Copies of the handle reach the same state and tray.
  AppHandle copy = app;
  copy.tray().lock()->own_device_name = "tray";
  EXPECT_EQ(app.tray().lock()->own_device_name, "tray");
  EXPECT_EQ(copy.try_state()->device_id, "device-first");
}

TEST(SetDeviceName, StoresEffectiveNameOrReportsPoison) {
  AppState state;
  // Leading and trailing spaces and tabs are trimmed before storing.
  ASSERT_TRUE(set_device_name(state, "  Office PC \t").ok());
  EXPECT_EQ(*state.device_name.read(), "Office PC");
  try {
    auto guard = state.device_name.write();
    throw std::runtime_error("x");
  } catch (...) {
  }
  // The poisoned name lock makes the call fail, and the name keeps its previous value.
  const Status status = set_device_name(state, "Other");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(*state.device_name.read(), "Office PC");
}

TEST(ExternalFileShare, EmitsPathsInOrder) {
  testing::RecordingShell shell;
  AppHandle app(shell);
  ASSERT_TRUE(emit_external_file_share(app, {"/a b.txt", "/c"}).ok());
  // An empty list still emits an event, with an empty array as payload.
  ASSERT_TRUE(emit_external_file_share(app, {}).ok());
  const auto events = shell.events_named("on-external-file-share");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, json::array({"/a b.txt", "/c"}));
  EXPECT_EQ(events[1].payload, json::array());
  // A failing emit is reported to the caller.
  shell.set_emit_fails(true);
  EXPECT_FALSE(emit_external_file_share(app, {"/x"}).ok());
}

}  // namespace
}  // namespace velmaren
