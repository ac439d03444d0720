// The core as a program without windows: runs the setup with a shell that has no windows,
// serves until SIGINT, SIGTERM or an exit request, then stops accepting, closes the database
// and exits.
#include <cstdio>
#include <unistd.h>

#include "core/log.h"
#include "program/core_loops.h"
#include "program/headless_shell.h"
#include "program/process_prep.h"
#include "program/setup.h"
#include "program/stop_sequence.h"

int main(int argc, char** argv) {
  using namespace velmaren;
  prepare_process();
  log_failure("setup", "open descriptor limit: " + std::to_string(raise_descriptor_limit()));
  install_stop_requests();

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

  const int exit_code = read_stop_request();
  if (exit_code == kRestartExitCode) {
    (void)start_again_after_exit(options.argv);
    stop_and_exit(*loops, app, 0);
  }
  stop_and_exit(*loops, app, exit_code);
}
