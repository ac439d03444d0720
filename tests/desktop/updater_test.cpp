/*
 * Tests the parts of the updater. These build the check address from an endpoint template, compare
 * version strings, decide whether two releases are the same download, turn a server reply into an
 * optional release, and install a signed download over the program file. The install tests make a
 * minisign key pair and sign the download in SetUp, so install_update verifies against a real key.
 * Each install test checks the result, the file contents and mode, and the sorted folder listing,
 * which shows whether anything partial stayed behind.
 */
#include "desktop/updater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/child_process.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

TEST(UpdateCheckUrl, FillsBothSlotsAndAnEmptyEndpointMakesNoRequest) {
  const std::string endpoint =
      "https://updates.example/v1/public/versions/1234567890123456789/{{current_version}}/desktop?platform={{target}}";
  // The target is inserted verbatim, "&lang=en" included, without escaping. With no target,
  // "linux" is used.
  EXPECT_EQ(update_check_url(endpoint, "1.0.18", "linux-qelt&lang=en"),
            "https://updates.example/v1/public/versions/1234567890123456789/1.0.18/desktop?platform=linux-qelt&lang=en");
  EXPECT_EQ(update_check_url(endpoint, "1.0.18", std::nullopt),
            "https://updates.example/v1/public/versions/1234567890123456789/1.0.18/desktop?platform=linux");
  // A value that itself looks like a slot is not filled again.
  EXPECT_EQ(update_check_url("{{target}}/{{target}}", "1", "{{target}}"), "{{target}}/{{target}}");
  EXPECT_EQ(update_check_url("", "1.0.18", "linux-qelt"), std::nullopt);
}

TEST(CompareVersions, NumericPartsFromTheLeft) {
  // A text comparison would call 1.0.9 newer than 1.0.18 and offer a downgrade.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // A "v" or "V" prefix is ignored, and missing parts count as zero ("v1.2" equals "1.2.0"). A
  // part like "a" compares as 0, a "-beta" suffix is ignored, and "" equals "0".
  const Case cases[] = {
      {"1.0.18", "1.0.9", 1}, {"1.0.9", "1.0.18", -1}, {"v1.2", "1.2.0", 0}, {"V2.0.0", "v1.9.9", 1},
      {"1.a.3", "1.0.3", 0},  {"10", "9", 1},          {"1.0.18", "1.0.18", 0}, {"", "0", 0},
      {"1.0.0-beta", "1.0.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int got = compare_versions(c.a, c.b);
    // Only the sign is compared. (got > 0) - (got < 0) maps any value to -1, 0 or 1, so 7 becomes
    // 1.
    EXPECT_EQ((got > 0) - (got < 0), c.expected);
  }
}

TEST(SameDownload, OnlyTheSameVersionAddressAndSignature) {
  // Fields in order: version, notes, pub_date, url, signature.
  const UpdateRelease base{"2.0.0", "notes", "2026-01-01T00:00:00Z", "https://u.example/a.bin", "sig"};
  struct Case {
    const char* what;
    UpdateRelease other;
    bool same;
  } cases[] = {
      {"identical", base, true},
      {"other notes and date", {"2.0.0", "other", "2026-02-02T00:00:00Z", base.url, base.signature}, true},
      {"other version", {"2.0.1", base.notes, base.pub_date, base.url, base.signature}, false},
      {"other address", {base.version, base.notes, base.pub_date, "https://u.example/b.bin", base.signature}, false},
      {"other signature", {base.version, base.notes, base.pub_date, base.url, "sig2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Notes and date don't matter. Version, address and signature each make a different download.
    EXPECT_EQ(same_download(base, c.other), c.same);
  }
}

TEST(ReadReleaseDescription, OffersOnlyANewerVersionWithADownloadForThisPlatform) {
  const std::string flat =
      R"({"version":"1.1.0","notes":"Fixes","pub_date":"2024-05-01T00:00:00Z","url":"https://d/f","signature":"c2ln"})";
  const std::string per_platform =
      R"({"version":"v1.1.0","platforms":{"linux-x86_64":{"url":"https://d/x","signature":"eA=="},)"
      R"("linux-aarch64":{"url":"https://d/a","signature":"YQ=="}}})";
  struct Case {
    const char* note;
    int status;
    std::string body;
    const char* url;    // nullptr: no update offered
    const char* error;  // nullptr: no failure
  };
  // The current version is "1.0.18". 204, the same version or an older one give no release and no
  // error, even without a url. Any non-success status is an error, even with a valid body. The
  // per-platform form picks the "linux-x86_64" entry and accepts the "v" prefix. A newer version
  // without a download or signature for this platform is an error.
  const Case cases[] = {
      {"no content", 204, "", nullptr, nullptr},
      {"newer, flat", 200, flat, "https://d/f", nullptr},
      {"newer, per platform", 200, per_platform, "https://d/x", nullptr},
      {"same version", 200, R"({"version":"1.0.18","url":"u","signature":"s"})", nullptr, nullptr},
      {"older version", 200, R"({"version":"1.0.9"})", nullptr, nullptr},
      {"server error", 500, flat, nullptr, "HTTP 500"},
      {"not JSON", 200, "<html>", nullptr, "not JSON"},
      {"no version", 200, R"({"url":"u","signature":"s"})", nullptr, "no \"version\""},
      {"newer without this platform", 200, R"({"version":"2.0.0","platforms":{"darwin-aarch64":{}}})", nullptr,
       "no download for linux-x86_64"},
      {"newer without signature", 200, R"({"version":"2.0.0","url":"https://d/f"})", nullptr, "no download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The result is an error, an empty optional (no update) or a release.
    auto read = read_release_description(c.status, c.body, "1.0.18", "linux-x86_64");
    if (c.error != nullptr) {
      ASSERT_FALSE(read.ok());
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    if (c.url == nullptr) {
      EXPECT_FALSE(read->has_value());
      continue;
    }
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->url, c.url);
    EXPECT_FALSE((*read)->signature.empty());
  }
  // Separately checks that version, notes and date are copied from the flat form.
  auto full = read_release_description(200, flat, "1.0.18", "linux-x86_64");
  ASSERT_TRUE(full.ok() && full->has_value());
  EXPECT_EQ((*full)->version, "1.1.0");
  EXPECT_EQ((*full)->notes, "Fixes");
  EXPECT_EQ((*full)->pub_date, "2024-05-01T00:00:00Z");
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// chmod after writing sets the mode exactly, whatever the umask.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

void minisign(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"minisign"};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<ChildOutcome> run = run_and_wait(argv);
  ASSERT_TRUE(run.ok()) << "minisign cannot be started (scripts/setup.sh installs it): " << run.error();
  ASSERT_TRUE(run->exited && run->exit_code == 0) << run->output;
}

class InstallUpdateTest : public ::testing::Test {
 protected:
  // Opens both folders to other users, so the child in the unwritable-folder test can still reach
  // and read the files.
  void SetUp() override {
    ::chmod(keys_.path().c_str(), 0755);
    ::chmod(app_.path().c_str(), 0755);
    ASSERT_NO_FATAL_FAILURE(minisign({"-G", "-W", "-p", keys_.file("k.pub"), "-s", keys_.file("k.key")}));
    // Dereferenced without a check, relying on the key generation asserted just above.
    key_ = *parse_minisign_public_key(read_text(keys_.file("k.pub")));
    // The executable gets a distinctive mode, 0751, and the download 0600. So a kept mode shows it
    // came from the replaced file, not from the download.
    write_file(executable_, "old program", 0751);
    ::symlink(executable_.c_str(), link_.c_str());
    write_file(download_, "new program", 0600);
    // Signed in minisign's default form, with no -l and no trusted comment given.
    ASSERT_NO_FATAL_FAILURE(minisign({"-S", "-s", keys_.file("k.key"), "-m", download_, "-x", keys_.file("sig")}));
    signature_ = read_text(keys_.file("sig"));
  }

  // Sorted, so comparisons don't depend on folder order and any leftover staging file shows up.
  std::vector<std::string> app_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir keys_;
  testing::TempDir app_;
  std::string executable_ = app_.file("velmaren");
  std::string link_ = app_.file("velmaren-link");
  std::string download_ = keys_.file("velmaren.download");
  MinisignPublicKey key_;
  std::string signature_;
};

TEST_F(InstallUpdateTest, VerifiedDownloadReplacesTheExecutableAndKeepsItsMode) {
  // Installs through the symlink path. The new content must land on the target file, and the link
  // must stay a link.
  ASSERT_TRUE(install_update(download_, signature_, key_, link_).ok());
  EXPECT_EQ(read_text(executable_), "new program");
  struct stat info {};
  // lstat shows the executable is still a regular file, not replaced by a link.
  ASSERT_EQ(::lstat(executable_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // The link still points at the replaced file, and no staging file is left behind.
  EXPECT_EQ(read_text(link_), "new program");
  EXPECT_EQ(app_folder(), (std::vector<std::string>{"velmaren", "velmaren-link"}));
  // A successful install also removes the download.
  EXPECT_FALSE(std::filesystem::exists(download_));
}

TEST_F(InstallUpdateTest, DownloadFailingItsSignatureIsDeletedAndNothingChanges) {
  // Rewrites the download after signing, so the signature no longer matches. The failed download
  // must still be deleted.
  write_file(download_, "new programme", 0600);
  const Status installed = install_update(download_, signature_, key_, executable_);
  ASSERT_FALSE(installed.ok());
  EXPECT_NE(installed.error().find("does not match the file"), std::string::npos) << installed.error();
  EXPECT_EQ(read_text(executable_), "old program");
  EXPECT_FALSE(std::filesystem::exists(download_));
  EXPECT_EQ(app_folder(), (std::vector<std::string>{"velmaren", "velmaren-link"}));

  write_file(download_, "new program", 0600);
  // A signature text that can't be parsed also deletes the download and leaves the executable as
  // it was.
  EXPECT_FALSE(install_update(download_, "not a signature", key_, executable_).ok());
  EXPECT_FALSE(std::filesystem::exists(download_));
  EXPECT_EQ(read_text(executable_), "old program");
}

TEST_F(InstallUpdateTest, UnwritableFolderIsAnErrorAndNothingChanges) {
  ::chmod(download_.c_str(), 0644);
  ::chmod(app_.path().c_str(), 0555);
  // root writes anywhere, so the install runs as an unprivileged user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Sets the group before the user: once the user id is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const Status installed = install_update(download_, signature_, key_, executable_);
    ::_exit(!installed.ok() && installed.error().find("is not writable") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(app_.path().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the install did not fail with the folder error";
  // Nothing may change: the old content stays, and no staging file is left in the folder.
  EXPECT_EQ(read_text(executable_), "old program");
  EXPECT_EQ(app_folder(), (std::vector<std::string>{"velmaren", "velmaren-link"}));
}

}  // namespace
}  // namespace velmaren
