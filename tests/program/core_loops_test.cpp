/*
 * Checks that the clipboard watch loop is offered only once a clipboard reader is set, and that
 * request_stop ends a watch already running on its own thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "program/core_loops.h"
#include "support/state/app_fixture.h"

namespace velmaren {
namespace {

// Reader with neither text nor file paths, so the watch finds nothing to act on and only its stop
// handling is exercised.
class EmptyClipboard : public ClipboardReader {
 public:
  std::optional<std::string> read_text() override { return std::nullopt; }
  std::vector<std::string> read_file_paths() override { return {}; }
};

TEST(CoreLoops, TheClipboardWatcherRunsOnlyWithAClipboardAndEndsWithTheStop) {
  CoreLoopSet without;
  EXPECT_FALSE(without.loops().clipboard_watch);

  testing::AppFixture fixture;
  CoreLoopSet loops;
  loops.set_clipboard_reader(std::make_shared<EmptyClipboard>());
  const CoreLoops set = loops.loops();
  ASSERT_TRUE(set.clipboard_watch);
  std::packaged_task<void()> watch([&] { set.clipboard_watch(fixture.app()); });
  std::future<void> ended = watch.get_future();
  std::thread thread(std::move(watch));
  loops.request_stop();
  // The 8 s limit only guards against a hang; a watch that ignores the stop leaves the future
  // unready.
  const bool stopped = ended.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
  EXPECT_TRUE(stopped);
  if (stopped) {
    thread.join();
  } else {
    // Detached rather than destroyed while joinable, since destroying a joinable std::thread would
    // terminate the whole test binary.
    thread.detach();
  }
}

}  // namespace
}  // namespace velmaren
