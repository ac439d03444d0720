// The master-key stores and the sealing of secrets at rest.
#include "db/secret_store.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/protocol_constants.h"
#include "db/database.h"
#include "db/keys.h"
#include "db/settings.h"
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

// A child process with its standard output on a pipe, ended with the test.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The next line it printed (without its line feed); empty at its end or after 10 s of silence.
  std::string line() {
    std::string text;
    char byte = 0;
    for (;;) {
      pollfd ready{out_, POLLIN, 0};
      if (out_ < 0 || ::poll(&ready, 1, 10000) != 1 || ::read(out_, &byte, 1) != 1) return {};
      if (byte == '\n') return text;
      text.push_back(byte);
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A session bus of the test's own with a recording keyring on it that keeps its items in `items`.
struct KeyringBus {
  KeyringBus(const TempDir& dir, const std::string& name, const std::string& items)
      : socket(dir.file(name)),
        daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket,
                "--print-address=1"}) {
    (void)daemon.line();  // its address: listening
    keyring.emplace(std::vector<std::string>{"/usr/bin/python3", VELMAREN_TEST_SUPPORT_DIR "/db/secret_service.py",
                                             "unix:path=" + socket, items});
    ready = keyring->line() == "ready";
  }
  std::string socket;
  Child daemon;
  std::optional<Child> keyring;
  bool ready = false;
};

// One run of the program against the database: the key store is chosen as the program's is,
// from the session bus of that run.
struct ProgramRun {
  explicit ProgramRun(const std::string& database, const std::string& key_file) {
    auto opened = db::open_database(database, db::make_platform_master_key_store(key_file));
    if (opened.ok()) connection = std::move(*opened);
    if (opened.ok()) schema = db::init_schema(connection);
  }
  db::Connection connection;
  Status schema = Err("not opened");
};

TEST(SecretSealer, AKeyringKeyOutlivesARunWithoutTheBus) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "dbus-daemon or Debian's python3 is not installed";
  }
  TempDir dir;
  const std::string database = dir.file("data/velmaren.db");
  const std::string key_file = dir.file("config/master.key");
  const std::string items = dir.file("keyring.json");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());  // no "bus" socket there
  const std::string personal = std::string(crypto::protocol::kSettingPersonalKey);

  // The keyring lives through the three runs; the second does not see its bus.
  KeyringBus bus(dir, "keyring.bus", items);
  ASSERT_TRUE(bus.ready);
  {  // With the keyring: the master key is made there, and the secrets are sealed under it.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.socket).c_str());
    ProgramRun run(database, key_file);
    ASSERT_TRUE(run.schema.ok()) << run.schema.error();
    ASSERT_TRUE(db::save_identity_keys(run.connection, "public", "identity secret").ok());
    ASSERT_TRUE(db::save_device_keys(run.connection, "device-a", "peer public", "session a").ok());
    ASSERT_TRUE(db::set_setting(run.connection, personal, "personal secret").ok());
    std::string stored;
    while (stored.empty()) {
      const std::string line = bus.keyring->line();
      if (line.empty()) break;
      if (line.rfind("store ", 0) == 0) stored = line;
    }
    EXPECT_EQ(stored.rfind("store {\"application\": \"" VELMAREN_BUNDLE_ID "\"", 0), 0u) << stored;
    EXPECT_NE(::access(key_file.c_str(), F_OK), 0) << "the key went to the file beside the keyring";
  }
  {  // Without a session bus: nothing opens, nothing new is sealed, and no key file is made.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ProgramRun run(database, key_file);
    ASSERT_TRUE(run.schema.ok()) << run.schema.error();
    const Status paired = db::save_device_keys(run.connection, "device-b", "peer public", "session b");
    ASSERT_FALSE(paired.ok());
    EXPECT_NE(paired.error().find("sealed under a master key that was not found in the Secret Service"),
              std::string::npos) << paired.error();
    EXPECT_NE(paired.error().find(key_file), std::string::npos) << paired.error();
    auto identity = db::get_identity_keys(run.connection);
    ASSERT_FALSE(identity.ok());
    EXPECT_NE(identity.error().find(key_file), std::string::npos) << identity.error();
    EXPECT_FALSE(db::set_setting(run.connection, personal, "replaced").ok());
    EXPECT_NE(::access(key_file.c_str(), F_OK), 0) << "a new master key was made";
  }
  {  // The keyring again: every sealed value opens.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.socket).c_str());
    ProgramRun run(database, key_file);
    ASSERT_TRUE(run.schema.ok()) << run.schema.error();
    auto identity = db::get_identity_keys(run.connection);
    ASSERT_TRUE(identity.ok() && identity->has_value()) << (identity.ok() ? "none" : identity.error());
    EXPECT_EQ((*identity)->private_key, "identity secret");
    auto session = db::get_device_keys(run.connection, "device-a");
    ASSERT_TRUE(session.ok() && session->has_value()) << (session.ok() ? "none" : session.error());
    EXPECT_EQ((*session)->session_key, "session a");
    auto setting = db::get_setting(run.connection, personal);
    ASSERT_TRUE(setting.ok() && setting->has_value()) << (setting.ok() ? "none" : setting.error());
    EXPECT_EQ(**setting, "personal secret");
    EXPECT_TRUE(db::save_device_keys(run.connection, "device-b", "peer public", "session b").ok());
  }
}

TEST(SecretSealer, AFreshDatabaseGetsANewKeyAndAnEmptyOneToo) {
  // The refusal is only for a database that holds sealed values: a first start, and one after a
  // reset, still make their key.
  TempDir dir;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  ProgramRun run(dir.file("velmaren.db"), dir.file("master.key"));
  ASSERT_TRUE(run.schema.ok());
  EXPECT_TRUE(db::save_identity_keys(run.connection, "public", "identity secret").ok());
  EXPECT_EQ(::access(dir.file("master.key").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace velmaren::testing
