// A sender and this receiver over real sockets on 127.0.0.1: a 64 MiB file in 4 MiB chunks,
// four posts at a time, plain and sealed, with the server stopped halfway and started again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"
#include "db/keys.h"
#include "http_server/listener.h"
#include "http_server/transfer_storage.h"
#include "state/transfer_tables.h"
#include "support/http_server/upload_client.h"
#include "support/http_server/upload_fixture.h"

namespace velmaren {
namespace {

using namespace velmaren::testing;

constexpr std::size_t kFileBytes = 64 * 1024 * 1024;
constexpr std::uint64_t kChunkBytes = 4 * 1024 * 1024;

std::map<std::string, std::string> chunk_headers(const HttpRequest& request) {
  std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
  return headers;
}

class UploadOverSockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start_server(receiver.app())); }
  void TearDown() override { server.stop(); }

  bool start_server(const AppHandle& app) {
    ListenerOptions options;
    options.bind_address = "127.0.0.1";
    options.port = 0;
    options.socket_timeout = std::chrono::milliseconds(5000);
    auto port = server.start(app, options);
    if (!port) {
      ADD_FAILURE() << port.error();
      return false;
    }
    port_ = *port;
    return true;
  }

  // Pairs the sender with this device and gives the sender's final key.
  crypto::SecretKey pair_sender() {
    const auto session = random_bytes(32);
    {
      auto db = receiver.state().db.lock();
      EXPECT_TRUE(db::save_device_keys(*db, ReceiverFixture::kSender, crypto::base64_encode(crypto::ByteView(random_bytes(32))),
                                       crypto::base64_encode(crypto::ByteView(session)))
                      .ok());
    }
    return *crypto::derive_final_key(crypto::ByteView(session), "");
  }

  WireReply post_chunk(const UploadSource& source, std::uint64_t index, const crypto::SecretKey* key) {
    HttpRequest request = chunk_request(source, index);
    auto headers = chunk_headers(request);
    if (key == nullptr) return UploadClient(port_).request("POST", "/api/v1/files/chunk", headers, request.body);
    auto sealed = crypto::seal_chunk(*key, crypto::byte_view(request.body));
    EXPECT_TRUE(sealed.ok());
    headers["x-e2e-encrypted"] = "true";
    headers["x-e2e-iv"] = sealed->iv;
    headers["x-e2e-keycheck"] = *crypto::make_keycheck(*key);
    return UploadClient(port_).request("POST", "/api/v1/files/chunk", headers, crypto::text_view(sealed->body));
  }

  // Posts the chunks [from, to) four at a time, each retried once as a sender would.
  void post_range(const UploadSource& source, std::uint64_t from, std::uint64_t to, const crypto::SecretKey* key) {
    std::atomic<std::uint64_t> next{from};
    std::atomic<int> failures{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
      posters.emplace_back([&] {
        for (std::uint64_t index = next++; index < to; index = next++) {
          WireReply reply = post_chunk(source, index, key);
          if (reply.status != 200) reply = post_chunk(source, index, key);
          if (reply.status != 200) ++failures;
        }
      });
    }
    for (auto& t : posters) t.join();
    EXPECT_EQ(failures.load(), 0);
  }

  json offset(const UploadSource& source) {
    const HttpRequest query = offset_request(source);
    std::string target = "/api/v1/files/offset?";
    for (const auto& [name, value] : query.query) target += name + "=" + wire_name(value) + "&";
    target.pop_back();
    const WireReply reply = UploadClient(port_).request("GET", target, chunk_headers(query), "");
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body);
  }

  WireReply finish(const UploadSource& source) {
    const HttpRequest request = finish_request(source);
    return UploadClient(port_).request("POST", "/api/v1/files/finish", chunk_headers(request), "");
  }

  void send_with_restart(bool sealed) {
    UploadSource source{fresh_transfer_id(sealed ? "sealed" : "plain"), sealed ? "movie.mkv" : "disk image.iso",
                        pattern_bytes(kFileBytes, sealed ? 11 : 12), kChunkBytes};
    const crypto::SecretKey key = pair_sender();
    const crypto::SecretKey* chunk_key = sealed ? &key : nullptr;
    const std::uint64_t half = source.chunk_count() / 2;

    EXPECT_EQ(offset(source)["offset"], 0);
    post_range(source, 0, half, chunk_key);

    // The program ends and starts again: a new listener over the same database and folders.
    server.stop();
    AppHandle reopened = receiver.reopen();
    ASSERT_TRUE(start_server(reopened));

    const json held = offset(source);
    EXPECT_EQ(held["offset"], half * kChunkBytes);
    EXPECT_EQ(held["chunkSize"], kChunkBytes);
    EXPECT_EQ(held["chunkCount"], source.chunk_count());
    EXPECT_EQ(held["completed"], false);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < half; ++i) expected.push_back(i);
    EXPECT_EQ(held["receivedChunks"].get<std::vector<std::uint64_t>>(), expected);

    post_range(source, half, source.chunk_count(), chunk_key);
    const WireReply done = finish(source);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(json::parse(done.body)["data"]["fileName"], source.file_name);
    EXPECT_EQ(json::parse(done.body)["data"]["size"], kFileBytes);
    EXPECT_EQ(offset(source)["completed"], true);

    const std::string stored = read_file(receiver.sender_dir() / source.file_name);
    EXPECT_EQ(stored.size(), kFileBytes);
    EXPECT_EQ(sha256_hex(stored), sha256_hex(source.content));
  }

  ReceiverFixture receiver;
  PeerServer server;
  std::uint16_t port_ = 0;
};

TEST_F(UploadOverSockets, PlainFileSurvivesARestart) { send_with_restart(false); }

TEST_F(UploadOverSockets, SealedFileSurvivesARestart) { send_with_restart(true); }

// A cancel while a chunk's body is still arriving is that chunk's answer: the rest of its body is
// read and dropped, and the sender reads TRANSFER_CANCELLED instead of a reset connection; the
// next chunk is refused the same way. A cancel from another address changes nothing.
TEST_F(UploadOverSockets, CancelMidBody) {
  // Two full chunks and a short last one, which reaches the route in one receive.
  UploadSource source{fresh_transfer_id("midbody"), "big.bin", pattern_bytes(2 * kChunkBytes + 100, 5), kChunkBytes};
  ASSERT_EQ(post_chunk(source, 0, nullptr).status, 200);

  const WireReply stranger =
      UploadClient(port_, "127.0.0.2").request("POST", "/api/v1/files/cancel?transferId=" + source.transfer_id, {}, "");
  EXPECT_EQ(stranger.status, 200);
  EXPECT_EQ(stranger.body, R"({"success":true})");
  EXPECT_FALSE(is_transfer_cancelled(receiver.state().transfers, source.transfer_id));

  const HttpRequest request = chunk_request(source, 1);
  UploadClient client(port_);
  UniqueFd fd = client.connect_socket();
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(UploadClient::send_all(fd.get(), UploadClient::head("POST", "/api/v1/files/chunk", chunk_headers(request),
                                                                  request.body.size())));
  ASSERT_TRUE(UploadClient::send_all(fd.get(), std::string_view(request.body).substr(0, 1024 * 1024)));

  const WireReply cancelled =
      UploadClient(port_).request("POST", "/api/v1/files/cancel?transferId=" + source.transfer_id, {}, "");
  EXPECT_EQ(cancelled.body, R"({"success":true})");
  EXPECT_TRUE(is_transfer_cancelled(receiver.state().transfers, source.transfer_id));

  // The rest of the body is taken and the refusal follows.
  EXPECT_TRUE(UploadClient::send_all(fd.get(), std::string_view(request.body).substr(1024 * 1024)));
  const WireReply midway = UploadClient::read_reply(fd.get());
  EXPECT_EQ(midway.status, 410);
  EXPECT_EQ(midway.body, R"({"code":"TRANSFER_CANCELLED","message":"Transfer is cancelled","service":"velmaren","success":false})");
  EXPECT_FALSE(std::filesystem::exists(receiver.chunks_dir(source.transfer_id) / "1.chunk"));

  const WireReply later = post_chunk(source, 2, nullptr);
  EXPECT_EQ(later.status, 410);
  EXPECT_EQ(later.body, R"({"code":"TRANSFER_CANCELLED","message":"Transfer is cancelled","service":"velmaren","success":false})");
  EXPECT_EQ(finish(source).status, 410);
  EXPECT_FALSE(std::filesystem::exists(receiver.sender_dir() / "big.bin"));
}

}  // namespace
}  // namespace velmaren
