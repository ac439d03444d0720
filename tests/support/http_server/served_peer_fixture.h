// A route-test device that is also reachable: it has its identity key pair, the route
// environment installed, and our real peer server listening on 127.0.0.1 (port_), so that a
// client in the same process can talk to it over sockets.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "crypto/identity.h"
#include "http_server/listener.h"
#include "http_server/peer_route_env.h"
#include "support/http_server/peer_route_fixture.h"

namespace velmaren::testing {

class ServedPeerRouteTest : public PeerRouteTest {
 protected:
  void SetUp() override {
    PeerRouteTest::SetUp();
    a_keys_ = crypto::generate_identity_key_pair();
    store_identity(a_keys_);
    previous_env_ = install_peer_route_env(env_);
    ListenerOptions options;
    options.bind_address = "127.0.0.1";
    options.port = 0;
    auto port = server_.start(app_, options);
    ASSERT_TRUE(port.ok()) << port.error();
    port_ = *port;
  }

  void TearDown() override {
    server_.stop();
    install_peer_route_env(previous_env_);
    PeerRouteTest::TearDown();
  }

  crypto::IdentityKeyPair a_keys_;
  PeerRouteEnv previous_env_;
  PeerServer server_;
  std::uint16_t port_ = 0;
};

}  // namespace velmaren::testing
