/*
 * Runs a program from an argument vector via posix_spawnp, with stdin on /dev/null and stdout and
 * stderr both sent into one pipe. It reads that pipe until EOF, then reaps the child for its exit
 * status. With a time limit, each read waits first on a poll bounded by the time left. When that
 * time runs out, the child's whole process group is killed and reaped and an error is returned.
 * Without a limit, reads block until every writer of the pipe has closed it.
 */
#include "core/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/helpers.h"
#include "core/unique_fd.h"

extern char** environ;

namespace velmaren {

namespace {

Result<ChildOutcome> run_child(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit) {
  if (argv.empty()) return Err("no program to run");
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe out of the child, except where dup2 copies the write end onto
  // descriptors 1 and 2, which do not keep the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err(error_to_string(errno));
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A limited child leads a process group of its own, so that what it started goes with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (limit) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's copy of the write end must close here, or the read loop never sees EOF.
  write_end.reset();
  if (rc != 0) return Err(error_to_string(rc));

  ChildOutcome outcome;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  for (;;) {
    if (limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{read_end.get(), POLLIN, 0};
      // With no time left, ready is 0 and the timeout path runs without polling.
      const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Err("timed out after " + std::to_string(limit->count()) + " ms");
      }
    }
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.exited = WIFEXITED(status);
  outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace

Result<ChildOutcome> run_and_wait(const std::vector<std::string>& argv) { return run_child(argv, std::nullopt); }

Result<ChildOutcome> run_and_wait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  return run_child(argv, limit);
}

}  // namespace velmaren
