/*
 * Tests the upload receiver's finish, cancel and offset handlers by calling them directly with
 * built HttpRequest values against a ReceiverFixture. Each test runs twice, with storage on disk
 * and with storage in tmpfs under /dev/shm. Chunks are first posted through handle_file_chunk.
 * Finish then joins them in the sender's folder, checks the whole-file digest, writes a done
 * record and emits transfer-progress events. Offset reports what is already held so that a sender
 * can resume, and cancel marks an id in the shared transfer table so that later chunks and
 * finishes answer 410. Transfer ids come from fresh_transfer_id so that cases do not collide.
 */
#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <fstream>
#include <functional>
#include <thread>

#include "state/f2f_grants.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "http_server/upload_routes.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;

// On a disk and in memory (tmpfs), where the join works differently.
class FinishRoute : public ::testing::TestWithParam<const char*> {
 protected:
  // An empty base leaves the fixture's default location; "memory" puts storage on /dev/shm.
  static std::string storage_base(std::string_view kind) { return kind == "memory" ? "/dev/shm" : ""; }
  void SetUp() override {
    struct statfs info {};
    // The memory run is skipped unless statfs on /dev/shm succeeds and reports tmpfs's filesystem
    // type, so a plain directory there is not taken for memory.
    if (std::string_view(GetParam()) == "memory" && (::statfs("/dev/shm", &info) != 0 || info.f_type != 0x01021994)) {
      GTEST_SKIP() << "no tmpfs at /dev/shm";
    }
  }

  // With no indices, every chunk is posted in order; otherwise only the listed ones, in the given
  // order. Each must be accepted with 200.
  void post_chunks(const UploadSource& source, std::vector<std::uint64_t> indices = {}) {
    if (indices.empty()) {
      for (std::uint64_t i = 0; i < source.chunk_count(); ++i) indices.push_back(i);
    }
    for (const std::uint64_t i : indices) {
      // ok() means the request was handled; the HTTP status inside the response is checked
      // separately.
      auto response = handle_file_chunk(receiver.context(), chunk_request(source, i));
      ASSERT_TRUE(response.ok()) << response.error();
      ASSERT_EQ(response_status(*response), 200) << *response;
    }
  }
  Result<std::string> finish(const HttpRequest& request) { return handle_file_finish(receiver.context(), request); }
  // Sends a cancel by query, from the given remote address, since the handler decides by the
  // asker's address.
  Result<std::string> cancel(const std::string& transfer_id, const std::string& from) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/api/v1/files/cancel";
    request.query = {{"transferId", transfer_id}};
    request.remote_ip = from;
    return handle_file_cancel(receiver.context(), request);
  }
  UploadSource source(const std::string& tag, std::string name = "report.pdf") {
    // Ten bytes in chunks of four make three chunks of 4, 4 and 2 bytes; the offset replies below
    // show chunkCount 3.
    return UploadSource{fresh_transfer_id(tag), std::move(name), "0123456789", 4};
  }

  // Built from the test parameter, so each instance gets storage of its own kind.
  ReceiverFixture receiver{storage_base(GetParam())};
};

TEST_P(FinishRoute, StoresTheFileAndRecordsIt) {
  // A name with a space and a plus sign is stored as given, not URL-decoded.
  const UploadSource upload = source("store", "a b+c.txt");
  post_chunks(upload);
  // Events from posting the chunks are cleared, so only the events of the finish are counted.
  receiver.shell().clear();
  auto response = finish(finish_request(upload));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response_status(*response), 200);
  EXPECT_EQ(response_body(*response),
            R"({"data":{"fileName":"a b+c.txt","size":10,"transferId":")" + upload.transfer_id + R"("},"success":true})");
  const auto stored = receiver.sender_dir() / "a b+c.txt";
  EXPECT_EQ(read_file(stored), upload.content);
  // After success, both the chunk folder and the .merge file under .parts are gone.
  EXPECT_FALSE(std::filesystem::exists(receiver.chunks_dir(upload.transfer_id)));
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / ".parts" / (upload.transfer_id + ".merge")));

  // The done record stores the final path, size, digest and a numeric completion time.
  const json record = json::parse(read_file(receiver.done_file(upload.transfer_id)));
  EXPECT_EQ(record["fileName"], "a b+c.txt");
  EXPECT_EQ(record["filePath"], stored.string());
  EXPECT_EQ(record["size"], 10);
  EXPECT_EQ(record["sha256"], sha256_hex(upload.content));
  EXPECT_EQ(record["transferId"], upload.transfer_id);
  EXPECT_TRUE(record["completedAt"].is_number_unsigned());

  const auto events = receiver.shell().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "transfer-progress");
  EXPECT_EQ(events[0].payload["status"], "completed");
  EXPECT_EQ(events[0].payload["progress"], 100);
  EXPECT_EQ(events[0].payload["filePath"], stored.string());
  EXPECT_EQ(events[0].payload["sourceDeviceId"], ReceiverFixture::kSender);

  // The resume query now sees a completed transfer.
  auto offset = handle_file_offset(receiver.context(), offset_request(upload));
  ASSERT_TRUE(offset.ok());
  // A completed transfer reports its full size as the offset and lists no chunks.
  EXPECT_EQ(dump_json(*offset), R"({"chunkCount":3,"chunkSize":4,"completed":true,"offset":10,"receivedChunks":[]})");
}

// Each case changes one header of an otherwise good finish. A chunk size of 0, a chunk count of 2
// where 10 bytes at 4 per chunk need 3, and a zero-byte file that claims one chunk are all refused
// as bad headers.
TEST_P(FinishRoute, RefusalTable) {
  struct Case {
    const char* note;
    std::function<void(HttpRequest&)> change;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"unbound sender", [](HttpRequest& r) { r.headers["x-source-device-id"] = "device-stranger"; }, 403,
       "AUTH_NOT_BOUND", "Device is not bound"},
      {"digest missing", [](HttpRequest& r) { r.headers.erase("x-file-sha256"); }, 400, "PROTO_BAD_REQUEST",
       "invalid finish headers"},
      {"chunk size 0", [](HttpRequest& r) { r.headers["x-chunk-size"] = "0"; }, 400, "PROTO_BAD_REQUEST",
       "invalid finish headers"},
      {"count wrong", [](HttpRequest& r) { r.headers["x-chunk-count"] = "2"; }, 400, "PROTO_BAD_REQUEST",
       "invalid finish headers"},
      {"empty file with one chunk",
       [](HttpRequest& r) {
         r.headers["x-file-size"] = "0";
         r.headers["x-chunk-count"] = "1";
       },
       400, "PROTO_BAD_REQUEST", "invalid finish headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const UploadSource upload = source("refusal");
    HttpRequest request = finish_request(upload);
    c.change(request);
    auto response = finish(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response_status(*response), c.status);
    const json body = response_json(*response);
    EXPECT_EQ(body["code"], c.code);
    EXPECT_EQ(body["message"], c.message);
  }
  // An unbound sender leaves no folder behind.
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir("device-stranger")));

  const UploadSource cancelled = source("cancelled");
  // Once cancelled, a transfer answers 410 TRANSFER_CANCELLED even to a finish with good headers.
  cancel_transfer(receiver.state().transfers, cancelled.transfer_id);
  auto response = finish(finish_request(cancelled));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 410);
  EXPECT_EQ(response_json(*response)["code"], "TRANSFER_CANCELLED");
}

// Judged by the indices, not their number: a stray chunk file never hides a missing one.
TEST_P(FinishRoute, MissingChunksAreListed) {
  const UploadSource upload = source("missing");
  post_chunks(upload, {0, 2});
  // Chunks 0 and 2 plus a stray 7.chunk make three files, the expected count, yet chunk 1 is still
  // reported as missing.
  std::ofstream(receiver.chunks_dir(upload.transfer_id) / "7.chunk") << "x";
  auto response = finish(finish_request(upload));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 416);
  EXPECT_EQ(response_body(*response), R"({"code":"TRANSFER_RANGE_INVALID","details":{"missingChunks":[1]},"success":false})");
  // 81 is the byte length of the JSON body above.
  EXPECT_NE(response->find("Content-Length: 81\r\n"), std::string::npos);

  // Posting only the missing chunk completes the transfer, since the refusal kept the others.
  post_chunks(upload, {1});
  response = finish(finish_request(upload));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 200);
  EXPECT_EQ(read_file(receiver.sender_dir() / "report.pdf"), upload.content);
}

TEST_P(FinishRoute, CollidingNamesAreNumbered) {
  std::filesystem::create_directories(receiver.sender_dir());
  // Existing files force numbering. The counter goes before the last dot only, so "archive.tar.gz"
  // becomes "archive.tar (1).gz". A name starting with a dot has no extension, so ".env" becomes
  // ".env (1)". A second "report.pdf" moves on to (2).
  for (const char* existing : {"report.pdf", "archive.tar.gz", ".env"}) {
    std::ofstream(receiver.sender_dir() / existing) << "old";
  }
  struct Case {
    const char* name;
    const char* stored;
  } cases[] = {{"report.pdf", "report (1).pdf"},
               {"report.pdf", "report (2).pdf"},
               {"archive.tar.gz", "archive.tar (1).gz"},
               {".env", ".env (1)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const UploadSource upload = source("names", c.name);
    post_chunks(upload);
    auto response = finish(finish_request(upload));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response_json(*response)["data"]["fileName"], c.stored);
    EXPECT_EQ(read_file(receiver.sender_dir() / c.stored), upload.content);
  }
  // The file that was there first is never overwritten.
  EXPECT_EQ(read_file(receiver.sender_dir() / "report.pdf"), "old");
}

// A repeated finish is answered from the done record: the same reply, a second "completed"
// event, and nothing merged or written again.
TEST_P(FinishRoute, RepeatedFinishAnswersFromTheRecord) {
  const UploadSource upload = source("repeat");
  post_chunks(upload);
  auto first = finish(finish_request(upload));
  ASSERT_TRUE(first.ok());
  const std::string record = read_file(receiver.done_file(upload.transfer_id));
  receiver.shell().clear();
  auto second = finish(finish_request(upload));
  ASSERT_TRUE(second.ok()) << second.error();
  // The second reply is byte for byte the first, and the done record is unchanged.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(receiver.done_file(upload.transfer_id)), record);
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / "report (1).pdf"));
  const auto events = receiver.shell().events_named("transfer-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["status"], "completed");
  EXPECT_EQ(events[0].payload["filePath"], (receiver.sender_dir() / "report.pdf").string());

  // A record of another digest is no answer: the finish goes on (and here finds no chunks).
  UploadSource changed = upload;
  changed.content = "abcdefghij";
  auto other = finish(finish_request(changed));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(response_status(*other), 416);
}

TEST_P(FinishRoute, ConcurrentFinishesMakeOneFile) {
  // 3 MiB plus 11 bytes in 1 MiB chunks makes four chunks, the last one 11 bytes long.
  UploadSource upload{fresh_transfer_id("twice"), "big.bin", pattern_bytes(3 * 1024 * 1024 + 11, 9), 1024 * 1024};
  post_chunks(upload);
  std::vector<std::string> replies(4);
  std::vector<std::thread> threads;
  for (auto& reply : replies) {
    // Four threads finish the same transfer at once. Each writes only its own slot in replies, and
    // all must get the same reply with exactly one stored file.
    threads.emplace_back([&] {
      auto response = finish(finish_request(upload));
      reply = response ? *response : "failed: " + response.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& reply : replies) EXPECT_EQ(reply, replies[0]);
  EXPECT_EQ(response_status(replies[0]), 200);
  EXPECT_EQ(read_file(receiver.sender_dir() / "big.bin"), upload.content);
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / "big (1).bin"));
}

// A file that does not match the whole-file digest is refused and its chunks stay: a finish
// with the right digest then stores it without a chunk posted again. A chunk whose bytes no
// longer match its own digest (a disk that lost them) is dropped, and only it is posted again.
TEST_P(FinishRoute, DigestMismatchKeepsTheChunks) {
  const UploadSource upload = source("mismatch");
  post_chunks(upload);
  HttpRequest request = finish_request(upload);
  // A wrong whole-file digest answers 422. The merge file is removed and nothing is stored, but
  // offset still lists all three chunks.
  request.headers["x-file-sha256"] = sha256_hex("something else");
  auto response = finish(request);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 422);
  EXPECT_EQ(response_body(*response), R"({"code":"TRANSFER_CHECKSUM_MISMATCH","service":"velmaren","success":false})");
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / ".parts" / (upload.transfer_id + ".merge")));
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / "report.pdf"));
  auto held = handle_file_offset(receiver.context(), offset_request(upload));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)["receivedChunks"], json::array({0, 1, 2}));

  // The right digest now succeeds without any chunk being posted again.
  response = finish(finish_request(upload));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 200) << *response;
  EXPECT_EQ(read_file(receiver.sender_dir() / "report.pdf"), upload.content);

  const UploadSource damaged = source("damaged", "damaged.bin");
  post_chunks(damaged);
  {
    // Overwriting byte 5 of file.part damages the second chunk, which covers bytes 4 to 7 at chunk
    // size 4. The whole-file check fails and only that chunk is dropped.
    std::fstream file(receiver.chunks_dir(damaged.transfer_id) / "file.part", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(5);
    file.put('X');
  }
  response = finish(finish_request(damaged));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 422);
  held = handle_file_offset(receiver.context(), offset_request(damaged));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)["receivedChunks"], json::array({0, 2}));
  post_chunks(damaged, {1});
  response = finish(finish_request(damaged));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 200) << *response;
  EXPECT_EQ(read_file(receiver.sender_dir() / "damaged.bin"), damaged.content);
}

TEST_P(FinishRoute, EmptyFile) {
  // No chunk is posted at all: a zero-byte upload finishes straight away as an empty file.
  UploadSource upload{fresh_transfer_id("empty"), "empty.txt", "", 4};
  auto response = finish(finish_request(upload));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response_status(*response), 200);
  EXPECT_TRUE(std::filesystem::is_regular_file(receiver.sender_dir() / "empty.txt"));
  EXPECT_EQ(std::filesystem::file_size(receiver.sender_dir() / "empty.txt"), 0u);
}

// A face-to-face sender's finish tells the pages "f2f-file-received" before "completed".
TEST_P(FinishRoute, FaceToFaceFinish) {
  UploadSource upload = source("f2f", "photo.jpg");
  upload.sender = "device-nearby";
  // Face-to-face mode is on, and a grant ties the token to this sender and this address for ten
  // minutes (600 000 ms).
  receiver.state().f2f_active = true;
  const std::string token = make_f2f_token(now_millis());
  register_f2f_grant(receiver.state(), token, upload.sender, "127.0.0.1",
                     static_cast<std::int64_t>(now_millis()) + 600'000);
  receiver.set_allow_insecure(false);  // the plaintext rule does not apply under a grant
  for (std::uint64_t i = 0; i < upload.chunk_count(); ++i) {
    HttpRequest request = chunk_request(upload, i);
    // Each chunk, like the finish, carries the grant's token in its header.
    request.headers["x-f2f-token"] = token;
    auto response = handle_file_chunk(receiver.context(), request);
    ASSERT_TRUE(response.ok());
    ASSERT_EQ(response_status(*response), 200) << *response;
  }
  receiver.shell().clear();
  HttpRequest request = finish_request(upload);
  request.headers["x-f2f-token"] = token;
  auto response = finish(request);
  ASSERT_TRUE(response.ok());
  ASSERT_EQ(response_status(*response), 200) << *response;
  const auto events = receiver.shell().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "f2f-file-received");
  const std::string path = (receiver.sender_dir("device-nearby") / "photo.jpg").string();
  // The expected payload without its timestamp, which is checked only for type and then removed
  // because its value varies.
  json expected{{"id", upload.transfer_id}, {"transferId", upload.transfer_id}, {"fileName", "photo.jpg"},
                {"filePath", path},         {"fileSize", 10},                  {"size", 10},
                {"sourceDeviceId", "device-nearby"}, {"isF2f", true}};
  json got = events[0].payload;
  EXPECT_TRUE(got["timestamp"].is_number_unsigned());
  got.erase("timestamp");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(events[1].payload["status"], "completed");

  // The same token from another address authorises nothing.
  request.remote_ip = "127.0.0.2";
  response = finish(request);
  ASSERT_TRUE(response.ok());
  // The finish from the other address is refused with 403.
  EXPECT_EQ(response_status(*response), 403);
}

// Only the transfer's own peer may cancel it; everyone hears {"success":true}.
TEST_P(FinishRoute, CancelRuleByAddress) {
  const UploadSource upload = source("cancel");
  post_chunks(upload, {0});

  // A cancel from another address still answers success but changes nothing: the chunk stays and
  // more chunks are accepted.
  auto response = cancel(upload.transfer_id, "127.0.0.2");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 200);
  EXPECT_EQ(response_body(*response), R"({"success":true})");
  EXPECT_FALSE(is_transfer_cancelled(receiver.state().transfers, upload.transfer_id));
  EXPECT_TRUE(std::filesystem::exists(receiver.chunks_dir(upload.transfer_id) / "0.chunk"));
  post_chunks(upload, {1, 2});

  receiver.shell().clear();
  response = cancel(upload.transfer_id, "::ffff:127.0.0.1");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_body(*response), R"({"success":true})");
  EXPECT_TRUE(is_transfer_cancelled(receiver.state().transfers, upload.transfer_id));
  const auto events = receiver.shell().events_named("transfer-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["status"], "cancelled");
  EXPECT_EQ(events[0].payload["cancelledByPeer"], true);

  // After the cancel, both a chunk and a finish answer 410.
  auto later = handle_file_chunk(receiver.context(), chunk_request(upload, 1));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(response_status(*later), 410);
  auto finished = finish(finish_request(upload));
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(response_status(*finished), 410);
}

TEST_P(FinishRoute, CancelOfUnknownIdsAndOddBodies) {
  // An id that neither direction knows is cancelled, whoever asks (a cancel may come first).
  const std::string unknown = fresh_transfer_id("unknown");
  // An id that neither direction knows is cancelled, whoever asks for it.
  auto response = cancel(unknown, "127.0.0.9");
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_body(*response), R"({"success":true})");
  EXPECT_TRUE(is_transfer_cancelled(receiver.state().transfers, unknown));

  struct Case {
    const char* body;
  } cases[] = {{R"({"transferId":5})"}, {"not json"}, {""}, {R"({"transferId":""})"}, {"[1]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpRequest request;
    request.method = "POST";
    request.path = "/api/v1/files/cancel";
    request.body = c.body;
    auto reply = handle_file_cancel(receiver.context(), request);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(response_body(*reply), R"({"success":true})");
  }
  EXPECT_FALSE(is_transfer_cancelled(receiver.state().transfers, "5"));

  // The body form, when the query has no id.
  const std::string by_body = fresh_transfer_id("body");
  // This request has neither a path nor a query, so the id comes only from the JSON body.
  HttpRequest request;
  request.method = "POST";
  request.body = R"({"transferId":")" + by_body + R"("})";
  ASSERT_TRUE(handle_file_cancel(receiver.context(), request).ok());
  EXPECT_TRUE(is_transfer_cancelled(receiver.state().transfers, by_body));
}

TEST_P(FinishRoute, OffsetQueries) {
  const UploadSource upload = source("offset");
  // An offset query for an unknown transfer reports nothing held, and it creates the sender's
  // folder.
  auto reply = handle_file_offset(receiver.context(), offset_request(upload));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(dump_json(*reply), R"({"chunkCount":3,"chunkSize":4,"completed":false,"offset":0,"receivedChunks":[]})");
  EXPECT_TRUE(std::filesystem::is_directory(receiver.sender_dir()));

  post_chunks(upload, {0, 2});
  // The stored geometry wins over the query's.
  HttpRequest query = offset_request(upload);
  query.query["chunkSize"] = "8";
  query.query["chunkCount"] = "2";
  reply = handle_file_offset(receiver.context(), query);
  ASSERT_TRUE(reply.ok());
  // offset 6 is chunk 0 (4 bytes) plus chunk 2 (2 bytes): the held bytes are summed, not counted
  // as an unbroken prefix.
  EXPECT_EQ(dump_json(*reply), R"({"chunkCount":3,"chunkSize":4,"completed":false,"offset":6,"receivedChunks":[0,2]})");

  // Defaults, and a chunk size of 0 that must not divide.
  HttpRequest bare;
  // Without chunkSize the default of 4194304 applies, and 10 000 000 bytes need three such chunks.
  bare.query = {{"transferId", fresh_transfer_id("bare")}, {"deviceId", ReceiverFixture::kSender}, {"fileSize", "10000000"}};
  reply = handle_file_offset(receiver.context(), bare);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["chunkSize"], 4194304);
  EXPECT_EQ((*reply)["chunkCount"], 3);
  // A chunk size of 0 is reported back with a chunk count of 0.
  bare.query["chunkSize"] = "0";
  reply = handle_file_offset(receiver.context(), bare);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["chunkSize"], 0);
  EXPECT_EQ((*reply)["chunkCount"], 0);

  // An unbound device gets AUTH_NOT_BOUND, and no folder is made for it.
  HttpRequest stranger = offset_request(upload);
  stranger.query["deviceId"] = "device-stranger";
  reply = handle_file_offset(receiver.context(), stranger);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(dump_json(*reply), R"({"code":"AUTH_NOT_BOUND","message":"Device is not bound","service":"velmaren","success":false})");
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir("device-stranger")));
}

// Each test name ends in its storage kind, as in Storage/FinishRoute.EmptyFile/disk.
INSTANTIATE_TEST_SUITE_P(Storage, FinishRoute, ::testing::Values("disk", "memory"),
                         [](const auto& storage) { return std::string(storage.param); });

}  // namespace
}  // namespace velmaren
