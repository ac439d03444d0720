// The master-key stores and the sealing of secrets at rest.
#include "db/secret_store.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmaren::testing {
namespace {

TEST(FileMasterKeyStore, MakesAPrivateFileAndReadsTheSameKey) {
  TempDir dir;
  db::FileMasterKeyStore store(dir.file("cfg/app/master.key"));
  auto none = store.load();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  const db::MasterKey key = db::MasterKey::random();
  ASSERT_TRUE(store.save(key).ok());
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_TRUE(**loaded == key);

  struct stat info {};
  ASSERT_EQ(::stat(store.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.file("cfg/app").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FileMasterKeyStore, DamagedFileIsAnErrorNotANewKey) {
  TempDir dir;
  std::ofstream(dir.file("master.key")) << "short";
  db::FileMasterKeyStore store(dir.file("master.key"));
  EXPECT_FALSE(store.load().ok());
  db::SecretSealer sealer(std::make_shared<db::FileMasterKeyStore>(dir.file("master.key")));
  EXPECT_FALSE(sealer.seal("x").ok());
}

TEST(MasterKeyPaths, FollowTheConfigHomeRules) {
  const std::string tail = std::string("/") + VELMAREN_BUNDLE_ID + "/master.key";
  EXPECT_EQ(db::master_key_file_path_from("/cfg", "/home/u"), "/cfg" + tail);
  EXPECT_EQ(db::master_key_file_path_from(nullptr, "/home/u"), "/home/u/.config" + tail);
  EXPECT_EQ(db::master_key_file_path_from("rel", "/home/u"), "/home/u/.config" + tail);
}

TEST(SecretSealer, SealsOpensAndPassesPlainValuesThrough) {
  TempDir dir;
  db::SecretSealer sealer(std::make_shared<db::FileMasterKeyStore>(dir.file("master.key")));
  auto sealed = sealer.seal("secret text");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_TRUE(db::SecretSealer::is_sealed(*sealed));
  // Fresh IV each time: the same secret never gives the same stored text.
  EXPECT_NE(*sealer.seal("secret text"), *sealed);
  EXPECT_EQ(*sealer.unseal(*sealed), "secret text");
  EXPECT_EQ(*sealer.unseal("plain legacy"), "plain legacy");

  // A second sealer over the same file opens it: the key was kept, not made anew.
  db::SecretSealer again(std::make_shared<db::FileMasterKeyStore>(dir.file("master.key")));
  EXPECT_EQ(*again.unseal(*sealed), "secret text");
}

TEST(SecretSealer, RefusesWhatItCannotOpen) {
  TempDir dir;
  db::SecretSealer sealer(std::make_shared<db::FileMasterKeyStore>(dir.file("a.key")));
  const std::string sealed = *sealer.seal("k");
  std::string flipped = sealed;
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  const std::string cases[] = {flipped, "enc:v1:", "enc:v1:!!!!", "enc:v1:AAAA",
                               sealed.substr(0, sealed.size() - 4)};
  for (const std::string& stored : cases) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(sealer.unseal(stored).ok());
  }
  // No key at all: reading never makes one.
  db::SecretSealer keyless(std::make_shared<db::FileMasterKeyStore>(dir.file("none.key")));
  EXPECT_FALSE(keyless.unseal(sealed).ok());
  EXPECT_FALSE(std::ifstream(dir.file("none.key")).good());
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretServiceMasterKeyStore, HoldsNothingAndAnswersAtOnceWithoutABus) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  EXPECT_FALSE(db::session_bus_configured());
  db::SecretServiceMasterKeyStore store;
  const auto start = std::chrono::steady_clock::now();
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
  EXPECT_FALSE(store.save(db::MasterKey::random()).ok());
  // Below the store's 3 s time limit, which a call on the bus would have waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(SecretServiceMasterKeyStore, BusThatNeverAnswersTimesOut) {
  TempDir dir;
  const std::string socket_path = dir.file("bus");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // accepted by the kernel, never answered

  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str());
  db::SecretServiceMasterKeyStore store(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  auto loaded = store.load();
  EXPECT_FALSE(loaded.ok());
  // A guard against a hang (a D-Bus call's own limit is 25 s), with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // A service that may hold the key but does not answer must not let a new key be made.
  auto file = std::make_shared<db::FileMasterKeyStore>(dir.file("master.key"));
  db::SecretSealer sealer(std::make_shared<db::PlatformMasterKeyStore>(
      std::make_shared<db::SecretServiceMasterKeyStore>(std::chrono::milliseconds(300)), file));
  EXPECT_FALSE(sealer.seal("secret").ok());
  EXPECT_FALSE(file->load()->has_value());
  ::close(listener);
}

// A private session bus (dbus-daemon on a socket of the test's own folder) on which no Secret
// Service runs: the platform store must fall back to the key file.
TEST(PlatformMasterKeyStore, BusWithoutASecretServiceUsesTheFile) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  const std::string socket_path = dir.file("bus");
  const std::string address = "--address=unix:path=" + socket_path;
  const pid_t daemon = ::fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct stat info {};
  for (int i = 0; i < 2000 && ::stat(socket_path.c_str(), &info) != 0; ++i) ::usleep(10000);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str());

  // A slow daemon on a loaded machine must not turn "no service" into "did not answer".
  auto service = std::make_shared<db::SecretServiceMasterKeyStore>(std::chrono::milliseconds(15000));
  auto loaded = service->load();
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  auto file = std::make_shared<db::FileMasterKeyStore>(dir.file("master.key"));
  db::SecretSealer sealer(std::make_shared<db::PlatformMasterKeyStore>(service, file));
  auto sealed = sealer.seal("secret");
  EXPECT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_TRUE(file->load()->has_value());

  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
}

TEST(PlatformMasterKeyStore, FallsBackToTheFileAndKeepsAFileKey) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmaren-test-bus");
  auto file = std::make_shared<db::FileMasterKeyStore>(dir.file("master.key"));
  db::PlatformMasterKeyStore store(
      std::make_shared<db::SecretServiceMasterKeyStore>(std::chrono::milliseconds(300)), file);
  const db::MasterKey key = db::MasterKey::random();
  ASSERT_TRUE(store.save(key).ok());
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_TRUE(**loaded == key);
  EXPECT_TRUE(file->load()->has_value());
}

}  // namespace
}  // namespace velmaren::testing
