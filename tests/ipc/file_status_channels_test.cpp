/*
 * Checks the file-status and firewall IPC channels against real files, links and scripts built
 * under the fixture's temporary folder, and also the firewall message texts and the desktop folder
 * lookup. FileStatusTest owns an AppFixture whose state and folder back every call, and it routes
 * each channel function through a caller for the "main" window. EnvScope changes HOME, PATH or
 * XDG_CONFIG_HOME for one test and restores it on destruction, so environment-dependent cases
 * leave nothing behind. Most tests walk a table of cases under SCOPED_TRACE, so a failure names
 * the arguments that caused it.
 */
#include "ipc/file_status_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/state/app_fixture.h"

namespace velmaren::ipc {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// Sets or unsets one environment variable for the object's lifetime. name_ keeps the caller's
// pointer, so the name must outlive the scope, as string literals do.
class EnvScope {
 public:
  EnvScope(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is read before it is replaced. A variable that was absent leaves saved_ empty,
    // so the destructor unsets it instead of setting it to an empty string.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~EnvScope() {
    // Scopes on the same name restore in reverse order of construction. In the desktop test the
    // later XDG_CONFIG_HOME scope puts back the unset state first, and then the earlier one
    // restores the original.
    if (saved_) setenv(name_, saved_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Missing parents are created first, so nested targets such as root_/.secret/c.txt need no setup.
// A file that already exists is truncated.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

class FileStatusTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so fixture_ exists before caller_ and root_ read it.
  // The drop folder itself is only made by the first write_file.
  FileStatusTest() : caller_{fixture_.app(), "main"}, root_(fixture_.dir().path() / "drop") {}

  using Channel = IpcReply (*)(const IpcCaller&, AppState&, json);
  IpcReply call(Channel channel, json args) { return channel(caller_, fixture_.state(), args); }

  AppFixture fixture_;
  IpcCaller caller_;
  fs::path root_;
};

// Only regular files count. The hidden file and hidden folder, the dangling link and the FIFO are
// left out. The outside folder is listed under the link's own path. The two links leading back
// into folders already walked add nothing.
TEST_F(FileStatusTest, ListingSkipsHiddenEntriesFollowsLinksAndEndsOnACycle) {
  write_file(root_ / "a.txt", "a");
  write_file(root_ / ".hidden", "h");
  write_file(root_ / ".secret" / "c.txt", "c");
  write_file(root_ / "sub" / "b.txt", "b");
  write_file(fixture_.dir().path() / "outside" / "o.txt", "o");
  fs::create_directory_symlink(root_, root_ / "sub" / "back");  // a cycle back to the top
  fs::create_directory_symlink(root_ / "sub", root_ / "sub" / "deeper" );  // a cycle onto itself
  fs::create_directory_symlink(fixture_.dir().path() / "outside", root_ / "linked");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

  IpcReply reply = call(list_directory_files_channel, json::array({root_.string()}));
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(reply->is_array());
  // A multiset ignores order but keeps duplicates, so a file reached twice through a cycle would
  // fail the comparison.
  std::multiset<std::string> listed;
  for (const json& path : *reply) listed.insert(path.get<std::string>());
  const std::multiset<std::string> expected{(root_ / "a.txt").string(), (root_ / "sub" / "b.txt").string(),
                                            (root_ / "linked" / "o.txt").string()};
  EXPECT_EQ(listed, expected);
}

TEST_F(FileStatusTest, ListingAnswersAnEmptyArrayForAnythingButAFolder) {
  write_file(root_ / "a.txt", "a");
  EnvScope home("HOME", fixture_.dir().path().string());
  struct Case {
    json args;
    json expected;
  };
  // With HOME at the fixture folder, "~/drop" expands to root_. A file, a missing path, an empty
  // string, a non-string argument and no argument all get an empty array, never an error.
  const Case cases[] = {
      {json::array({"~/drop"}), json::array({(root_ / "a.txt").string()})},
      {json::array({(root_ / "a.txt").string()}), json::array()},
      {json::array({(root_ / "missing").string()}), json::array()},
      {json::array({""}), json::array()},
      {json::array({5}), json::array()},
      {json::array(), json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    IpcReply reply = call(list_directory_files_channel, c.args);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, c.expected);
  }
}

TEST_F(FileStatusTest, FileStatFollowsLinksAndClampsTimesBeforeTheEpoch) {
  write_file(root_ / "five.bin", "12345");
  write_file(root_ / "old.txt", "x");
  fs::create_symlink(root_ / "five.bin", root_ / "link");
  // times[0] is the access time and times[1] the modification time. An mtime of 1,700,000,000 s
  // plus 250,999,999 ns is expected as 1,700,000,000,250 ms, so nanoseconds are truncated rather
  // than rounded up to 251.
  const timespec when[2] = {{1'700'000'000, 250'000'000}, {1'700'000'000, 250'999'999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "five.bin").c_str(), when, 0), 0);
  // One day before 1970 gives a negative mtime, which the channel reports as 0.
  const timespec before_1970[2] = {{-86'400, 0}, {-86'400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "old.txt").c_str(), before_1970, 0), 0);
  // A folder's mtime and size depend on the filesystem, so the expected values come from its own
  // stat, converted through the same millis_from_clock.
  struct stat folder {};
  ASSERT_EQ(::stat(root_.c_str(), &folder), 0);

  struct Case {
    json args;
    json expected;
  };
  // A link reports its target's kind and size. A missing path, an empty string, an object argument
  // and no argument all answer null rather than failing.
  const Case cases[] = {
      {json::array({(root_ / "five.bin").string()}),
       {{"isDirectory", false}, {"isFile", true}, {"mtime", 1'700'000'000'250}, {"size", 5}}},
      {json::array({(root_ / "link").string()}),
       {{"isDirectory", false}, {"isFile", true}, {"mtime", 1'700'000'000'250}, {"size", 5}}},
      {json::array({(root_ / "old.txt").string()}), {{"isDirectory", false}, {"isFile", true}, {"mtime", 0}, {"size", 1}}},
      {json::array({root_.string()}),
       {{"isDirectory", true}, {"isFile", false}, {"mtime", millis_from_clock(folder.st_mtim.tv_sec, folder.st_mtim.tv_nsec)},
        {"size", folder.st_size}}},
      {json::array({(root_ / "missing").string()}), nullptr},
      {json::array({""}), nullptr},
      {json::array({{{"path", root_.string()}}}), nullptr},
      {json::array(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    IpcReply reply = call(get_file_stat_channel, c.args);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, c.expected);
  }
}

TEST_F(FileStatusTest, EnsureDirectoryMakesParentsAndRejectsWithTheSystemsText) {
  write_file(root_ / "file.txt", "f");
  EnvScope home("HOME", fixture_.dir().path().string());
  struct Case {
    json args;
    std::optional<std::string> error;
    std::optional<fs::path> made;
  };
  // Order matters here: the second case asks again for a folder the first case made, and it must
  // still succeed. Errors carry the system text with its errno, and an empty or non-string path
  // answers success without making anything.
  const Case cases[] = {
      {json::array({(root_ / "x" / "y" / "z").string()}), std::nullopt, root_ / "x" / "y" / "z"},
      {json::array({(root_ / "x").string()}), std::nullopt, root_ / "x"},
      {json::array({"~/drop/from-home"}), std::nullopt, root_ / "from-home"},
      {json::array({(root_ / "file.txt" / "below").string()}), "Not a directory (os error 20)", std::nullopt},
      {json::array({(root_ / "file.txt").string()}), "File exists (os error 17)", std::nullopt},
      {json::array({""}), std::nullopt, std::nullopt},
      {json::array({3}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    IpcReply reply = call(ensure_directory_channel, c.args);
    if (c.error) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), *c.error);
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, json({{"success", true}}));
    }
    if (c.made) {
      EXPECT_TRUE(fs::is_directory(*c.made));
    }
  }
}

TEST_F(FileStatusTest, FirewallChannelsTellTheStateAndWhatToDoAboutIt) {
  // Only our stand-ins on PATH: firewalld running with the discovery port closed, and, later, a
  // firewall tool that records its start.
  const fs::path bin = fixture_.dir().path() / "bin";
  // The settings-tool script writes this file when it runs, which proves the tool was launched.
  const fs::path started = fixture_.dir().path() / "started";
  // This firewall-cmd reports the daemon as running and lists TCP 38888 but not UDP 38890, and the
  // status then answers hasRule false.
  write_file(bin / "firewall-cmd", "#!/bin/sh\ncase \"$1\" in --state) echo running;; "
                                   "--list-all) printf 'public (active)\\n  ports: 38888/tcp\\n';; esac\n");
  ::chmod((bin / "firewall-cmd").c_str(), 0755);
  // PATH holds only the bin folder, so the system's own firewall tools are never found. The
  // scripts still run through the absolute /bin/sh.
  EnvScope path("PATH", bin.string());
  const std::string command =
      "sudo firewall-cmd --permanent --add-port=38888/tcp --add-port=38890/udp && sudo firewall-cmd --reload";

  EXPECT_EQ(*call(check_firewall_status_channel, json::array()), json({{"hasRule", false}, {"platform", "linux"}}));
  // With no settings tool on PATH, the request answers with the sudo command to run. Opening the
  // settings still answers success.
  EXPECT_EQ(*call(request_firewall_permission_channel, json::array()),
            json({{"message", "请在终端中运行以下命令以放行 TCP 38888 与 UDP 38890：" + command}, {"success", true}}));
  EXPECT_EQ(*call(open_firewall_settings_channel, json::array()), json({{"success", true}}));

  write_file(bin / "firewall-config", "#!/bin/sh\necho started > '" + started.string() + "'\n");
  ::chmod((bin / "firewall-config").c_str(), 0755);
  EXPECT_EQ(*call(request_firewall_permission_channel, json::array()),
            json({{"message", "已为您打开防火墙设置工具 firewall-config"}, {"success", true}}));
  // The tool may start after the reply arrives, so the test polls for up to 500 × 10 ms = 5 s
  // before checking.
  for (int i = 0; i < 500 && !fs::exists(started); ++i) usleep(10000);
  EXPECT_TRUE(fs::exists(started));

  fs::remove(bin / "firewall-cmd");
  fs::remove(bin / "firewall-config");
  // With neither tool on PATH, hasRule is true and the message says that no active firewall was
  // found.
  EXPECT_EQ(*call(check_firewall_status_channel, json::array()), json({{"hasRule", true}, {"platform", "linux"}}));
  EXPECT_EQ(*call(request_firewall_permission_channel, json::array()),
            json({{"message", "未发现已启用的防火墙，TCP 38888 与 UDP 38890 未被拦截"}, {"success", true}}));
}

// The third argument fills the tool or command slot. An unknown language such as "xx" falls back
// to the Simplified Chinese text.
TEST(FirewallMessages, SpeakThePagesLanguages) {
  struct Case {
    const char* language;
    FirewallMessage kind;
    const char* text;
  };
  const Case cases[] = {
      {"en", FirewallMessage::opened_tool, "Opened the firewall settings tool gufw"},
      {"zh-TW", FirewallMessage::opened_tool, "已為您開啟防火牆設定工具 gufw"},
      {"en", FirewallMessage::run_command, "Run this command in a terminal to allow TCP 38888 and UDP 38890: gufw"},
      {"zh-TW", FirewallMessage::run_command, "請在終端機中執行以下指令以放行 TCP 38888 與 UDP 38890：gufw"},
      {"en", FirewallMessage::no_firewall, "No active firewall was found: TCP 38888 and UDP 38890 are not blocked"},
      {"xx", FirewallMessage::no_firewall, "未发现已启用的防火墙，TCP 38888 与 UDP 38890 未被拦截"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(firewall_message(c.language, c.kind, "gufw"), c.text);
  }
}

TEST_F(FileStatusTest, DesktopFolderIsTheXdgOneOrDesktopUnderHome) {
  const std::string home = fixture_.dir().path().string();
  EnvScope home_scope("HOME", home);
  EnvScope config("XDG_CONFIG_HOME", std::nullopt);
  // With XDG_CONFIG_HOME unset and no user-dirs.dirs file yet, the desktop folder is HOME/Desktop.
  EXPECT_EQ(desktop_dir().value(), home + "/Desktop");
  EXPECT_EQ(*call(check_desktop_shortcut_channel, json::array()), json(true));

  struct Case {
    const char* line;
    std::string expected;
  };
  // $HOME is expanded and an absolute path is kept. A commented-out line or a relative path falls
  // back to HOME/Desktop.
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home + "/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"", "/srv/desk"},
      {"# XDG_DESKTOP_DIR=\"/srv/other\"", home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"relative\"", home + "/Desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case rewrites the file with another key placed first, so the lookup must pick the
    // desktop line out of several.
    write_file(fs::path(home) / ".config" / "user-dirs.dirs",
               std::string("XDG_MUSIC_DIR=\"$HOME/Music\"\n") + c.line + "\n");
    EXPECT_EQ(desktop_dir().value(), c.expected);
  }
  // Another config folder is read when XDG_CONFIG_HOME names one.
  write_file(fs::path(home) / "cfg" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  // The ~/.config file still holds the relative entry from the last case, so Bureau can only come
  // from the cfg folder.
  EnvScope other("XDG_CONFIG_HOME", home + "/cfg");
  EXPECT_EQ(desktop_dir().value(), home + "/Bureau");
}

}  // namespace
}  // namespace velmaren::ipc
