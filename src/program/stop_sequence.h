// How the program ends: stop requests from signals and from the program itself meet on one
// pipe, and one stop sequence ends every exit, restart and signal alike.
#pragma once

#include <string>
#include <vector>

#include "program/core_loops.h"
#include "state/app_state.h"

namespace velmaren {

// Makes SIGINT and SIGTERM write a stop request (exit code 0) to a pipe instead of ending the
// process, and answers that pipe's read end. The signals stay unblocked, so child processes
// inherit an ordinary signal mask. Idempotent; call before any thread starts.
int install_stop_requests();
// Adds a stop request with this exit code. Async-signal-safe; any thread.
void request_program_stop(int exit_code);
// Reads one pending stop request from the pipe (blocking when none is pending).
int read_stop_request();

// Stops accepting connections and datagrams, holds the database lock until the process ends
// (so no thread touches the connection after it is closed; closing checkpoints the WAL),
// closes the connection, flushes and ends the process with the exit code.
[[noreturn]] void stop_and_exit(CoreLoopSet& loops, const AppHandle& app, int exit_code);

// Starts the program again once this process has ended: a child waits for this process to go
// (so its ports and sockets are free) and then executes `argv` (the executable's path first).
// Answers whether the waiting child was started.
bool start_again_after_exit(const std::vector<std::string>& argv);

}  // namespace velmaren
