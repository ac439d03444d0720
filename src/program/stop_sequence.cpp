#include "program/stop_sequence.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

namespace velmaren {
namespace {

// The pipe is process-wide by nature: a signal handler can reach nothing else.
int g_stop_pipe[2] = {-1, -1};

void write_request(int exit_code) {
  const int saved_errno = errno;
  if (g_stop_pipe[1] >= 0) {
    // Four bytes are below PIPE_BUF, so a request is never split; a full pipe already holds
    // enough requests to stop.
    (void)!::write(g_stop_pipe[1], &exit_code, sizeof exit_code);
  }
  errno = saved_errno;
}

void on_stop_signal(int) { write_request(0); }

}  // namespace

int install_stop_requests() {
  if (g_stop_pipe[0] >= 0) return g_stop_pipe[0];
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    std::perror("stop request pipe");
    std::abort();
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    std::perror("stop signals");
    std::abort();
  }
  return g_stop_pipe[0];
}

void request_program_stop(int exit_code) { write_request(exit_code); }

int read_stop_request() {
  int exit_code = 0;
  for (;;) {
    const ssize_t got = ::read(g_stop_pipe[0], &exit_code, sizeof exit_code);
    if (got == static_cast<ssize_t>(sizeof exit_code)) return exit_code;
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

void stop_and_exit(CoreLoopSet& loops, const AppHandle& app, int exit_code) {
  loops.request_stop();
  const std::shared_ptr<AppState> state = app.try_state();
  std::optional<PoisonMutex<db::Connection>::Guard> held;
  if (state) {
    held.emplace(state->db.lock());
    db::Connection closing = std::move(**held);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(exit_code);
}

bool start_again_after_exit(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const int parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  if (parent_fd < 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(parent_fd);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls here: the parent has many threads.
    ::setsid();
    // Nothing of the parent may stay open here: a copied listening socket would keep the
    // ports of the ending program bound for the new one.
    if (parent_fd > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(parent_fd - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(parent_fd + 1), ~0U, 0U);
    struct pollfd gone {parent_fd, POLLIN, 0};
    while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(parent_fd);
  return true;
}

}  // namespace velmaren
