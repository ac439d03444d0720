// The core as a program: runs the setup with a shell that has no windows, serves until SIGINT
// or SIGTERM, then stops accepting, closes the database and exits with code 0.
#include <csignal>
#include <optional>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include "program/core_loops.h"
#include "program/headless_shell.h"
#include "program/process_prep.h"
#include "program/setup.h"

int main(int argc, char** argv) {
  using namespace velmaren;
  prepare_process();

  // Every thread inherits this mask, so only the main thread's sigwait sees the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Both live until _exit: the detached loops may still hold the handle.
  auto* shell = new HeadlessShell();
  auto* loops = new CoreLoopSet();
  AppHandle app(*shell);

  SetupOptions options;
  options.argv.assign(argv, argv + argc);
  options.loops = loops->loops();
  const Status setup = setup_app(app, options);
  if (!setup.ok()) {
    std::fprintf(stderr, "%s\n", setup.error().c_str());
    std::fflush(stderr);
    _exit(1);
  }

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  loops->request_stop();
  // The database lock is held until the process ends, so no thread touches the connection
  // after it is closed (closing the last connection checkpoints the WAL).
  const std::shared_ptr<AppState> state = app.try_state();
  std::optional<PoisonMutex<db::Connection>::Guard> held;
  if (state) {
    held.emplace(state->db.lock());
    db::Connection closing = std::move(**held);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
