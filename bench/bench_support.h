// Pieces shared by the transfer benchmarks: a fresh application state on a real database, the
// figure lines, timing a shell command, and an sshd on loopback for the scp references.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/secret_store.h"
#include "state/app_state.h"
#include "state/shell.h"

namespace velmaren::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Opens or creates `<name>.db` in `dir` with its master key file `<name>.key` beside it, and runs
// init_schema on every open. Any failure aborts the process, since no benchmark can go on without
// a state. `bound` and `allow_insecure` go to AppState unchanged, along with an empty list of
// json.
inline std::unique_ptr<AppState> open_state(const fs::path& dir, const std::string& name, const std::string& id,
                                            std::set<std::string> bound, bool allow_insecure) {
  auto opened = db::open_database((dir / (name + ".db")).string(),
                                  std::make_shared<db::FileMasterKeyStore>((dir / (name + ".key")).string()));
  if (!opened.ok() || !db::init_schema(*opened).ok()) std::abort();
  return std::make_unique<AppState>(id, std::move(opened.value()), name, std::vector<json>{}, std::move(bound),
                                    allow_insecure);
}

// A shell with no windows that drops every event; benchmarks override what they time.
class QuietShell : public Shell {
 public:
  Status emit_to_all(std::string_view, const json&) override { return {}; }
  Status emit_to(std::string_view, std::string_view, const json&) override { return {}; }
  bool has_window(std::string_view) override { return false; }
  Status show_window(std::string_view) override { return {}; }
  Status focus_window(std::string_view) override { return {}; }
  Status hide_window(std::string_view) override { return {}; }
  Status close_window(std::string_view) override { return {}; }
  std::optional<std::string> focused_window() override { return std::nullopt; }
  // The function is dropped and never run, so nothing a benchmark posts to the GUI thread ever
  // happens.
  void post_to_gui(std::function<void()>) override {}
  Status minimize_window(std::string_view) override { return {}; }
  // Every window query answers false or empty, as if no window exists.
  Result<bool> is_window_maximized(std::string_view) override { return false; }
  Status toggle_maximize_window(std::string_view) override { return {}; }
  Status start_window_move(std::string_view) override { return {}; }
  Status set_window_always_on_top(std::string_view, bool) override { return {}; }
  void request_exit(int) override {}
  void restart() override {}
  Status set_start_at_login(bool) override { return {}; }
  Result<bool> start_at_login_enabled() override { return false; }
  void refresh_tray_menu() override {}
  void start_native_drag(std::string_view, std::string_view) override {}
  Status open_path(std::string_view, bool) override { return {}; }
  Status eval_script(std::string_view, std::string_view) override { return {}; }
  Status set_window_theme(std::string_view, WindowTheme) override { return {}; }
  Result<bool> window_theme_is_dark(std::string_view) override { return false; }
  Status show_notification(std::string_view, std::string_view, std::string_view, std::optional<std::int64_t>) override { return {}; }
  Status set_window_badge(std::string_view, std::optional<std::int64_t>) override { return {}; }
  Status set_prevent_sleep(bool) override { return {}; }
};

// One figure line of name, value to three decimals and unit; print("core_seconds", 1.5, "s") gives
// "core_seconds 1.500 s".
inline void print(const char* name, double value, const char* unit) { std::printf("%s %.3f %s\n", name, value, unit); }

// Seconds the command took, or 0 when it failed.
inline double time_command(const std::string& command) {
  const auto start = Clock::now();
  // std::system runs the command through the shell, so the time includes starting the shell, and
  // any nonzero status, such as a missing program, gives 0.
  const int rc = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return rc == 0 ? seconds : 0;
}

// An sshd on 127.0.0.1 that lets the key it made in `dir` in as root; stopped on destruction.
class LoopbackSshd {
 public:
  // The port comes from the process id and lies in 20000 to 39999; pid 12345 gives 32345.
  explicit LoopbackSshd(const fs::path& dir) : dir_(dir.string()), port_(std::to_string(20000 + ::getpid() % 20000)) {
    const std::string& d = dir_;
    // Every step is joined with &&, so running_ is true only if both keys were made, the key was
    // authorised and sshd started. `-f /dev/null` gives sshd no config file, so every setting
    // comes from the `-o` options, and it writes its pid to `dir`/sshd.pid.
    running_ =
        std::system(("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key >/dev/null 2>&1 && ssh-keygen -q -t ed25519 "
                     "-N '' -f " + d + "/user_key >/dev/null 2>&1 && cp " + d + "/user_key.pub " + d +
                     "/authorized_keys && mkdir -p /run/sshd && /usr/sbin/sshd -f /dev/null -o ListenAddress=127.0.0.1 "
                     "-o Port=" + port_ + " -o HostKey=" + d + "/host_key -o AuthorizedKeysFile=" + d +
                     "/authorized_keys -o PidFile=" + d + "/sshd.pid -o StrictModes=no -o PermitRootLogin=yes -o "
                     "UsePAM=no -o \"Subsystem sftp internal-sftp\"")
                        .c_str()) == 0;
    // A fixed 300 ms wait for sshd to begin listening; nothing checks that it is ready.
    if (running_) ::usleep(300000);
  }
  ~LoopbackSshd() {
    // Kills the daemon by the pid it wrote, only when it was started; errors are discarded.
    if (running_) (void)std::system(("kill $(cat " + dir_ + "/sshd.pid) 2>/dev/null").c_str());
  }
  // Copies are deleted so that only one object kills the daemon.
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  bool running() const { return running_; }
  // The scp command (with AES-256-GCM) that copies `from` (with `options`, e.g. "-r") to `to`.
  std::string scp(const std::string& options, const std::string& from, const std::string& to) const {
    // Uses the key and port of this object; host key checks are off and known hosts go to
    // /dev/null because the host key is new in every run.
    return "scp -q " + options + " -o Ciphers=aes256-gcm@openssh.com -o StrictHostKeyChecking=no -o "
           "UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i " + dir_ + "/user_key -P " + port_ + " " + from +
           " root@127.0.0.1:" + to;
  }

 private:
  std::string dir_;
  std::string port_;
  bool running_ = false;
};

}  // namespace velmaren::bench
