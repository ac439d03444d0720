#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "desktop/keep_awake.h"

namespace velmaren {
namespace {

// Hands out one end of a pipe per inhibitor; the kept other end tells whether it was closed.
class PipeInhibitor : public IdleInhibitor {
 public:
  ~PipeInhibitor() override {
    for (int fd : observed) ::close(fd);
  }
  Result<UniqueFd> inhibit() override {
    ++calls;
    if (fail) return Err("org.freedesktop.DBus.Error.AccessDenied");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err("pipe");
    observed.push_back(fds[0]);
    return UniqueFd(fds[1]);
  }
  // Whether the held end of the last inhibitor was closed (the read end sees end of file).
  bool last_released() const {
    ::fcntl(observed.back(), F_SETFL, O_NONBLOCK);
    char byte;
    return ::read(observed.back(), &byte, 1) == 0;
  }

  int calls = 0;
  bool fail = false;
  std::vector<int> observed;
};

TEST(KeepAwake, HoldsOneInhibitorWhileOn) {
  struct Step {
    bool on;
    int calls_after;
    bool held_after;
  };
  PipeInhibitor inhibitor;
  KeepAwake keep_awake(inhibitor);
  testing::internal::CaptureStdout();
  const std::vector<Step> steps{{false, 0, false}, {true, 1, true}, {true, 1, true}, {false, 1, false},
                                {false, 1, false}, {true, 2, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    keep_awake.set_prevent_sleep(steps[i].on);
    EXPECT_EQ(inhibitor.calls, steps[i].calls_after);
    if (inhibitor.calls > 0) {
      EXPECT_EQ(inhibitor.last_released(), !steps[i].held_after);
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[Power] logind Inhibit: Prevent Sleep ENABLED (id="), 2u) << out;
  EXPECT_EQ(count("[Power] logind Inhibit released: Prevent Sleep DISABLED (id="), 1u) << out;
  // The released line names the descriptor the enabled line named.
  const std::size_t enabled = out.find("ENABLED (id=");
  const std::size_t disabled = out.find("DISABLED (id=");
  EXPECT_EQ(out.substr(enabled + 12, out.find(')', enabled) - enabled - 12),
            out.substr(disabled + 13, out.find(')', disabled) - disabled - 13));
}

TEST(KeepAwake, AFailedInhibitIsLoggedAndNotRetriedUntilOffAndOn) {
  PipeInhibitor inhibitor;
  inhibitor.fail = true;
  KeepAwake keep_awake(inhibitor);
  testing::internal::CaptureStderr();
  keep_awake.set_prevent_sleep(true);
  keep_awake.set_prevent_sleep(true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(inhibitor.calls, 1);
  EXPECT_NE(err.find("[Power] logind Inhibit failed: org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
      << err;
  testing::internal::CaptureStdout();
  keep_awake.set_prevent_sleep(false);  // nothing held: nothing released, nothing logged
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  inhibitor.fail = false;
  keep_awake.set_prevent_sleep(true);
  EXPECT_EQ(inhibitor.calls, 2);
  EXPECT_FALSE(inhibitor.last_released());
}

}  // namespace
}  // namespace velmaren
