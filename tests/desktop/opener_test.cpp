#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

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
    EXPECT_EQ(calls(), c.log);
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
  const std::string log = calls();
  EXPECT_NE(log.find("xdg-open\n/srv/files\n--end--\n"), std::string::npos) << log;
  std::filesystem::remove(bin_ + "/xdg-open");
  const Status none = open_path("/srv/files/report.pdf", false);
  EXPECT_FALSE(none.ok());
}

}  // namespace
}  // namespace velmaren
