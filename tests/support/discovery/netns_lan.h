// A private LAN for tests: hosts 1..N, each a network namespace with an eth0 at 192.0.2.i/24,
// joined by a bridge that lives in a namespace of its own, so that nothing here touches the
// machine's own interfaces or network. Test code runs "on" a host on a thread that has entered
// that host's namespace; every socket and thread it creates belongs there too.
//
// Needs root (ip netns). create() answers null with the reason when namespaces cannot be made;
// tests then skip with that reason.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/lan_address.h"
#include "discovery/datagrams.h"
#include "discovery/environment.h"

extern char** environ;

namespace velmaren::discovery::testing {

// Wraps a peer client so that requests to `addresses` (the hosts a test serves) get at least
// `floor_ms` to be answered: on a loaded machine the test's own peers may answer late. Every
// other address keeps the limit it was asked with, so a scan takes no longer.
inline HttpRequestFn patient_with(HttpRequestFn request, std::set<std::string> addresses,
                                  std::uint64_t floor_ms = 10'000) {
  return [request = std::move(request), addresses = std::move(addresses), floor_ms](
             const std::string& ip, std::uint16_t port, std::uint64_t timeout_ms, std::string_view text) {
    const bool served = addresses.count(ip) != 0;
    return request(ip, port, served ? std::max(timeout_ms, floor_ms) : timeout_ms, text);
  };
}

class NetnsLan {
 public:
  // Runs `ip` with the arguments; answers whether it exited with 0.
  static bool ip(std::vector<std::string> args) { return run_ip(std::move(args), nullptr); }

  // Runs `ip` with the arguments; answers its standard output, empty when it failed.
  static std::string ip_output(std::vector<std::string> args) {
    std::string out;
    return run_ip(std::move(args), &out) ? out : std::string();
  }

  static std::unique_ptr<NetnsLan> create(int hosts, std::string* why_not) {
    if (::geteuid() != 0) {
      *why_not = "network namespaces need root (ip netns); this test only runs inside them";
      return nullptr;
    }
    remove_stale_namespaces();
    std::unique_ptr<NetnsLan> lan(new NetnsLan(hosts));
    if (!lan->build()) {
      *why_not = "cannot create network namespaces with ip netns (" + lan->failed_step_ + ")";
      return nullptr;
    }
    // A LAN that never comes up fails the test (through failures()) instead of skipping it.
    if (!lan->wait_until_in_service()) {
      std::lock_guard lock(lan->mutex_);
      lan->failures_ += "the links of the test LAN were not in service after 10 s\n";
    }
    return lan;
  }

  ~NetnsLan() {
    for (const auto& name : created_) ip({"netns", "del", name});
  }

  std::string host(int i) const { return prefix_ + "-h" + std::to_string(i); }
  static std::string address(int i) { return "192.0.2." + std::to_string(i); }

  // Runs fn on a fresh thread inside host i and waits for it. A thread that cannot enter the
  // namespace, or finds interfaces there that are not this LAN's, runs nothing: the answer is
  // then the reason (empty when fn ran).
  std::string run_in(int i, const std::function<void()>& fn) {
    std::string failure;
    std::thread worker([&] {
      failure = enter(i);
      if (failure.empty()) fn();
    });
    worker.join();
    return failure;
  }

  // Starts fn on a thread inside host i; the returned owner stops and joins it. A thread that
  // cannot enter runs nothing and leaves its reason in failures().
  std::jthread start_in(int i, std::function<void(std::stop_token)> fn) {
    return std::jthread([this, i, fn = std::move(fn)](std::stop_token stop) {
      const std::string failure = enter(i);
      if (failure.empty()) {
        fn(stop);
        return;
      }
      std::lock_guard lock(mutex_);
      failures_ += failure + "\n";
    });
  }

  // Waits until a discovery responder started on host i answers on `port` there: it binds on
  // a thread of its own, and a scan sent before that finds nobody. Pings come from a socket
  // that is closed afterwards, so late answers to them reach nobody. Answers whether it answered
  // within `limit`.
  bool wait_for_responder(int i, std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    bool answered = false;
    const std::string failure = run_in(i, [&] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::string_view ping = kDiscoverTag;
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!answered && std::chrono::steady_clock::now() < deadline) {
        ::sendto(fd, ping.data(), ping.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        pollfd waiting{fd, POLLIN, 0};
        answered = ::poll(&waiting, 1, 100) > 0;
      }
      ::close(fd);
    });
    return failure.empty() && answered;
  }

  std::string failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

  // Moves host i to another address of the LAN (its old one is removed).
  bool readdress(int i, int new_host_number) {
    const int old_number = numbers_.at(static_cast<std::size_t>(i - 1));
    // Flushing the addresses also drops the host's own neighbour entries: they are made again.
    bool ok = ip({"-n", host(i), "addr", "flush", "dev", "eth0"}) &&
              ip({"-n", host(i), "addr", "add", address(new_host_number) + "/24", "brd", "+", "dev", "eth0"}) &&
              ip({"-n", host(i), "route", "replace", "default", "dev", "eth0"});
    if (!ok) return false;
    numbers_.at(static_cast<std::size_t>(i - 1)) = new_host_number;
    for (int j = 1; ok && j <= hosts_; ++j) {
      if (j == i) continue;
      ip({"-n", host(j), "neigh", "del", address(old_number), "dev", "eth0"});
      ok = ip({"-n", host(j), "neigh", "replace", address(new_host_number), "lladdr", mac(i), "nud", "permanent", "dev",
               "eth0"});
    }
    return ok && pin_neighbours(i);
  }

  // Takes host i off the LAN or puts it back.
  bool set_link(int i, bool up) { return ip({"-n", prefix_ + "-br", "link", "set", "b" + std::to_string(i), up ? "up" : "down"}); }

 private:
  // Namespaces of earlier test processes that were killed before they could clean up: ours are
  // named "vmd<pid>-...", and only those whose process is gone are removed.
  static void remove_stale_namespaces() {
    DIR* dir = ::opendir("/run/netns");
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("vmd", 0) != 0) continue;
      const auto dash = name.find('-');
      if (dash == std::string::npos || dash == 3) continue;
      const std::string digits = name.substr(3, dash - 3);
      if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t owner = static_cast<pid_t>(std::stol(digits));
      if (::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : stale) ip({"netns", "del", name});
  }

  explicit NetnsLan(int hosts) : hosts_(hosts), prefix_("vmd" + std::to_string(::getpid())) {
    for (int i = 1; i <= hosts; ++i) numbers_.push_back(i);
  }

  static bool run_ip(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), "ip");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out != nullptr) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
      ::close(pipe_fds[1]);
      if (spawned == 0) {
        char buffer[4096];
        for (;;) {
          const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
          if (got > 0) {
            out->append(buffer, static_cast<std::size_t>(got));
          } else if (got == 0 || errno != EINTR) {
            break;
          }
        }
      }
      ::close(pipe_fds[0]);
    }
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The kernel puts a new link into service on a work queue of its own, rate-limited to about
  // once a second and much later on a loaded machine: until then the link has no queueing
  // discipline ("noop" drops every packet) and a bridge port does not forward. A datagram sent
  // before that is lost, so a scan's short window would find nobody.
  static bool link_in_service(const std::string& name_space, const std::string& device, bool bridge_port) {
    const json links = json::parse(ip_output({"-j", "-d", "-n", name_space, "link", "show", "dev", device}), nullptr,
                                   false);
    if (!links.is_array() || links.size() != 1 || !links[0].is_object()) return false;
    const json& link = links[0];
    if (link.value("operstate", "") != "UP" || link.value("qdisc", "noop") == "noop") return false;
    if (!bridge_port) return true;
    const json port = link.value("linkinfo", json::object()).value("info_slave_data", json::object());
    return port.value("state", "") == "forwarding";
  }

  bool wait_until_in_service(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 1; i <= hosts_; ++i) {
      for (;;) {
        const bool up = link_in_service(host(i), "eth0", false) &&
                        link_in_service(prefix_ + "-br", "b" + std::to_string(i), true);
        if (up) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

  bool step(std::vector<std::string> args) {
    if (ip(args)) return true;
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    failed_step_ = "ip " + text;
    return false;
  }

  bool add_namespace(const std::string& name) {
    if (!step({"netns", "add", name})) return false;
    created_.push_back(name);
    return true;
  }

  bool build() {
    const std::string bridge = prefix_ + "-br";
    if (!add_namespace(bridge) || !step({"-n", bridge, "link", "add", "br0", "type", "bridge"}) ||
        !step({"-n", bridge, "link", "set", "br0", "up"}) || !step({"-n", bridge, "link", "set", "lo", "up"})) {
      return false;
    }
    for (int i = 1; i <= hosts_; ++i) {
      const std::string h = host(i);
      const std::string port = "b" + std::to_string(i);
      // The pair is made inside the host and its far end put straight into the bridge's
      // namespace: no interface ever appears in the machine's own namespace.
      if (!add_namespace(h) ||
          !step({"-n", h, "link", "add", "eth0", "address", mac(i), "type", "veth", "peer", "name", port, "netns",
                 bridge}) ||
          !step({"-n", bridge, "link", "set", port, "master", "br0", "up"}) ||
          !step({"-n", h, "addr", "add", address(i) + "/24", "brd", "+", "dev", "eth0"}) ||
          !step({"-n", h, "link", "set", "eth0", "up"}) || !step({"-n", h, "link", "set", "lo", "up"}) ||
          !step({"-n", h, "route", "add", "default", "dev", "eth0"})) {
        return false;
      }
    }
    for (int i = 1; i <= hosts_; ++i) {
      if (!pin_neighbours(i)) {
        failed_step_ = "neighbour entries of " + host(i);
        return false;
      }
    }
    return true;
  }

  // The kernel keeps one neighbour table for all namespaces (1024 entries by default), and
  // the scans of tests running beside this one fill it with the silent addresses they probe.
  // A host that then finds no room for its peer's entry drops the packet; even a broadcast
  // needs an entry. Fixed entries for the LAN's own addresses take no room in that table.
  bool pin_neighbours(int i) {
    std::vector<std::pair<std::string, std::string>> entries = {{"192.0.2.255", "ff:ff:ff:ff:ff:ff"},
                                                                {"255.255.255.255", "ff:ff:ff:ff:ff:ff"}};
    for (int j = 1; j <= hosts_; ++j) {
      if (j != i) entries.emplace_back(address(numbers_.at(static_cast<std::size_t>(j - 1))), mac(j));
    }
    for (const auto& [ip_address, link_address] : entries) {
      if (!ip({"-n", host(i), "neigh", "replace", ip_address, "lladdr", link_address, "nud", "permanent", "dev", "eth0"})) {
        return false;
      }
    }
    return true;
  }

  // Host i's link address: fixed, so that the others' neighbour entries can name it.
  static std::string mac(int i) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:c0:00:02:%02x", i & 0xff);
    return text;
  }

  std::string enter(int i) {
    const std::string path = "/run/netns/" + host(i);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) ::close(fd);
      return "cannot enter " + path;
    }
    ::close(fd);
    // Refuse to run anything unless this thread sees exactly the test LAN.
    for (const auto& entry : list_interface_addresses()) {
      const bool lan = entry.name == "eth0" && (entry.address >> 8) == ((192u << 16) | (0u << 8) | 2u);
      const bool loop = entry.name == "lo";
      if (!lan && !loop) return "unexpected interface " + entry.name + " in " + path;
    }
    return {};
  }

  int hosts_;
  std::vector<int> numbers_;  // the last byte of each host's current address
  std::string prefix_;
  std::vector<std::string> created_;
  std::string failed_step_;
  std::mutex mutex_;
  std::string failures_;
};

}  // namespace velmaren::discovery::testing
