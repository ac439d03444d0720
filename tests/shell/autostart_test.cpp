/*
 * Tests how a program path is written into a desktop entry's Exec line, and the writing and
 * removal of the autostart entry under a temporary XDG_CONFIG_HOME.
 */
#include "desktop/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::TempDir;

// The launcher must hand the program exactly its own path, whatever characters it holds.
TEST(DesktopExecArgument, QuotesAndEscapes) {
  // Paths with a space, quote, dollar sign or backslash are wrapped in quotes. Inside the quotes,
  // a quote, '$' and a backslash each get a backslash, and every backslash is then doubled again.
  // '%' is doubled even when no quotes are needed, and an empty path becomes a pair of quotes.
  struct Case {
    const char* argument;
    const char* expected;
  } cases[] = {
      {"/usr/bin/velmaren", "/usr/bin/velmaren"},
      {"/opt/my apps/velmaren", R"("/opt/my apps/velmaren")"},
      {"/opt/a\"b", R"("/opt/a\\"b")"},
      {"/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/100%/x", "/opt/100%%/x"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(desktop_exec_argument(c.argument), c.expected);
  }
}

TEST(StartAtLogin, WritesAndRemovesTheEntry) {
  TempDir config;
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // The entry file is named after VELMAREN_BUNDLE_ID, inside the autostart folder.
  const std::string entry = config.file("autostart/" VELMAREN_BUNDLE_ID ".desktop");

  ASSERT_TRUE(set_start_at_login("/opt/my apps/velmaren", true).ok());
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  // The Exec line carries the quoted path followed by --minimized.
  EXPECT_NE(text.str().find("\nExec=\"/opt/my apps/velmaren\" --minimized\n"), std::string::npos) << text.str();
  auto enabled = start_at_login_enabled();
  ASSERT_TRUE(enabled.ok());
  EXPECT_TRUE(*enabled);

  ASSERT_TRUE(set_start_at_login("/opt/my apps/velmaren", false).ok());
  struct stat info {};
  EXPECT_NE(::stat(entry.c_str(), &info), 0);
  EXPECT_FALSE(*start_at_login_enabled());
  // Disabling when no entry exists still reports success.
  EXPECT_TRUE(set_start_at_login("/x", false).ok()) << "removing an absent entry succeeds";
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velmaren
