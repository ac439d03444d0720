/*
 * Tests the single-instance handshake over a Unix-domain socket. The first claimant binds and
 * listens in a folder. A later claimant connects, sends its launch (arguments and working folder)
 * as an encoded message, and reports ForwardedLaunch. The tests also check that a socket file left
 * by a dead process is replaced. A runtime folder open to other users is passed over for a private
 * one. Launch messages that are malformed or longer than kMaxLaunchMessage are refused.
 */
#include "desktop/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::TempDir;

// Reads one launch message from the listener, as the running program does.
std::string read_one_launch(int listener) {
  // SOCK_CLOEXEC keeps the connection from being inherited by child processes.
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(connection, 0);
  EXPECT_TRUE(peer_is_same_user(connection));
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(connection);
  return bytes;
}

TEST(SingleInstance, FirstListensSecondHandsOverItsLaunch) {
  TempDir folder;
  auto first = claim_single_instance(folder.path().string(), {{"velmaren"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<ListeningInstance>(*first));
  const auto& listening = std::get<ListeningInstance>(*first);

  struct stat info {};
  ASSERT_EQ(::stat(listening.socket_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Mode 0700 on the socket file leaves every other user without write access, which a connect
  // needs.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "only our user may connect";

  // Quotes inside an argument and a trailing option check that the encoding gives the arguments
  // back unchanged.
  const LaunchMessage second_launch{{"/usr/bin/velmaren", "rel \"quoted\".txt", "--minimized"}, "/home/u/docs"};
  // Starts as an error so a claim that never ran cannot pass.
  Result<InstanceClaim> second = Err("not run");
  // The second claim runs on its own thread while this thread accepts, so the two ends of the
  // handshake can proceed together.
  std::thread launcher([&] { second = claim_single_instance(folder.path().string(), second_launch); });
  const std::string bytes = read_one_launch(listening.listener.get());
  launcher.join();

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(std::holds_alternative<ForwardedLaunch>(*second));
  auto decoded = decode_launch_message(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->args, second_launch.args);
  EXPECT_EQ(decoded->cwd, second_launch.cwd);
}

TEST(SingleInstance, StaleSocketOfADeadProgramIsReplaced) {
  TempDir folder;
  const std::string path = folder.file("instance.sock");
  {
    // A program that died leaves its bound socket file behind.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Binding creates the socket file; closing without unlinking leaves it in place with nobody
    // listening, as a crashed program would.
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
  }
  // The claim must get past the leftover file and end up listening rather than forwarding.
  auto claim = claim_single_instance(folder.path().string(), {{"velmaren"}, "/"});
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(std::holds_alternative<ListeningInstance>(*claim));
}

TEST(SingleInstance, FolderOpenToOthersIsNotUsed) {
  TempDir runtime;
  // Creates the bundle's folder inside the runtime folder with mode 0755, readable by others;
  // chmod repeats the mode in case the umask narrowed it.
  const std::string open_folder = runtime.file(VELMAREN_BUNDLE_ID);
  ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open_folder.c_str(), 0755), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto chosen = single_instance_folder();
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_NE(*chosen, open_folder);
  struct stat info {};
  // lstat checks the chosen path itself rather than a link target: it must be 0700 and owned by
  // this user.
  ASSERT_EQ(::lstat(chosen->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());

  // After narrowing the same folder to 0700 it becomes acceptable and is chosen.
  ASSERT_EQ(::chmod(open_folder.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(*single_instance_folder(), open_folder) << "a private folder of ours is used";
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(LaunchMessage, MalformedOrOversizedIsRefused) {
  // The refused cases are empty input, an array, args not an array, a non-string argument, no cwd,
  // a non-string cwd and broken JSON.
  const char* cases[] = {"", "[]", "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[1],\"cwd\":\"/\"}",
                         "{\"args\":[]}", "{\"args\":[],\"cwd\":7}", "{not json"};
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(decode_launch_message(bytes).ok());
  }
  // One byte over the limit is refused even though the content is only spaces.
  EXPECT_FALSE(decode_launch_message(std::string(kMaxLaunchMessage + 1, ' ')).ok());
}

}  // namespace
}  // namespace velmaren
