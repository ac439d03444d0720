// The receiving process of the transfer benchmarks: a peer server on 127.0.0.1 that stores into
// `dir`/recv, trusts "device-self" with the benchmarks' session key, and serves until its
// control pipe closes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

#include "bench_support.h"
#include "db/keys.h"
#include "db/settings.h"
#include "http_server/listener.h"

namespace velmaren::bench {

inline const std::string kSessionKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

[[noreturn]] inline void receiver_main(const fs::path& dir, int port_out, int control_in) {
  QuietShell shell;
  AppHandle app(shell);
  app.manage_state(open_state(dir, "receiver", "device-peer", {"device-self"}, true));
  {
    auto db = app.state().db.lock();
    (void)db::set_setting(*db, "storagePath", (dir / "recv").string());
    (void)db::save_device_keys(*db, "device-self", "cHVibGlj", kSessionKey);
  }
  PeerServer server;
  ListenerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 0;
  auto port = server.start(app, options);
  const std::uint16_t bound = port ? *port : 0;
  (void)::write(port_out, &bound, sizeof bound);
  char byte;
  while (::read(control_in, &byte, 1) > 0) {
  }
  server.stop();
  ::_exit(0);
}

}  // namespace velmaren::bench
