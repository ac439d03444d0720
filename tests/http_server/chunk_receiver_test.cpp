/*
 * Drives handle_file_chunk through a ReceiverFixture, building each request with chunk_request
 * from an UploadSource and reading replies back through response_status and response_json.
 * ChunkRoute covers plain chunks: which refusal wins and in what order, the folder layout a stored
 * chunk leaves (meta.json, a per-index .chunk record holding the hex digest, bytes read back by
 * stored_chunk), reposts, geometry restarts, a moved storage folder, progress events, generated
 * ids and concurrent posts. SealedChunkRoute saves a random session for the sender in the
 * database, turns plain data off, and seals chunks with keys derived from that session and a
 * personal key. It checks which failure yields which code, and that database changes to the key
 * reach the very next chunk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"
#include "crypto/protocol_constants.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/settings.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "http_server/upload_routes.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;

// Every test gets a fresh ReceiverFixture; post only forwards a request to the route with that
// fixture's context.
class ChunkRoute : public ::testing::Test {
 protected:
  Result<std::string> post(const HttpRequest& request) { return handle_file_chunk(receiver.context(), request); }

  // Ten bytes in chunks of 4 give a count of 3: chunks 0 and 1 hold four bytes each, chunk 2 holds
  // "89" at offset 8. The fresh id keeps each caller's folder apart.
  UploadSource ten_bytes(const std::string& tag) { return UploadSource{fresh_transfer_id(tag), "a b+c.txt", "0123456789", 4}; }

  ReceiverFixture receiver;
};

// Each refusal must keep its code, status and message, and the checks their order: an unbound
// sender with bad headers hears "not bound", a cancelled transfer hears "cancelled" first.
TEST_F(ChunkRoute, RefusalTable) {
  // Each case mutates an otherwise valid request for chunk 2 and names the reply it must get; only
  // the plaintext case sets insecure_allowed to false.
  struct Case {
    const char* note;
    std::function<void(HttpRequest&)> change;
    int status;
    const char* code;
    const char* message;  // null: no "message" member
    bool insecure_allowed = true;
  } cases[] = {
      {"unbound sender", [](HttpRequest& r) { r.headers["x-source-device-id"] = "device-stranger"; }, 403,
       "AUTH_NOT_BOUND", "Device is not bound"},
      {"unbound sender with bad headers",
       [](HttpRequest& r) {
         r.headers["x-source-device-id"] = "device-stranger";
         // A bad digest from a stranger still hears "not bound", so the binding check runs before
         // the header checks.
         r.headers["x-chunk-sha256"] = "zz";
       },
       403, "AUTH_NOT_BOUND", "Device is not bound"},
      {"missing sender", [](HttpRequest& r) { r.headers.erase("x-source-device-id"); }, 403, "AUTH_NOT_BOUND",
       "Device is not bound"},
      {"plain chunk while insecure data is off", [](HttpRequest&) {}, 403, "E2E_PLAINTEXT_REJECTED",
       "对方仅接收加密数据，请开启端对端加密后重试", false},
      {"digest not hex", [](HttpRequest& r) { r.headers["x-chunk-sha256"] = std::string(64, 'g'); }, 400,
       "PROTO_BAD_REQUEST", "invalid chunk headers"},
      {"digest too short", [](HttpRequest& r) { r.headers["x-chunk-sha256"].pop_back(); }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"file size missing", [](HttpRequest& r) { r.headers.erase("x-file-size"); }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"file size malformed", [](HttpRequest& r) { r.headers["x-file-size"] = "10b"; }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"chunk size 0", [](HttpRequest& r) { r.headers["x-chunk-size"] = "0"; }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"chunk count 0", [](HttpRequest& r) { r.headers["x-chunk-count"] = "0"; }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"index missing", [](HttpRequest& r) { r.headers.erase("x-chunk-index"); }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"index at the count", [](HttpRequest& r) { r.headers["x-chunk-index"] = "3"; }, 400, "PROTO_BAD_REQUEST",
       "invalid chunk headers"},
      {"count not ceil(size/chunk)", [](HttpRequest& r) { r.headers["x-chunk-count"] = "4"; }, 400,
       "PROTO_BAD_REQUEST", "invalid chunk headers"},
      {"chunk size is the short chunk's own", [](HttpRequest& r) { r.headers["x-chunk-size"] = "2"; }, 400,
       "PROTO_BAD_REQUEST", "invalid chunk headers"},
      {"offset missing", [](HttpRequest& r) { r.headers.erase("x-chunk-offset"); }, 416, "TRANSFER_RANGE_INVALID",
       "invalid chunk range"},
      {"offset wrong", [](HttpRequest& r) { r.headers["x-chunk-offset"] = "9"; }, 416, "TRANSFER_RANGE_INVALID",
       "invalid chunk range"},
      {"last chunk claims a full length",
       [](HttpRequest& r) {
         // Index 2 at offset 8 may hold only 2 of the 10 bytes; claiming 4 with a matching digest
         // would reach byte 12, so the range check refuses it before any digest check.
         r.headers["x-chunk-plain-size"] = "4";
         r.body = "89ab";
         r.headers["x-chunk-sha256"] = sha256_hex("89ab");
       },
       416, "TRANSFER_RANGE_INVALID", "invalid chunk range"},
      {"body longer than the plain size", [](HttpRequest& r) { r.body += "x"; }, 416, "TRANSFER_RANGE_INVALID",
       "chunk size mismatch"},
      {"sealed flag on a plain-length body", [](HttpRequest& r) { r.headers["x-e2e-encrypted"] = "TRUE"; }, 416,
       "TRANSFER_RANGE_INVALID", "chunk size mismatch"},
      {"sealed without an IV",
       [](HttpRequest& r) {
         r.headers["x-e2e-encrypted"] = "true";
         // A sealed body is 16 bytes longer than the plain size, as the previous case shows by
         // failing without them; with that length the size check passes and the missing IV is
         // reached.
         r.body += std::string(16, '\0');
       },
       400, "PROTO_BAD_REQUEST", "Missing X-E2E-IV header"},
      {"sealed without a session key",
       [](HttpRequest& r) {
         r.headers["x-e2e-encrypted"] = "true";
         // With the IV present, the refusal moves on to the absent session, since this fixture
         // saves no keys for the sender.
         r.headers["x-e2e-iv"] = "AAAAAAAAAAAAAAAA";
         r.body += std::string(16, '\0');
       },
       400, "E2E_SESSION_MISSING", "pc-qelt has no E2E session for this peer"},
      {"digest of other bytes", [](HttpRequest& r) { r.body = "xy"; }, 422, "TRANSFER_CHECKSUM_MISMATCH", nullptr},
  };
  // The insecure setting is set on every pass, because one case turns it off and the rest expect
  // it on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    receiver.set_allow_insecure(c.insecure_allowed);
    const UploadSource source = ten_bytes("refusal");
    // Chunk 2 is the short last chunk, so the offset, plain-size and length cases each fail on a
    // different check.
    HttpRequest request = chunk_request(source, 2);
    c.change(request);
    auto response = post(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response_status(*response), c.status);
    const json body = response_json(*response);
    EXPECT_EQ(body["code"], c.code);
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["service"], "velmaren");
    if (c.message != nullptr) {
      EXPECT_EQ(body["message"], c.message);
    } else {
      // A digest mismatch answers with no message at all, not an empty one.
      EXPECT_FALSE(body.contains("message"));
    }
    // Nothing is stored for a refused chunk.
    EXPECT_FALSE(std::filesystem::exists(receiver.chunks_dir(source.transfer_id)));
  }

  // Cancellation is checked before binding: even a stranger posting to a cancelled id gets 410,
  // not 403.
  const UploadSource cancelled = ten_bytes("cancelled");
  cancel_transfer(receiver.state().transfers, cancelled.transfer_id);
  HttpRequest request = chunk_request(cancelled, 0);
  request.headers["x-source-device-id"] = "device-stranger";
  auto response = post(request);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_status(*response), 410);
  EXPECT_EQ(response_body(*response),
            R"({"code":"TRANSFER_CANCELLED","message":"Transfer is cancelled","service":"velmaren","success":false})");
}

TEST_F(ChunkRoute, StoresChunksAndAnswersReceivedBytes) {
  const UploadSource source = ten_bytes("store");
  auto response = post(chunk_request(source, 2));
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response_status(*response), 200);
  // receivedBytes is 2 because only chunk 2 ("89") is held so far.
  EXPECT_EQ(response_body(*response),
            R"({"data":{"chunkIndex":2,"receivedBytes":2,"size":2,"transferId":")" + source.transfer_id +
                R"("},"success":true})");
  const auto dir = receiver.chunks_dir(source.transfer_id);
  EXPECT_EQ(stored_chunk(receiver, source, 2), "89");
  // The .chunk file holds the hex digest of the chunk's bytes, not the bytes themselves.
  EXPECT_EQ(read_file(dir / "2.chunk"), sha256_hex("89"));
  const json meta = json::parse(read_file(dir / "meta.json"));
  EXPECT_EQ(meta["fileName"], "a b+c.txt");
  EXPECT_EQ(meta["fileSize"], 10);
  EXPECT_EQ(meta["chunkSize"], 4);
  EXPECT_EQ(meta["chunkCount"], 3);
  EXPECT_EQ(meta["sourceDeviceId"], ReceiverFixture::kSender);
  EXPECT_EQ(meta["transferId"], source.transfer_id);

  // Posted again: the stored chunk stays untouched and the same count is answered.
  struct stat before {};
  // The same inode and nanosecond mtime after the repost show the record was neither replaced nor
  // rewritten.
  ASSERT_EQ(::stat((dir / "2.chunk").c_str(), &before), 0);
  HttpRequest again = chunk_request(source, 2);
  response = post(again);
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response_json(*response)["data"]["receivedBytes"], 2);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "2.chunk").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // Another name with the same geometry does not restart; meta.json keeps the first name.
  UploadSource renamed = source;
  renamed.file_name = "other.txt";
  response = post(chunk_request(renamed, 0));
  ASSERT_TRUE(response.ok());
  // 6 is chunk 0's four bytes plus chunk 2's two, so the renamed post joins the held transfer.
  EXPECT_EQ(response_json(*response)["data"]["receivedBytes"], 6);
  EXPECT_EQ(json::parse(read_file(dir / "meta.json"))["fileName"], "a b+c.txt");

  // A record cut short (a process killed while writing it) does not count: the chunk is written again.
  std::ofstream(dir / "1.chunk") << "xy";
  response = post(chunk_request(source, 1));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(stored_chunk(receiver, source, 1), "4567");
  EXPECT_EQ(read_file(dir / "1.chunk"), sha256_hex("4567"));
  EXPECT_EQ(response_json(*response)["data"]["receivedBytes"], 10);
}

// A new geometry from the same sender discards what was held, first.
// The storage folder is read once, yet a new one takes the next chunk.
TEST_F(ChunkRoute, ANewStorageFolderTakesTheNextChunk) {
  const UploadSource first = ten_bytes("folder-a");
  ASSERT_EQ(response_status(*post(chunk_request(first, 0))), 200);
  EXPECT_TRUE(std::filesystem::exists(receiver.chunks_dir(first.transfer_id)));

  // The new path goes into the settings table only; the fixture's own storage path is left as it
  // was.
  const std::filesystem::path moved = receiver.storage().parent_path() / "moved-storage";
  {
    // The lock lives only inside this block, so the test no longer holds the database when the
    // next post runs.
    auto db = receiver.state().db.lock();
    ASSERT_TRUE(db::set_setting(*db, "storagePath", moved.string()).ok());
  }
  const UploadSource second = ten_bytes("folder-b");
  ASSERT_EQ(response_status(*post(chunk_request(second, 0))), 200);
  // The new folder follows the layout storage/sender/.parts/<id>.chunks under the moved root.
  EXPECT_TRUE(std::filesystem::exists(moved / ReceiverFixture::kSender / ".parts" / (second.transfer_id + ".chunks")));
  EXPECT_FALSE(std::filesystem::exists(receiver.chunks_dir(second.transfer_id)));
}

TEST_F(ChunkRoute, GeometryChangeRestarts) {
  UploadSource source = ten_bytes("restart");
  ASSERT_TRUE(post(chunk_request(source, 0)).ok());
  ASSERT_TRUE(post(chunk_request(source, 1)).ok());
  // A chunk size of 8 makes the count 2, and index 1 now covers bytes 8 to 10 ("89").
  source.chunk_size = 8;
  auto response = post(chunk_request(source, 1));
  ASSERT_TRUE(response.ok());
  // 2, not 6: the held chunks of the old geometry are dropped, as the missing 0.chunk and the new
  // chunkSize in meta.json confirm.
  EXPECT_EQ(response_json(*response)["data"]["receivedBytes"], 2);
  const auto dir = receiver.chunks_dir(source.transfer_id);
  EXPECT_FALSE(std::filesystem::exists(dir / "0.chunk"));
  EXPECT_EQ(stored_chunk(dir, 8, 1), "89");
  EXPECT_EQ(json::parse(read_file(dir / "meta.json"))["chunkSize"], 8);
}

TEST_F(ChunkRoute, ProgressEventPerChunk) {
  const UploadSource source = ten_bytes("progress");
  receiver.shell().clear();
  ASSERT_TRUE(post(chunk_request(source, 0)).ok());
  // One post gives exactly one transfer-progress event; progress 40 is 4 of 10 bytes stored.
  const auto events = receiver.shell().events_named("transfer-progress");
  ASSERT_EQ(events.size(), 1u);
  // No progress entry (the listener counts body bytes only while reading): the event carries
  // what is stored, speed 0.
  EXPECT_EQ(dump_json(events[0].payload),
            R"({"fileName":"a b+c.txt","id":")" + source.transfer_id +
                R"(","progress":40,"sourceDeviceId":"device-sender","speed":0,"status":"transferring","total":10,"transferred":4})");
}

TEST_F(ChunkRoute, MissingTransferIdGetsOneOfItsOwn) {
  UploadSource source = ten_bytes("noid");
  HttpRequest request = chunk_request(source, 0);
  // With no x-transfer-id header the reply carries a generated id starting with "transfer-", and
  // the chunk is stored under that id.
  request.headers.erase("x-transfer-id");
  auto response = post(request);
  ASSERT_TRUE(response.ok());
  const std::string id = response_json(*response)["data"]["transferId"];
  EXPECT_EQ(id.rfind("transfer-", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(receiver.chunks_dir(id) / "0.chunk"));
}

// Many posts of one transfer at once, the same index several times among them, must leave
// every chunk whole and no temporary behind.
TEST_F(ChunkRoute, ConcurrentPostsOfOneTransfer) {
  // 65543 bytes in 4096-byte chunks give a count of 17: 16 full chunks and a last one of 7 bytes.
  UploadSource source{fresh_transfer_id("parallel"), "p.bin", pattern_bytes(64 * 1024 + 7, 3), 4096};
  const std::uint64_t count = source.chunk_count();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int worker = 0; worker < 8; ++worker) {
    threads.emplace_back([&, worker] {
      // Workers w and w + 4 start at the same index and step by 4, so each index is posted twice,
      // concurrently.
      for (std::uint64_t i = static_cast<std::uint64_t>(worker) % 4; i < count; i += 4) {
        auto response = handle_file_chunk(receiver.context(), chunk_request(source, i));
        // A failed Result and any non-200 status both count as failures; the counter is atomic
        // because all eight threads write it.
        if (!response || response_status(*response) != 200) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto dir = receiver.chunks_dir(source.transfer_id);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "meta.json" || name == "file.part" || name.ends_with(".chunk")) << name;
    ++entries;
  }
  // count .chunk records plus meta.json and file.part; anything extra would be a temporary left
  // behind.
  EXPECT_EQ(entries, count + 2);
  for (std::uint64_t i = 0; i < count; ++i) EXPECT_EQ(stored_chunk(receiver, source, i), source.chunk(i)) << i;
}

}  // namespace
}  // namespace velmaren

namespace velmaren {
namespace {

using namespace velmaren::testing;

// Sealed chunks: a wrong key is told from a damaged chunk only by the key check; every other
// failure to open the body is a bad request with its own text.
class SealedChunkRoute : public ::testing::Test {
 protected:
  // Saves two random base64 values for the sender, the second being session_, from which key()
  // derives; insecure data is then turned off, so only sealed chunks are taken.
  void SetUp() override {
    session_ = random_bytes(32);
    auto db = receiver.state().db.lock();
    ASSERT_TRUE(db::save_device_keys(*db, ReceiverFixture::kSender, crypto::base64_encode(crypto::ByteView(random_bytes(32))),
                                     crypto::base64_encode(crypto::ByteView(session_)))
                    .ok());
    receiver.set_allow_insecure(false);
  }

  // The derivation is dereferenced unchecked; an empty personal key matches the receiver's
  // default, as the first case shows.
  crypto::SecretKey key(std::string_view personal) { return *crypto::derive_final_key(crypto::ByteView(session_), personal); }

  // Seals the plain chunk body with body_key and, if asked, adds a key check made from check_key,
  // so the two keys can differ.
  HttpRequest sealed_request(const UploadSource& source, std::uint64_t index, const crypto::SecretKey& body_key,
                             const crypto::SecretKey& check_key, bool with_keycheck) {
    HttpRequest request = chunk_request(source, index);
    auto sealed = crypto::seal_chunk(body_key, crypto::byte_view(request.body));
    EXPECT_TRUE(sealed.ok());
    // The sealed bytes replace the plain body, while the plain-size and digest headers from
    // chunk_request stay.
    request.body = std::string(crypto::text_view(sealed->body));
    request.headers["x-e2e-encrypted"] = "true";
    request.headers["x-e2e-iv"] = sealed->iv;
    if (with_keycheck) request.headers["x-e2e-keycheck"] = *crypto::make_keycheck(check_key);
    return request;
  }

  ReceiverFixture receiver;
  std::vector<std::uint8_t> session_;
};

TEST_F(SealedChunkRoute, OpensAndRefuses) {
  const crypto::SecretKey good = key("");
  const crypto::SecretKey other = key("another personal key");
  struct Case {
    const char* note;
    std::function<HttpRequest(const UploadSource&)> build;
    int status;
    const char* code;
    const char* message;
  } cases[] = {
      {"sealed with the pair's key", [&](const UploadSource& s) { return sealed_request(s, 0, good, good, true); }, 200,
       nullptr, nullptr},
      {"sealed, no key check", [&](const UploadSource& s) { return sealed_request(s, 0, good, good, false); }, 200,
       nullptr, nullptr},
      {"other personal key, with key check",
       [&](const UploadSource& s) { return sealed_request(s, 0, other, other, true); }, 422, "E2E_TAG_MISMATCH",
       "端对端加密密钥不匹配"},
      {"other personal key, no key check",
       [&](const UploadSource& s) { return sealed_request(s, 0, other, other, false); }, 400, "E2E_DECRYPTION_FAILED",
       "Decryption failed"},
      {"damaged body",
       [&](const UploadSource& s) {
         HttpRequest r = sealed_request(s, 0, good, good, true);
         // Flipping one bit of the sealed body must fail decryption even though the key check
         // still matches.
         r.body[1] ^= 1;
         return r;
       },
       400, "E2E_DECRYPTION_FAILED", "Decryption failed"},
      {"key check not base64",
       [&](const UploadSource& s) {
         HttpRequest r = sealed_request(s, 0, good, good, true);
         r.headers["x-e2e-keycheck"] = "%%%";
         return r;
       },
       400, "PROTO_BAD_REQUEST", nullptr},
      {"IV not base64",
       [&](const UploadSource& s) {
         HttpRequest r = sealed_request(s, 0, good, good, true);
         r.headers["x-e2e-iv"] = "!";
         return r;
       },
       400, "PROTO_BAD_REQUEST", nullptr},
      {"plain chunk while only sealed data is taken",
       [&](const UploadSource& s) { return chunk_request(s, 0); }, 403, "E2E_PLAINTEXT_REJECTED",
       "对方仅接收加密数据，请开启端对端加密后重试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // A single 1000-byte chunk, so chunk 0 is the whole file and a stored chunk equals the
    // content.
    const UploadSource source{fresh_transfer_id("sealed"), "s.bin", pattern_bytes(1000, 4), 1000};
    auto response = handle_file_chunk(receiver.context(), c.build(source));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response_status(*response), c.status) << *response;
    const json body = response_json(*response);
    // On success the reply gives the plain size, not the sealed length, and the stored bytes are
    // the opened plaintext.
    if (c.status == 200) {
      EXPECT_EQ(body["data"]["size"], 1000);
      EXPECT_EQ(stored_chunk(receiver, source, 0), source.content);
      continue;
    }
    EXPECT_EQ(body["code"], c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(body["message"], c.message);
    } else {
      // Where no text is pinned, the message must still be a non-empty string.
      EXPECT_TRUE(body["message"].is_string() && !body["message"].get<std::string>().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(receiver.chunks_dir(source.transfer_id)));
  }
}

// The pair's key is derived once, yet every change of it reaches the next chunk: a new personal
// key, a new pairing, an unbinding.
TEST_F(SealedChunkRoute, KeyChangesReachTheNextChunk) {
  // Each post starts a new transfer, so an earlier refusal or stored chunk cannot affect the next.
  const auto post_sealed = [&](const crypto::SecretKey& body_key) {
    const UploadSource source{fresh_transfer_id("rekey"), "k.bin", pattern_bytes(600, 7), 600};
    auto response = handle_file_chunk(receiver.context(), sealed_request(source, 0, body_key, body_key, true));
    EXPECT_TRUE(response.ok());
    return response.ok() ? response_json(*response) : json();
  };
  // The database is locked only while change runs and is released before the next post.
  const auto write = [&](const std::function<void(const db::Connection&)>& change) {
    auto db = receiver.state().db.lock();
    change(*db);
  };
  EXPECT_EQ(post_sealed(key(""))["success"], true);

  // After the personal key becomes "p2", key("") no longer matches, so the receiver derives its
  // key from the current setting.
  write([](const db::Connection& c) { ASSERT_TRUE(db::set_setting(c, crypto::protocol::kSettingPersonalKey, "p2").ok()); });
  EXPECT_EQ(post_sealed(key(""))["code"], "E2E_TAG_MISMATCH");
  EXPECT_EQ(post_sealed(key("p2"))["success"], true);

  const std::vector<std::uint8_t> old_session = session_;
  session_ = random_bytes(32);
  write([&](const db::Connection& c) {
    ASSERT_TRUE(db::save_device_keys(c, ReceiverFixture::kSender, "cHVi", crypto::base64_encode(crypto::ByteView(session_))).ok());
  });
  // A key from the replaced session, even with the right personal key, fails the key check.
  EXPECT_EQ(post_sealed(*crypto::derive_final_key(crypto::ByteView(old_session), "p2"))["code"], "E2E_TAG_MISMATCH");
  EXPECT_EQ(post_sealed(key("p2"))["success"], true);

  write([](const db::Connection& c) { ASSERT_TRUE(db::delete_device(c, ReceiverFixture::kSender).ok()); });
  // Once the device is deleted no session remains, so the sealed post hears E2E_SESSION_MISSING.
  EXPECT_EQ(post_sealed(key("p2"))["code"], "E2E_SESSION_MISSING");
}

}  // namespace
}  // namespace velmaren
