/*
 * Checks how the program turns a second launch's command-line arguments into absolute file paths,
 * logs such a launch on one line, reads local paths out of file URLs, and rewrites its own
 * arguments for setup. The path cases run with the process's working folder moved to a separate
 * temporary folder. An argument resolved against the wrong folder therefore shows up as a wrong or
 * dropped path. Each case table feeds one function and compares its whole output, with
 * SCOPED_TRACE naming the failing case.
 */
#include "desktop/launch_arguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::TempDir;

// Creates or truncates the file with one byte, so the path functions find an existing file; the
// temporary stream closes at the end of the statement.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Runs the body with the process's working folder moved to `folder`.
class WorkingFolder {
 public:
  // get_current_dir_name returns a malloc'd string, which is why the destructor releases it with
  // std::free.
  explicit WorkingFolder(const std::string& folder) : saved_(::get_current_dir_name()) {
    // A failed move is recorded without stopping the test.
    EXPECT_EQ(::chdir(folder.c_str()), 0);
  }
  // Moves back before freeing the saved name, so later tests run in the folder the process started
  // in; the cast discards chdir's result.
  ~WorkingFolder() {
    (void)!::chdir(saved_);
    std::free(saved_);
  }

 private:
  char* saved_;
};

TEST(SecondLaunchPaths, ArgumentsOfTheNewLaunch) {
  TempDir own;      // this program's own working folder
  TempDir launch;   // the folder the second launch was started in
  touch(launch.file("rel.txt"));
  touch(launch.file("with space+plus.txt"));
  touch(own.file("only-here.txt"));
  // From here on the process's own folder is `own`, so "only-here.txt" exists relative to this
  // process but not to the launch.
  WorkingFolder in_own(own.path().string());
  const std::string cwd = launch.path().string();

  struct Case {
    std::vector<std::string> args;  // after the program path
    std::vector<std::string> expected;
    const char* note;
  } cases[] = {
      {{"rel.txt"}, {launch.file("rel.txt")}, "relative: joined to the launch's folder"},
      {{"only-here.txt"}, {}, "relative: never looked up in this process's own folder"},
      {{own.file("only-here.txt")}, {own.file("only-here.txt")}, "absolute: stands alone"},
      {{"file://" + launch.file("rel.txt")}, {launch.file("rel.txt")}, "file URL without host"},
      {{"file://localhost" + launch.path().string() + "/with%20space%2Bplus.txt"},
       {launch.file("with space+plus.txt")}, "file URL on localhost, percent-decoded, + kept"},
      {{"file://remote.example" + launch.file("rel.txt")}, {}, "file URL of a remote host"},
      {{"https://example.com/rel.txt"}, {}, "another scheme"},
      {{"--minimized"}, {}, "options are skipped"},
      {{"--open", "rel.txt", "missing.txt"}, {launch.file("rel.txt")}, "the desktop entry's form"},
      {{"", "rel.txt"}, {cwd + "/", launch.file("rel.txt")}, "an empty argument names the folder"},
  };
  // The "--open rel.txt missing.txt" case shows that a name with no file behind it is dropped. The
  // empty-argument case shows that "" joined to cwd yields cwd followed by "/".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Each case is put after a program path, as a real argument vector has it.
    std::vector<std::string> args = {"/usr/bin/velmaren"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(second_launch_paths(args, cwd), c.expected);
  }
}

// Arguments are printed in quoted debug notation, so quotes and backslashes are escaped and a
// newline becomes the two characters \n; an empty list prints as [].
TEST(SecondLaunchLogLine, DebugNotationKeepsOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"/usr/bin/velmaren", "rel.txt"},
       R"(New instance launched with args: ["/usr/bin/velmaren", "rel.txt"], cwd: /home/u)"},
      {{"a\"b", "c\\d"}, R"(New instance launched with args: ["a\"b", "c\\d"], cwd: /home/u)"},
      // A newline in an argument must not start a forged log line.
      {{"x\nNew instance"}, R"(New instance launched with args: ["x\nNew instance"], cwd: /home/u)"},
      {{}, "New instance launched with args: [], cwd: /home/u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(second_launch_log_line(c.args, "/home/u"), c.expected);
  }
}

// Only file URLs with no host or a host of localhost, in any letter case, give a path. The query
// and fragment are dropped and percent escapes decoded. The result is refused if it is not UTF-8
// or contains a NUL.
TEST(LocalPathFromFileUrl, OnlyLocalPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> expected;
  } cases[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file://localhost/tmp/a.txt", "/tmp/a.txt"},
      {"FILE://LOCALHOST/tmp/a.txt", "/tmp/a.txt"},
      {"file:/tmp/a.txt", "/tmp/a.txt"},
      {"file:///tmp/a.txt?x=1#f", "/tmp/a.txt"},
      {"file://host/tmp/a.txt", std::nullopt},
      {"file://localhost.evil/tmp/a.txt", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:///tmp/%FF.txt", std::nullopt},   // not UTF-8
      {"file:///tmp/a%00b", std::nullopt},     // a NUL would cut the path short
      {"http://localhost/tmp/a.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(local_path_from_file_url(c.url), c.expected);
  }
}

// Options and the first element are kept and local file URLs become paths. Relative names are
// joined to the given folder, so "docs/c.txt" with "/work" gives "/work/docs/c.txt". Other schemes
// and remote file URLs are dropped.
TEST(LaunchArgumentsForSetup, UrlsBecomePathsAndRelativePathsAbsolute) {
  const std::vector<std::string> argv = {"velmaren",        "--open",
                                         "file:///srv/a.txt", "https://example.com/b",
                                         "docs/c.txt",      "/abs/d.txt",
                                         "file://other/e"};
  const std::vector<std::string> expected = {"velmaren", "--open", "/srv/a.txt", "/work/docs/c.txt",
                                             "/abs/d.txt"};
  EXPECT_EQ(launch_arguments_for_setup(argv, "/work"), expected);
}

}  // namespace
}  // namespace velmaren
