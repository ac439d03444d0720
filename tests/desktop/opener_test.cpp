#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "desktop/opener.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

// Fake "gio", "xdg-open" and "gdbus" on PATH that append their argument vectors, one argument
// a line and "--end--" after each call, to a log file.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH");
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    bin_ = dir_.file("bin");
    std::filesystem::create_directories(bin_);
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", "/home/tester", 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    setenv("HOME", saved_home_.c_str(), 1);
  }

  void fake(const std::string& name, int exit_code = 0) {
    const std::string path = bin_ + "/" + name;
    testing::write_file(path, "#!/bin/sh\n{ echo " + name + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                              "echo --end--; } >> '" + dir_.file("calls.log") + "'\nexit " +
                              std::to_string(exit_code) + "\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string calls() {
    std::error_code error;
    return std::filesystem::exists(dir_.file("calls.log"), error) ? testing::read_file(dir_.file("calls.log")) : "";
  }
  // The helpers run detached: their log is complete once it holds `count` calls.
  std::string calls_once(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string log = calls();
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t ends = 0;
      for (std::size_t at = log.find("--end--\n"); at != std::string::npos; at = log.find("--end--\n", at + 1)) ++ends;
      if (ends >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = calls();
    }
    return log;
  }

  testing::TempDir dir_;
  std::string bin_;
  std::string saved_path_;
  std::string saved_home_;
};

TEST_F(OpenerTest, TargetsBecomeOneSafeArgument) {
  fake("gio");
  fake("gdbus");
  struct Case {
    std::string target;
    bool reveal;
    std::string log;
  };
  const std::string cwd = std::filesystem::current_path().string();
  const std::vector<Case> cases{
      {"https://example.org/a?b=1", true, "gio\nopen\nhttps://example.org/a?b=1\n--end--\n"},
      {"http://x", false, "gio\nopen\nhttp://x\n--end--\n"},
      {"HTTP://X", false, "gio\nopen\n" + cwd + "/HTTP:/X\n--end--\n"},
      {"~/Documents", false, "gio\nopen\n/home/tester/Documents\n--end--\n"},
      {"-rf", false, "gio\nopen\n" + cwd + "/-rf\n--end--\n"},
      {"/tmp/it's here/a b.txt", true,
       "gdbus\ncall\n--session\n--timeout\n5\n--dest\norg.freedesktop.FileManager1\n--object-path\n"
       "/org/freedesktop/FileManager1\n--method\norg.freedesktop.FileManager1.ShowItems\n"
       "['file:///tmp/it%27s%20here/a%20b.txt']\n''\n--end--\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::filesystem::remove(dir_.file("calls.log"));
    EXPECT_TRUE(open_path(c.target, c.reveal).ok());
    EXPECT_EQ(calls_once(1), c.log);
  }
}

TEST_F(OpenerTest, ReturnsWhenTheOpenerEndsNotWhenTheOpenedApplicationDoes) {
  // The opened application inherits the opener's streams and lives on.
  const std::string gio = bin_ + "/gio";
  testing::write_file(gio, "#!/bin/sh\nsleep 20 &\nexit 0\n");
  ::chmod(gio.c_str(), 0755);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_path("/srv/a.txt", false).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(OpenerTest, FallsBackToXdgOpenAndToTheParentFolder) {
  fake("xdg-open");
  fake("gdbus", 1);  // no file manager answers
  // No gio on PATH: xdg-open opens; revealing opens the parent folder.
  setenv("PATH", bin_.c_str(), 1);
  EXPECT_TRUE(open_path("/srv/files/report.pdf", true).ok());
  const std::string log = calls_once(2);
  EXPECT_NE(log.find("xdg-open\n/srv/files\n--end--\n"), std::string::npos) << log;
  std::filesystem::remove(bin_ + "/xdg-open");
  const Status none = open_path("/srv/files/report.pdf", false);
  EXPECT_FALSE(none.ok());
}

TEST_F(OpenerTest, AnswersAtOnceAndLeavesTheHelperDetachedAndReaped) {
  // An opener that runs the application in the foreground: it records its session, its
  // descriptors and its pid, then stays for a minute.
  const std::string gio = bin_ + "/gio";
  const std::string seen = dir_.file("seen");
  testing::write_file(gio, "#!/bin/sh\n{ echo \"pid $$\"; echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\"; "
                           "ls /proc/$$/fd; echo done; } > '" + seen + "'\nexec sleep 60\n");
  ::chmod(gio.c_str(), 0755);
  // A descriptor of ours without close-on-exec, which the helper must not get.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  for (const bool reveal : {false, true}) {
    SCOPED_TRACE(reveal);
    std::filesystem::remove(seen);
    if (reveal) fake("gdbus", 1);  // no file manager: the parent folder is opened
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(open_path("/srv/a.txt", reveal).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));

    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.find("done\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::error_code error;
      if (std::filesystem::exists(seen, error)) log = testing::read_file(seen);
    }
    ASSERT_NE(log.find("done\n"), std::string::npos);
    const pid_t pid = std::stoi(log.substr(log.find("pid ") + 4));
    const pid_t sid = std::stoi(log.substr(log.find("sid ") + 4));
    EXPECT_EQ(sid, pid) << "the helper leads a session of its own";
    EXPECT_EQ(log.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << log;
    // Ended, it is reaped: no zombie stays behind.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      gone = ::kill(pid, 0) != 0;
    }
    EXPECT_TRUE(gone);
  }
  ::close(leaked);
}

}  // namespace
}  // namespace velmaren
