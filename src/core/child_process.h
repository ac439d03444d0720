// Runs a helper program with an argument vector (never through a shell).
#pragma once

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

}  // namespace velmaren
