// The receiving process of the transfer benchmarks: a peer server on 127.0.0.1 (or the address
// given) that stores into `dir`/recv, trusts "device-self" with the benchmarks' session key, and
// serves until its control descriptor reads its end.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "bench_support.h"
#include "db/devices.h"
#include "db/keys.h"
#include "db/settings.h"
#include "http_server/listener.h"

namespace velmaren::bench {

inline const std::string kSessionKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

[[noreturn]] inline void receiver_main(const fs::path& dir, int port_out, int control_in,
                                       const std::string& bind_address = "127.0.0.1") {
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
  options.bind_address = bind_address;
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

// The receiver process and the pipe that keeps it serving.
struct LoopbackReceiver {
  pid_t pid = -1;
  int control = -1;
  std::uint16_t port = 0;
};

inline std::optional<LoopbackReceiver> start_loopback_receiver(const fs::path& dir,
                                                              const std::string& bind_address = "127.0.0.1") {
  int port_pipe[2], control_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(control_pipe) != 0) return std::nullopt;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(control_pipe[1]);
    receiver_main(dir, port_pipe[1], control_pipe[0], bind_address);
  }
  ::close(control_pipe[0]);
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port || port == 0) return std::nullopt;
  return LoopbackReceiver{pid, control_pipe[1], port};
}

inline void stop_loopback_receiver(const LoopbackReceiver& receiver) {
  ::close(receiver.control);
  int status = 0;
  ::waitpid(receiver.pid, &status, 0);
}

// The sending side's state in `dir`, sealing to the receiver ("device-peer" on 127.0.0.1, or at
// `peer_ip`).
inline void open_loopback_sender(AppHandle& sender, const fs::path& dir, const std::string& peer_ip = "127.0.0.1") {
  sender.manage_state(open_state(dir, "sender", "device-self", {"device-peer"}, false));
  auto db = sender.state().db.lock();
  (void)db::set_setting(*db, "set-e2e-enabled", "true");
  (void)db::upsert_device(*db, {{"id", "device-peer"}, {"name", "peer"}, {"ip", peer_ip},
                                {"platform", "linux"}, {"type", "desktop"}});
  (void)db::save_device_keys(*db, "device-peer", "cHVibGlj", kSessionKey);
}

}  // namespace velmaren::bench
