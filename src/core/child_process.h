// Runs a helper program with an argument vector (never through a shell).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velmaren {

struct ChildOutcome {
  bool exited = false;  // false: ended by a signal
  int exit_code = -1;
  std::string output;   // standard output and error, captured together
};

// Starts `argv[0]` (looked up on PATH) with the arguments, waits for it and collects its
// output. Fails only when the program cannot be started.
Result<ChildOutcome> run_and_wait(const std::vector<std::string>& argv);
// The same with a time limit: a program still running after `limit` is killed, reaped and
// reported as a failure ("timed out after N ms"), as if it had not started.
Result<ChildOutcome> run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace velmaren
