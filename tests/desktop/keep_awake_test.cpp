/*
 * Tests how keep-awake takes and releases a sleep inhibitor. A pipe-backed fake inhibitor makes
 * each inhibition's release visible: the test keeps the read end of a pipe, the inhibition holds
 * the write end, and a read that hits end of file shows the hold was released. KeepAwake is given
 * an ordered list of inhibitors, and the tests check that it calls one only when turning on, stops
 * at the first that answers, releases it when turned off, and logs and reports failures. Standard
 * output and error are captured to check the [Power] log lines and the error text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/unique_fd.h"
#include "desktop/keep_awake.h"

namespace velmaren {
namespace {

// Hands out one end of a pipe per inhibitor; the kept other end tells whether it was closed.
class PipeInhibitor : public IdleInhibitor {
 public:
  // Closes the read ends kept for observation; the write ends belong to the inhibitions' shared
  // holders.
  ~PipeInhibitor() override {
    for (int fd : observed) ::close(fd);
  }
  explicit PipeInhibitor(std::string name = "logind") : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Every call counts, failed ones too, so the tests can tell whether an inhibitor was tried
  // again.
  Result<Inhibition> inhibit() override {
    ++calls;
    if (fail) return Err(failure);
    int fds[2];
    // Close-on-exec keeps a copy of the write end from outliving the release in a child process,
    // which would hide the end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err("pipe");
    observed.push_back(fds[0]);
    auto held = std::make_shared<UniqueFd>(fds[1]);
    // The inhibition's id is the write end's descriptor number, which the log lines show. The
    // release callback resets the shared holder of that end.
    return Inhibition{static_cast<std::uint64_t>(fds[1]), [held] { held->reset(); }};
  }
  // Whether the held end of the last inhibitor was closed (the read end sees end of file).
  bool last_released() const {
    ::fcntl(observed.back(), F_SETFL, O_NONBLOCK);
    // Made non-blocking, a read of a pipe still open for writing returns -1 at once instead of
    // waiting; only once every write end is closed does it return 0.
    char byte;
    return ::read(observed.back(), &byte, 1) == 0;
  }

  // Number of inhibit calls, failing ones included.
  int calls = 0;
  // When set, inhibit returns the failure text instead of a pipe.
  bool fail = false;
  std::string failure = "org.freedesktop.DBus.Error.AccessDenied";
  // Read ends, one per successful inhibit, in order; last_released looks only at the newest.
  std::vector<int> observed;

 private:
  std::string name_;
};

// Steps: off at first calls nothing; on takes one inhibitor; on again keeps it without a new call;
// off releases it; off again does nothing; on takes a second. That makes two enabled lines and one
// released line.
TEST(KeepAwake, HoldsOneInhibitorWhileOn) {
  struct Step {
    bool on;
    int calls_after;
    bool held_after;
  };
  PipeInhibitor inhibitor;
  KeepAwake keep_awake({&inhibitor});
  testing::internal::CaptureStdout();
  const std::vector<Step> steps{{false, 0, false}, {true, 1, true}, {true, 1, true}, {false, 1, false},
                                {false, 1, false}, {true, 2, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(keep_awake.set_prevent_sleep(steps[i].on).ok());
    EXPECT_EQ(inhibitor.calls, steps[i].calls_after);
    if (inhibitor.calls > 0) {
      EXPECT_EQ(inhibitor.last_released(), !steps[i].held_after);
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Counts occurrences, searching on from one past each match.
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

// The failure is logged once to standard error and kept as the returned error. Turning on again
// while still on gives the same error without calling the inhibitor. Only turning off and on again
// makes a new attempt.
TEST(KeepAwake, AFailedInhibitIsLoggedAndNotRetriedUntilOffAndOn) {
  PipeInhibitor inhibitor;
  inhibitor.fail = true;
  KeepAwake keep_awake({&inhibitor});
  testing::internal::CaptureStderr();
  const Status first = keep_awake.set_prevent_sleep(true);
  const Status again = keep_awake.set_prevent_sleep(true);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "could not keep the computer awake: logind: org.freedesktop.DBus.Error.AccessDenied");
  ASSERT_FALSE(again.ok());  // not tried again, and still not held
  EXPECT_EQ(again.error(), first.error());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(inhibitor.calls, 1);
  EXPECT_NE(err.find("[Power] logind Inhibit failed: org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
      << err;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(keep_awake.set_prevent_sleep(false).ok());  // nothing held: nothing released, nothing logged
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  inhibitor.fail = false;
  EXPECT_TRUE(keep_awake.set_prevent_sleep(true).ok());
  EXPECT_EQ(inhibitor.calls, 2);
  EXPECT_FALSE(inhibitor.last_released());
}

// The first inhibitor fails and is logged, the second answers and is held, and the third is never
// called. Turning off releases the second, naming it in both log lines.
TEST(KeepAwake, TakesTheFirstInhibitorThatAnswersAndLogsWhichOne) {
  PipeInhibitor session("org.gnome.SessionManager");
  PipeInhibitor power("org.freedesktop.PowerManagement");
  PipeInhibitor logind;
  session.fail = true;
  session.failure = "org.freedesktop.DBus.Error.ServiceUnknown";
  KeepAwake keep_awake({&session, &power, &logind});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(keep_awake.set_prevent_sleep(true).ok());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<int>({session.calls, power.calls, logind.calls}), std::vector<int>({1, 1, 0}));
  EXPECT_NE(err.find("[Power] org.gnome.SessionManager Inhibit failed: org.freedesktop.DBus.Error.ServiceUnknown"),
            std::string::npos) << err;
  EXPECT_FALSE(power.last_released());
  EXPECT_TRUE(keep_awake.set_prevent_sleep(false).ok());
  EXPECT_TRUE(power.last_released());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Power] org.freedesktop.PowerManagement Inhibit: Prevent Sleep ENABLED (id="), std::string::npos)
      << out;
  EXPECT_NE(out.find("[Power] org.freedesktop.PowerManagement Inhibit released: Prevent Sleep DISABLED (id="),
            std::string::npos) << out;
}

// When every inhibitor fails, the error lists each one as name and failure text, joined by "; ".
TEST(KeepAwake, NoneAnsweringNamesEachOneTried) {
  PipeInhibitor session("org.gnome.SessionManager");
  PipeInhibitor logind;
  session.fail = logind.fail = true;
  session.failure = "no bus";
  logind.failure = "org.freedesktop.DBus.Error.ServiceUnknown: \x1b[31mred";
  KeepAwake keep_awake({&session, &logind});
  testing::internal::CaptureStderr();
  const Status status = keep_awake.set_prevent_sleep(true);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(status.ok());
  // The bus's text reaches the page without its control characters.
  EXPECT_EQ(status.error(), "could not keep the computer awake: org.gnome.SessionManager: no bus; "
                            "logind: org.freedesktop.DBus.Error.ServiceUnknown: [31mred");
}

}  // namespace
}  // namespace velmaren
