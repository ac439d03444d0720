// A real peer server on 127.0.0.1 over a real database file with the full schema, a recording
// shell, and the shares that a test makes through the database operations.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "state/app_state.h"
#include "core/helpers.h"
#include "db/database.h"
#include "db/files.h"
#include "db/secret_store.h"
#include "db/shares.h"
#include "http_server/listener.h"
#include "support/http_server/socket_client.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren::testing {

// One share a test asks for: code becomes the shared_files id and is also part of the stored
// file's name, and the three flags go into the row as 0 or 1.
struct ShareSpec {
  std::string code;
  std::string file_name;
  std::string content;
  bool one_time = false;
  bool require_approval = false;
  bool active = true;
};

// HOME is moved into the temporary folder for each test, and the peer server only starts when
// port() is first called, so tests that only touch the database open no socket.
class ShareServerTest : public ::testing::Test {
 public:
  void SetUp() override {
    // HOME is saved before it is replaced so TearDown can restore it; an empty saved value counts
    // as no HOME and is later unset.
    const char* home = std::getenv("HOME");
    if (home != nullptr) saved_home_ = home;
    setenv("HOME", dir_.path().c_str(), 1);
    auto keys = std::make_shared<db::FileMasterKeyStore>(dir_.file("master.key"));
    auto opened = db::open_database(dir_.file("velmaren.db"), keys);
    ASSERT_TRUE(opened.ok()) << opened.error();
    Status schema = db::init_schema(*opened);
    ASSERT_TRUE(schema.ok()) << schema.error();
    // The state takes the connection and starts with no known or bound devices.
    app_.manage_state(std::make_unique<AppState>("device-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", std::move(*opened),
                                                 "Tom's 工作站", std::vector<json>{}, std::set<std::string>{}, false));
  }
  void TearDown() override {
    // The server is stopped before HOME is put back.
    server_.stop();
    if (saved_home_.empty()) unsetenv("HOME"); else setenv("HOME", saved_home_.c_str(), 1);
  }

  std::uint16_t port() {
    // Port 0 lets the system pick a free port; the port it picked is cached. If start fails, port_
    // stays 0 and the next call tries again.
    if (port_ == 0) {
      ListenerOptions options;
      options.bind_address = "127.0.0.1";
      options.port = 0;
      // socket_timeout_ is read only here, so a subclass must change it before the first port()
      // call.
      options.socket_timeout = socket_timeout_;
      auto bound = server_.start(app_, options);
      EXPECT_TRUE(bound.ok()) << bound.error();
      port_ = bound.ok() ? *bound : 0;
    }
    return port_;
  }

  // Writes the file and makes the share as the share-link command would: the file registered,
  // then the shared_files row.
  std::string add_share(const ShareSpec& spec) {
    // The share code in the file name keeps two shares of the same name apart, e.g. codes "a" and
    // "b" for "x.txt" give files-a-x.txt and files-b-x.txt.
    const std::string path = dir_.file("files-" + spec.code + "-" + spec.file_name);
    std::ofstream(path, std::ios::binary) << spec.content;
    // One database lock covers both the file registration and the share insert.
    auto db = state().db.lock();
    auto file_id = db::register_file_path(*db, path, spec.file_name, std::nullopt,
                                          static_cast<std::int64_t>(spec.content.size()));
    EXPECT_TRUE(file_id.ok()) << file_id.error();
    // When registration fails, an empty file id is still inserted and the test keeps running.
    insert_share_row(*db, spec.code, file_id.ok() ? *file_id : "", spec);
    return path;
  }

  void insert_share_row(const db::Connection& connection, const std::string& code, const std::string& file_id,
                        const ShareSpec& spec) {
    auto statement = db::prepare(
        connection,
        "INSERT INTO shared_files (id, file_id, one_time, download_count, active, require_approval, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6, ?6)");
    // ?6 fills both created_at and updated_at; adding order_ makes each share's time strictly
    // later than the last one, e.g. two shares made at 1000 ms get 1000 and 1001.
    const std::vector<db::SqlValue> values = {code, file_id, static_cast<std::int64_t>(spec.one_time), static_cast<std::int64_t>(spec.active),
         static_cast<std::int64_t>(spec.require_approval), static_cast<std::int64_t>(now_millis() + order_++)};
    // Inside a void helper, this ASSERT returns only from this helper, not from the test.
    ASSERT_TRUE(statement.ok()) << statement.error();
    auto inserted = db::execute_sql_statement(std::move(*statement), values);
    EXPECT_TRUE(inserted.ok()) << inserted.error();
  }

  // One request on its own connection; the whole reply until the server closes.
  Reply get(const std::string& target, const std::string& extra_headers = "Host: 127.0.0.1\r\n") {
    UniqueFd fd = connect_loopback(port());
    EXPECT_TRUE(fd.valid());
    // The request has no body, and the blank line after the headers ends its head.
    send_bytes(fd.get(), "GET " + target + " HTTP/1.1\r\n" + extra_headers + "\r\n");
    return read_until_closed(fd.get());
  }
  json get_json(const std::string& target) {
    auto parsed = parse_json_body(body_of(get(target).bytes));
    // A reply that does not parse becomes a JSON string, so any comparison with the expected
    // object fails.
    return parsed.ok() ? *parsed : json("unparsable reply");
  }

  json share_row(const std::string& code) {
    auto db = state().db.lock();
    auto row = db::get_shared_file(*db, code);
    // A failed read comes back as a JSON string that starts with "error: ".
    return row.ok() ? *row : json("error: " + row.error());
  }
  json token_row(const std::string& token) {
    auto db = state().db.lock();
    auto row = db::get_download_token(*db, token);
    return row.ok() ? *row : json("error: " + row.error());
  }

  AppHandle& app() { return app_; }
  AppState& state() { return app_.state(); }
  RecordingShell& shell() { return shell_; }
  TempDir& dir() { return dir_; }

 protected:
  // Protected so that a subclass can shorten it before the server starts.
  std::chrono::milliseconds socket_timeout_{10'000};

 private:
  TempDir dir_;
  RecordingShell shell_;
  AppHandle app_{shell_};
  PeerServer server_;
  std::uint16_t port_ = 0;
  std::string saved_home_;
  std::uint64_t order_ = 0;
};

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // 32 digest bytes give 64 lowercase hex characters.
  return hex_lower(digest, sizeof digest);
}

inline std::string random_content(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // The same seed always gives the same bytes; each byte is the low 8 bits of one 32-bit draw.
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

}  // namespace velmaren::testing
