#include "program/stop_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace velmaren {
namespace {

std::string read_text(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// A restart must not start the new program while the old one still holds its ports and
// sockets: the new one runs only after the old process is gone, and with none of its
// descriptors.
TEST(StartAgainAfterExit, NewProgramRunsAfterTheOldOneEndedWithoutItsDescriptors) {
  testing::TempDir dir;
  const std::string report = dir.file("report");
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);  // not close-on-exec, as a careless socket would be

  const pid_t old_program = ::fork();
  ASSERT_GE(old_program, 0);
  if (old_program == 0) {
    const std::string pid = std::to_string(::getpid());
    // An ended process not yet reaped (state Z) counts as gone.
    const std::string script = "st=$(cut -d' ' -f3 /proc/" + pid + "/stat 2>/dev/null); "
                               "if [ -n \"$st\" ] && [ \"$st\" != Z ]; then s=alive; else s=gone; fi; "
                               "if [ -e /proc/self/fd/" + std::to_string(inherited[1]) + " ]; then f=open; else f=closed; fi; "
                               "echo \"$s $f\" > " + report;
    const bool started = start_again_after_exit({"/bin/sh", "-c", script});
    // Lingers a little, as a program finishing its stop sequence does.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::_exit(started ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(old_program, &status, 0), old_program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(inherited[0]);
  ::close(inherited[1]);

  for (int i = 0; i < 400 && read_text(report).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(read_text(report), "gone closed\n");
}

}  // namespace
}  // namespace velmaren
