// The receiver's process killed at each step of a finish: a new process over the same folders
// must always end with the exact file under its name, once, whatever the sender does next
// (ask what is held, post what is missing, finish again).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "http_server/upload_routes.h"
#include "state/transfer_tables.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct KillPoint {
  const char* note;
  FinishStep step;
};

class FinishKill : public ::testing::TestWithParam<KillPoint> {
 protected:
  void post(const UploadSource& source, const std::vector<std::uint64_t>& indices) {
    for (const std::uint64_t index : indices) {
      auto reply = handle_file_chunk(receiver_.context(), chunk_request(source, index));
      ASSERT_TRUE(reply.ok()) << reply.error();
      ASSERT_EQ(response_status(*reply), 200) << *reply;
    }
  }

  // The finish in a child process that kills itself on reaching `step`.
  void finish_killed_at(const UploadSource& source, FinishStep step) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      receiver_.state().transfers.finish_probe = [step](FinishStep reached) {
        if (reached == step) ::kill(::getpid(), SIGKILL);
      };
      (void)handle_file_finish(receiver_.context(), finish_request(source));
      ::_exit(0);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the finish ended before its step";
  }

  ReceiverFixture receiver_;
};

TEST_P(FinishKill, ANewProcessEndsWithTheExactFileOnce) {
  UploadSource source{fresh_transfer_id("killed-finish"), "movie.mkv", pattern_bytes(3 * kMiB + 123, 21), kMiB};
  std::vector<std::uint64_t> all;
  for (std::uint64_t i = 0; i < source.chunk_count(); ++i) all.push_back(i);
  post(source, all);
  finish_killed_at(source, GetParam().step);

  // The program starts again; the sender resumes as it always does.
  receiver_.reopen();
  auto held = handle_file_offset(receiver_.context(), offset_request(source));
  ASSERT_TRUE(held.ok()) << held.error();
  if ((*held)["completed"] != true) {
    std::vector<std::uint64_t> missing;
    const auto received = (*held)["receivedChunks"].get<std::vector<std::uint64_t>>();
    for (const std::uint64_t i : all) {
      if (std::find(received.begin(), received.end(), i) == received.end()) missing.push_back(i);
    }
    post(source, missing);
    auto finished = handle_file_finish(receiver_.context(), finish_request(source));
    ASSERT_TRUE(finished.ok()) << finished.error();
    ASSERT_EQ(response_status(*finished), 200) << *finished;
    EXPECT_EQ(response_json(*finished)["data"]["fileName"], "movie.mkv");
  }
  EXPECT_EQ(read_file(receiver_.sender_dir() / "movie.mkv"), source.content);
  EXPECT_FALSE(fs::exists(receiver_.sender_dir() / "movie (1).mkv"));
  held = handle_file_offset(receiver_.context(), offset_request(source));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)["completed"], true);
  // A finish repeated after all that answers from the record, with the same name.
  auto again = handle_file_finish(receiver_.context(), finish_request(source));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(response_json(*again)["data"]["fileName"], "movie.mkv");
}

INSTANTIATE_TEST_SUITE_P(Steps, FinishKill,
                         ::testing::Values(KillPoint{"checking", FinishStep::kChecking},
                                           KillPoint{"flushing", FinishStep::kFlushing},
                                           KillPoint{"naming", FinishStep::kNaming},
                                           KillPoint{"named", FinishStep::kNamed},
                                           KillPoint{"recorded", FinishStep::kRecorded}),
                         [](const ::testing::TestParamInfo<KillPoint>& point) { return std::string(point.param.note); });

}  // namespace
}  // namespace velmaren
