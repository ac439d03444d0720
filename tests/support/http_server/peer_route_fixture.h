// One device for route tests: a real database file with its schema (HOME and the master key in
// a temporary folder), an AppState with id "device-A", a recording shell, and an environment
// whose reply registry runs on a fake clock and whose only local address is 192.0.2.10.
#pragma once

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "crypto/base64.h"
#include "crypto/identity.h"
#include "crypto/sealed.h"
#include "db/database.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/secret_store.h"
#include "db/settings.h"
#include "support/state/fake_wait_clock.h"
#include "http_server/http_request.h"
#include "http_server/peer_route_env.h"
#include "http_server/responses.h"
#include "http_server/route.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace velmaren::testing {

// A reply as the peer sees it: the status of its line and the parsed body.
struct RenderedReply {
  int status = 0;
  json body;
};

inline RenderedReply render(const json& value) {
  const std::string bytes = write_json_response(200, value);
  RenderedReply out;
  out.status = std::stoi(bytes.substr(9, 3));
  out.body = json::parse(bytes.substr(bytes.find("\r\n\r\n") + 4));
  return out;
}

class PeerRouteTest : public ::testing::Test {
 protected:
  static constexpr const char* kLocalAddress = "192.0.2.10";

  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", dir_.path().c_str(), 1);
    auto keys = std::make_shared<db::FileMasterKeyStore>(dir_.file("config/master.key"));
    auto opened = db::open_database(dir_.file("data/velmaren.db"), keys);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(db::init_schema(*opened).ok());
    ASSERT_TRUE(db::set_setting(*opened, "storagePath", dir_.file("storage")).ok());
    auto state = std::make_unique<AppState>("device-A", std::move(opened).value(), "Desk A",
                                            std::vector<json>{}, std::set<std::string>{"device-B"}, false);
    state_ = state.get();
    ASSERT_TRUE(app_.manage_state(std::move(state)));
    env_.replies = &replies_;
    env_.local_addresses = [] { return std::vector<std::string>{kLocalAddress}; };
  }

  void TearDown() override {
    if (saved_home_.empty()) unsetenv("HOME"); else setenv("HOME", saved_home_.c_str(), 1);
  }

  // Runs `body` with the database lock held (tests' own reads and writes).
  template <class F>
  auto with_db(F&& body) {
    auto guard = state_->db.lock();
    return body(*guard);
  }

  // Gives device B a session key (as pairing would) and answers B's final key.
  crypto::SecretKey give_session_key(const std::string& device = "device-B", const std::string& personal = "") {
    const crypto::Bytes session(32, 0x5A);
    EXPECT_TRUE(with_db([&](db::Connection& c) {
                  return db::save_device_keys(c, device, "cGVlcg==", crypto::base64_encode(crypto::ByteView(session)));
                }).ok());
    return crypto::derive_final_key(crypto::ByteView(session), personal).value();
  }

  // A request from `sender` with a body sealed under `key` (the headers a peer writes).
  static HttpRequest sealed_request(const crypto::SecretKey& key, const json& body, const std::string& sender = "device-B") {
    auto sealed = crypto::seal_json_body(key, dump_json(body)).value();
    HttpRequest request;
    request.method = "POST";
    request.body = sealed.body;
    request.remote_ip = "192.0.2.20";
    request.headers["x-source-device-id"] = sender;
    request.headers["x-e2e-encrypted"] = "true";
    request.headers["x-e2e-iv"] = sealed.headers.iv;
    request.headers["x-e2e-tag"] = sealed.headers.tag;
    request.headers["x-e2e-keycheck"] = sealed.headers.keycheck;
    return request;
  }

  void store_identity(const crypto::IdentityKeyPair& pair) {
    EXPECT_TRUE(with_db([&](db::Connection& c) { return db::save_identity_keys(c, pair.public_key, pair.private_key); }).ok());
  }

  // The stored device record of that id, if any.
  std::optional<json> stored_device(const std::string& id) {
    const json devices = with_db([&](db::Connection& c) { return db::list_devices(c); }).value();
    for (const json& device : devices) {
      if (device.value("id", "") == id) return device;
    }
    return std::nullopt;
  }

  std::optional<db::DeviceKeyRecord> stored_keys(const std::string& id) {
    return with_db([&](db::Connection& c) { return db::get_device_keys(c, id); }).value();
  }

  static HttpRequest plain_request(const std::string& body, const std::string& sender = "device-B") {
    HttpRequest request;
    request.method = "POST";
    request.body = body;
    request.remote_ip = "192.0.2.20";
    if (!sender.empty()) request.headers["x-source-device-id"] = sender;
    return request;
  }

  void poison(PoisonMutex<db::Connection>& lock) {
    try {
      auto guard = lock.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  TempDir dir_;
  std::string saved_home_;
  RecordingShell shell_;
  AppHandle app_{shell_};
  AppState* state_ = nullptr;
  RouteContext ctx_{app_};
  FakeWaitClock clock_;
  ReplyRegistry replies_{clock_};
  PeerRouteEnv env_;
};

}  // namespace velmaren::testing
