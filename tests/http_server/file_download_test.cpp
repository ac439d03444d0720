#include "http_server/file_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <random>
#include <string>

#include "support/http_server/loopback_pair.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

using testing::LoopbackPair;
using testing::make_loopback_pair;
using testing::read_to_end;
using testing::split_response;
using testing::write_file;

std::string random_bytes_of(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Every byte that is not an ASCII letter or digit is encoded: an encoder that keeps "-._~"
// (the URL-safe set) would send different names than the browser page expects.
TEST(EncodeDownloadFileName, EncodesEveryByteButLettersAndDigits) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"报告 v1.pdf", "%E6%8A%A5%E5%91%8A%20v1%2Epdf"},
      {"a-b_c~d.e", "a%2Db%5Fc%7Ed%2Ee"},
      {"quote\"and\r\nbreak", "quote%22and%0D%0Abreak"},
      {"Abc123", "Abc123"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(encode_download_file_name(c.in), c.out);
  }
}

TEST(DownloadResponseHead, NamesTheFileTwiceWithTheSameText) {
  EXPECT_EQ(download_response_head(42, "报告 v1.pdf"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 42\r\n"
            "Content-Disposition: attachment; filename=\"%E6%8A%A5%E5%91%8A%20v1%2Epdf\"; "
            "filename*=UTF-8''%E6%8A%A5%E5%91%8A%20v1%2Epdf\r\nConnection: close\r\n\r\n");
}

class FileDownload : public ::testing::Test {
 protected:
  // Runs the download on the server side while the client reads to the end.
  std::pair<Status, std::string> download(const std::string& path, const std::string& name) {
    LoopbackPair pair = make_loopback_pair();
    PeerConnection connection(std::move(pair.server));
    auto reader = std::async(std::launch::async, [fd = pair.client.get()] { return read_to_end(fd); });
    Status status = write_file_download(connection, path, name);
    EXPECT_FALSE(connection.is_open());
    return {status, reader.get()};
  }
  testing::TempDir dir_;
};

TEST_F(FileDownload, SendsExactlyTheFileWithItsOwnLength) {
  // Not a multiple of any buffer size, and larger than one sendfile step would need for 8 KiB reads.
  const std::string bytes = random_bytes_of(3 * 1024 * 1024 + 7, 1);
  const std::string path = dir_.file("data.bin");
  write_file(path, bytes);
  auto [status, raw] = download(path, "数据.bin");
  ASSERT_TRUE(status.ok()) << status.error();
  const auto response = split_response(raw);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(response.header("Content-Disposition"),
            "attachment; filename=\"%E6%95%B0%E6%8D%AE%2Ebin\"; filename*=UTF-8''%E6%95%B0%E6%8D%AE%2Ebin");
  EXPECT_TRUE(response.body == bytes);
}

TEST_F(FileDownload, EmptyFileSendsAnEmptyBody) {
  const std::string path = dir_.file("empty");
  write_file(path, "");
  auto [status, raw] = download(path, "empty");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(split_response(raw).header("Content-Length"), "0");
  EXPECT_EQ(split_response(raw).body, "");
}

// A path that cannot be streamed closes the connection without a response.
TEST_F(FileDownload, UnservablePathClosesWithoutAnyBytes) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {dir_.file("missing"), "No such file or directory (os error 2)"},
      {dir_.path().string(), "Is a directory (os error 21)"},
      {fifo, "Invalid argument (os error 22)"},  // and the open does not hang on it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [status, raw] = download(c.path, "x");
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(raw, "");
  }
}

// A browser that goes away mid-file: the write fails with a text, and the process survives
// (SIGPIPE is not ignored in this test program).
TEST_F(FileDownload, ReaderGoneMidFileFailsWithoutKillingTheProcess) {
  const std::string path = dir_.file("big.bin");
  write_file(path, random_bytes_of(64 * 1024 * 1024, 2));
  LoopbackPair pair = make_loopback_pair();
  PeerConnection connection(std::move(pair.server));
  char head[64];
  auto closer = std::async(std::launch::async, [&] {
    ::recv(pair.client.get(), head, sizeof head, MSG_WAITALL);
    pair.client.reset();
  });
  Status status = write_file_download(connection, path, "big.bin");
  closer.get();
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(connection.is_open());
}

}  // namespace
}  // namespace velmaren
