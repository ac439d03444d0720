// Names longer than the file system takes: a long file name is stored under a fitted name
// rather than failing the finish after the whole file has arrived, and a long transfer id gets
// state file names that fit and stay the same across a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "http_server/transfer_storage.h"
#include "http_server/upload_routes.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;
namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

void post_chunks(ReceiverFixture& receiver, const UploadSource& source, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t index = from; index < to; ++index) {
    SCOPED_TRACE(index);
    auto reply = handle_file_chunk(receiver.context(), chunk_request(source, index));
    ASSERT_TRUE(reply.ok()) << reply.error();
    ASSERT_EQ(response_status(*reply), 200) << *reply;
  }
}

// Every name under the folder fits the file system.
void expect_names_fit(const fs::path& dir) {
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ignored)) {
    EXPECT_LE(entry.path().filename().string().size(), 255u) << entry.path();
  }
}

TEST(LongNames, LongFileNamesAndIdsAreStoredWithTheirExtension) {
  const std::string cjk = "\xE6\x8A\xA5\xE5\x91\x8A";  // 报告
  struct Case {
    const char* note;
    std::string file_name;
    std::string transfer_id;
    std::string extension;
  } cases[] = {
      {"300-byte Latin name", repeat("e", 296) + ".txt", fresh_transfer_id("latin"), ".txt"},
      {"4096-byte name", repeat("n", 4092) + ".bin", fresh_transfer_id("huge"), ".bin"},
      {"100 CJK characters", repeat(cjk, 50) + ".pdf", fresh_transfer_id("cjk"), ".pdf"},
      {"300-byte transfer id", "short.txt", fresh_transfer_id(repeat("i", 300)), ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ReceiverFixture receiver;
    const UploadSource source{c.transfer_id, c.file_name, pattern_bytes(10, 11), 4};
    post_chunks(receiver, source, 0, source.chunk_count());
    auto finished = handle_file_finish(receiver.context(), finish_request(source));
    ASSERT_TRUE(finished.ok()) << finished.error();
    ASSERT_EQ(response_status(*finished), 200) << *finished;

    const std::string stored = response_json(*finished)["data"]["fileName"].get<std::string>();
    EXPECT_LE(stored.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(stored));
    EXPECT_TRUE(stored.ends_with(c.extension)) << stored;
    EXPECT_EQ(read_file(receiver.sender_dir() / stored), source.content);
    expect_names_fit(receiver.sender_dir());

    // The done record and the completed event name the file as it is stored.
    const auto paths = transfer_state_paths(receiver.sender_dir(), c.transfer_id);
    const json record = json::parse(read_file(paths.done_file));
    EXPECT_EQ(record["fileName"], stored);
    EXPECT_EQ(record["filePath"], (receiver.sender_dir() / stored).string());
    const auto events = receiver.shell().events_named("transfer-progress");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["status"], "completed");
    EXPECT_EQ(events.back().payload["fileName"], stored);
  }
}

// The chunk folder of a long id must be found again by a restarted program, and ids that fit
// keep the names earlier versions wrote.
TEST(LongNames, LongTransferIdResumesAcrossARestart) {
  ReceiverFixture receiver;
  const std::string id = fresh_transfer_id(repeat("r", 300));
  const UploadSource source{id, "resume.bin", pattern_bytes(10, 12), 4};
  post_chunks(receiver, source, 0, 2);

  receiver.reopen();
  auto offset = handle_file_offset(receiver.context(), offset_request(source));
  ASSERT_TRUE(offset.ok()) << offset.error();
  EXPECT_EQ((*offset)["receivedChunks"], json::array({0, 1}));
  EXPECT_EQ((*offset)["offset"], 8);

  post_chunks(receiver, source, 2, 3);
  auto finished = handle_file_finish(receiver.context(), finish_request(source));
  ASSERT_TRUE(finished.ok()) << finished.error();
  ASSERT_EQ(response_status(*finished), 200) << *finished;
  EXPECT_EQ(read_file(receiver.sender_dir() / "resume.bin"), source.content);
  expect_names_fit(receiver.sender_dir());

  receiver.reopen();
  offset = handle_file_offset(receiver.context(), offset_request(source));
  ASSERT_TRUE(offset.ok());
  EXPECT_EQ((*offset)["completed"], true);

  // Names: the same id, the same state name; a fitting id keeps its plain name.
  EXPECT_EQ(transfer_state_name(id, 255), transfer_state_name(id, 255));
  EXPECT_NE(transfer_state_name(id, 255), transfer_state_name(id + "x", 255));
  EXPECT_TRUE(transfer_state_name(id, 255).starts_with("t-" + repeat("r", 62)));
  EXPECT_EQ(transfer_state_name("transfer-1700000000000-42", 255), "transfer-1700000000000-42");
  EXPECT_EQ(transfer_state_paths(receiver.sender_dir(), "plain-id").chunks_dir,
            receiver.sender_dir() / ".parts" / "plain-id.chunks");
}

}  // namespace
}  // namespace velmaren
