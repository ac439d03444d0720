// The upload routes on a storage folder that runs out of room: a small tmpfs mounted for the
// test. A full disk must be answered (507 IO_DISK_FULL), tell this device's pages that the
// transfer failed, keep what was held, leave no temporary or final file behind, and let the same
// transfer go on once there is room again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http_server/listener.h"
#include "http_server/upload_routes.h"
#include "support/small_tmpfs.h"
#include "support/http_server/upload_client.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::map<std::string, std::string> header_map(const HttpRequest& request) {
  return std::map<std::string, std::string>(request.headers.begin(), request.headers.end());
}

std::vector<std::string> names_ending_in(const fs::path& dir, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) names.push_back(name);
  }
  return names;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tmpfs_.mounted()) GTEST_SKIP() << tmpfs_.skip_reason();
    receiver_ = std::make_unique<ReceiverFixture>(tmpfs_.path().string());
    receiver_->set_allow_insecure(true);
  }
  void TearDown() override {
    server_.stop();
    receiver_.reset();
  }

  std::uint16_t start_server() {
    ListenerOptions options;
    options.bind_address = "127.0.0.1";
    options.port = 0;
    options.socket_timeout = std::chrono::milliseconds(8000);
    auto port = server_.start(receiver_->app(), options);
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error());
    return port.ok() ? *port : 0;
  }

  json offset(const UploadSource& source) {
    auto reply = handle_file_offset(receiver_->context(), offset_request(source));
    EXPECT_TRUE(reply.ok());
    return reply.ok() ? *reply : json();
  }

  SmallTmpfs tmpfs_{6 * kMiB};
  std::unique_ptr<ReceiverFixture> receiver_;
  PeerServer server_;
};

// 10 MiB in 2 MiB chunks into 6 MiB, posted one after another over real sockets: chunks 0 and 1
// fit, chunk 2 does not (meta.json takes the last page).
TEST_F(FullDisk, ChunkThatDoesNotFitIsAnsweredAndTheTransferResumesOnceThereIsRoom) {
  const std::uint16_t port = start_server();
  ASSERT_NE(port, 0);
  UploadSource source{fresh_transfer_id("full-chunk"), "big.bin", pattern_bytes(10 * kMiB, 3), 2 * kMiB};
  const UploadClient client(port);
  const auto post = [&](std::uint64_t index) {
    const HttpRequest request = chunk_request(source, index);
    return client.request("POST", "/api/v1/files/chunk", header_map(request), request.body);
  };

  for (std::uint64_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(post(index).status, 200);
  }
  const WireReply full = post(2);
  ASSERT_EQ(full.status, 507) << full.body;
  const json body = json::parse(full.body);
  EXPECT_EQ(body["code"], "IO_DISK_FULL");
  EXPECT_EQ(body["success"], false);
  EXPECT_NE(body["message"].get<std::string>().find("(os error 28)"), std::string::npos) << body;
  // The receiving side hears that its transfer ended: one "failed" event with the sender and the
  // transfer's name and size, after the progress of the chunks that fit.
  const auto events = receiver_->shell().events_named("transfer-progress");
  ASSERT_FALSE(events.empty());
  const json& ended = events.back().payload;
  EXPECT_EQ(ended["status"], "failed");
  EXPECT_EQ(ended["error"], "IO_DISK_FULL");
  EXPECT_EQ(ended["id"], source.transfer_id);
  EXPECT_EQ(ended["fileName"], "big.bin");
  EXPECT_EQ(ended["total"], 10 * kMiB);
  EXPECT_EQ(ended["sourceDeviceId"], ReceiverFixture::kSender);

  // The held chunks stay, the failed one left no temporary file, and the server still answers.
  const fs::path chunks = receiver_->chunks_dir(source.transfer_id);
  EXPECT_TRUE(names_ending_in(chunks, ".tmp").empty());
  EXPECT_EQ(offset(source)["receivedChunks"], json::array({0, 1}));
  const WireReply info = client.request("GET", "/api/v1/info", {}, "");
  EXPECT_EQ(info.status, 200);

  ASSERT_TRUE(tmpfs_.resize(32 * kMiB));
  // The sender goes on from what the offset route reports.
  for (const json& missing : json::array({2, 3, 4})) {
    SCOPED_TRACE(missing.dump());
    EXPECT_EQ(post(missing.get<std::uint64_t>()).status, 200);
  }
  const HttpRequest finish = finish_request(source);
  const WireReply finished = client.request("POST", "/api/v1/files/finish", header_map(finish), "");
  ASSERT_EQ(finished.status, 200) << finished.body;
  EXPECT_EQ(read_file(receiver_->sender_dir() / "big.bin"), source.content);
}

// 3 MiB in 1 MiB chunks on 4 MiB: every chunk fits, then the rest of the room is taken, so
// that the finish cannot write what it needs (the chunks are already in the file it stores).
TEST_F(FullDisk, FinishThatCannotJoinLeavesNothingUnderTheFinalNameAndSucceedsLater) {
  ASSERT_TRUE(tmpfs_.resize(4 * kMiB));
  UploadSource source{fresh_transfer_id("full-finish"), "report.pdf", pattern_bytes(3 * kMiB, 5), kMiB};
  for (std::uint64_t index = 0; index < source.chunk_count(); ++index) {
    auto reply = handle_file_chunk(receiver_->context(), chunk_request(source, index));
    ASSERT_TRUE(reply.ok());
    ASSERT_EQ(response_status(*reply), 200) << *reply;
  }
  {
    std::ofstream filler(tmpfs_.path() / "filler.bin", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  ::testing::internal::CaptureStderr();
  auto failed = handle_file_finish(receiver_->context(), finish_request(source));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed.ok()) << failed.error();
  ASSERT_EQ(response_status(*failed), 507) << *failed;
  EXPECT_EQ(response_json(*failed)["code"], "IO_DISK_FULL");
  EXPECT_NE(log.find("[pc-qelt/http] request failed: No space left on device"), std::string::npos) << log;

  EXPECT_FALSE(fs::exists(receiver_->sender_dir() / "report.pdf"));
  EXPECT_TRUE(names_ending_in(receiver_->sender_dir() / ".parts", ".merge").empty());
  EXPECT_FALSE(fs::exists(receiver_->done_file(source.transfer_id)));
  const json state = offset(source);
  EXPECT_EQ(state["completed"], false);
  EXPECT_EQ(state["receivedChunks"], json::array({0, 1, 2}));

  ASSERT_TRUE(tmpfs_.resize(8 * kMiB));
  auto finished = handle_file_finish(receiver_->context(), finish_request(source));
  ASSERT_TRUE(finished.ok());
  ASSERT_EQ(response_status(*finished), 200) << *finished;
  EXPECT_EQ(response_json(*finished)["data"]["fileName"], "report.pdf");
  EXPECT_EQ(read_file(receiver_->sender_dir() / "report.pdf"), source.content);
  EXPECT_EQ(offset(source)["completed"], true);
}

}  // namespace
}  // namespace velmaren
