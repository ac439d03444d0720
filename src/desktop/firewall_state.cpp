/*
 * Finds whether ufw or firewalld filters traffic, and whether it lets in both ports of kPorts.
 * probe_firewall tries ufw, then firewalld. Each probe checks that its program is on PATH, runs it
 * within the time limit and parses the output; both parsers read port text through entry_holds and
 * range_holds. An inactive or absent firewall yields nothing, so the next one is tried. A firewall
 * whose rules cannot be read counts as active with the ports closed.
 */
#include "desktop/firewall_state.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/child_process.h"
#include "discovery/datagrams.h"
#include "protocol/wire.h"

namespace velmaren {
namespace {

struct Port {
  std::uint16_t number;
  std::string_view protocol;  // "tcp" or "udp"
};

// Each parser keeps one verdict per entry, in this order.
constexpr Port kPorts[] = {{kPeerPort, "tcp"}, {discovery::kDiscoveryPort, "udp"}};

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A trailing newline adds no empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<unsigned long> number(std::string_view text) {
  // Accepts at most five characters and only digits, so the value stays at most 99999 and signs or
  // spaces fail.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value;
}

// "38888", "38000:39000" (ufw) or "38000-39000" (firewalld) holds the port.
bool range_holds(std::string_view range, std::uint16_t port) {
  // A single port is its own range: "38888" gives low = high = 38888. An empty side, such as
  // "38000:", fails to parse and holds nothing.
  const std::size_t dash = range.find_first_of(":-");
  const auto low = number(range.substr(0, dash));
  const auto high = dash == std::string_view::npos ? low : number(range.substr(dash + 1));
  return low && high && *low <= port && port <= *high;
}

// A port entry "PORTS[/PROTO]" where PORTS is a comma list of ports and ranges; no protocol
// stands for both. nullopt when the text is no port entry.
std::optional<bool> entry_holds(std::string_view entry, const Port& port) {
  std::string_view ports = entry;
  std::string_view protocol;
  if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    ports = entry.substr(0, slash);
    protocol = entry.substr(slash + 1);
    if (protocol != "tcp" && protocol != "udp") return std::nullopt;
  }
  // Words such as "Anywhere" or an address contain other characters and come back nullopt, which
  // the parsers read as no port entry. A list like "22,38000:39000/tcp" is tested range by range.
  if (ports.empty() || ports.find_first_not_of("0123456789,:-") != std::string_view::npos) return std::nullopt;
  bool holds = false;
  while (!ports.empty()) {
    const std::size_t comma = ports.find(',');
    holds = holds || range_holds(ports.substr(0, comma), port.number);
    if (comma == std::string_view::npos) break;
    ports.remove_prefix(comma + 1);
  }
  // A port inside the range still fails if the entry names the other protocol.
  return holds && (protocol.empty() || protocol == port.protocol);
}

bool is_executable_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without PATH, only /usr/bin and /bin are searched; empty PATH entries are skipped.
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// The "ENABLED=yes|no" line of ufw.conf; nullopt when it cannot be read.
std::optional<bool> ufw_conf_enabled(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  for (std::string line; std::getline(file, line);) {
    // The first ENABLED= line decides. Quotes are dropped, so ENABLED="yes" counts as on and any
    // other value as off.
    if (line.rfind("ENABLED=", 0) != 0) continue;
    std::string value = line.substr(8);
    std::erase(value, '"');
    std::erase(value, '\'');
    return value == "yes";
  }
  return std::nullopt;
}

std::optional<FirewallState> probe_ufw(const FirewallProbe& probe) {
  if (!is_executable_on_path("ufw")) return std::nullopt;
  const auto status = run_and_wait({"ufw", "status", "verbose"}, probe.limit);
  if (status.ok() && status->exited && status->exit_code == 0) {
    // ufw is installed but inactive, so returning nullopt lets firewalld be tried.
    if (status->output.find("Status: active") == std::string::npos) return std::nullopt;
    return FirewallState{FirewallKind::ufw, ufw_status_allows_ports(status->output)};
  }
  // Refused without root, or no answer: the configuration still says whether ufw runs.
  if (status.ok() && ufw_conf_enabled(probe.ufw_conf) == false) return std::nullopt;
  // Reached when the status call gave no result, or when it failed and ufw.conf says enabled or
  // cannot be read. Only an explicit "no" in ufw.conf lets firewalld be tried.
  return FirewallState{FirewallKind::ufw, false};
}

std::optional<FirewallState> probe_firewalld(const FirewallProbe& probe) {
  if (!is_executable_on_path("firewall-cmd")) return std::nullopt;
  const auto state = run_and_wait({"firewall-cmd", "--state"}, probe.limit);
  if (!state.ok()) return FirewallState{FirewallKind::firewalld, false};  // no answer in time
  if (!state->exited || state->exit_code != 0) return std::nullopt;      // "not running"
  const auto zone = run_and_wait({"firewall-cmd", "--list-all"}, probe.limit);
  if (!zone.ok() || !zone->exited || zone->exit_code != 0) return FirewallState{FirewallKind::firewalld, false};
  return FirewallState{FirewallKind::firewalld, firewalld_zone_allows_ports(zone->output)};
}

}  // namespace

bool ufw_status_allows_ports(std::string_view status) {
  bool default_allows = false;
  // One slot per port, empty until the first rule that covers that port; later rules for that port
  // are skipped.
  std::optional<bool> decided[std::size(kPorts)];
  for (const std::string_view line : lines(status)) {
    if (line.starts_with("Default:")) {
      // For example, "Default: deny (incoming), allow (outgoing)" sets false. The default applies
      // only to ports that no rule decides.
      default_allows = line.find("allow (incoming)") != std::string_view::npos;
      continue;
    }
    const std::vector<std::string> w = words(line);
    // "To [proto] Action [IN|OUT] From": the action is the first of these words.
    std::size_t action = 0;
    while (action < w.size() && w[action] != "ALLOW" && w[action] != "DENY" && w[action] != "REJECT" &&
           w[action] != "LIMIT") {
      ++action;
    }
    // Skips lines with no action word, such as the "To Action From" header, and lines that begin
    // with one; outbound rules are skipped too.
    if (action == 0 || action >= w.size()) continue;
    if (action + 1 < w.size() && w[action + 1] == "OUT") continue;
    const bool allows = w[action] == "ALLOW" || w[action] == "LIMIT";
    for (std::size_t p = 0; p < std::size(kPorts); ++p) {
      if (decided[p]) continue;
      bool matches = false;
      bool any_port = true;
      for (std::size_t i = 0; i < action; ++i) {
        const std::string& word = w[i];
        if (word == "(v6)") continue;
        // The install's profile, bare or in parentheses, covers both ports.
        if (word == kFirewallProfileUfw || word == "(" + std::string(kFirewallProfileUfw) + ")") {
          matches = true;
          any_port = false;
        } else if (const auto holds = entry_holds(word, kPorts[p])) {
          matches = matches || *holds;
          any_port = false;
        }
      }
      // A rule that names no port ("Anywhere", an address, an interface) covers every port.
      if (matches || any_port) decided[p] = allows;
    }
  }
  // Every port must be allowed, either by its deciding rule or else by the default.
  for (const auto& d : decided) {
    if (!d.value_or(default_allows)) return false;
  }
  return true;
}

bool firewalld_zone_allows_ports(std::string_view zone) {
  bool opened[std::size(kPorts)] = {};
  for (const std::string_view line : lines(zone)) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    // An ACCEPT target or the installed service opens everything at once; otherwise each port
    // needs its own ports entry.
    if (w[0] == "target:" && w.size() > 1 && w[1] == "ACCEPT") return true;
    if (w[0] == "services:") {
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] == kFirewallServiceFirewalld) return true;
      }
    }
    if (w[0] == "ports:") {
      for (std::size_t i = 1; i < w.size(); ++i) {
        for (std::size_t p = 0; p < std::size(kPorts); ++p) {
          // firewalld always names the protocol.
          if (w[i].find('/') != std::string::npos && entry_holds(w[i], kPorts[p]).value_or(false)) opened[p] = true;
        }
      }
    }
  }
  for (const bool open : opened) {
    if (!open) return false;
  }
  return true;
}

FirewallState probe_firewall(const FirewallProbe& probe) {
  // An active ufw wins. With neither firewall found active, the default state is none with ports
  // allowed.
  if (auto ufw = probe_ufw(probe)) return *ufw;
  if (auto firewalld = probe_firewalld(probe)) return *firewalld;
  return FirewallState{};
}

std::optional<std::string> find_firewall_tool(FirewallKind preferred) {
  std::vector<std::string> tools;
  // Both tools are tried in either case; the preferred kind only sets which one is looked for
  // first.
  if (preferred == FirewallKind::firewalld) tools = {"firewall-config", "gufw"};
  else tools = {"gufw", "firewall-config"};
  for (const std::string& tool : tools) {
    if (is_executable_on_path(tool)) return tool;
  }
  return std::nullopt;
}

std::string firewall_allow_command(FirewallKind kind) {
  const std::string tcp = std::to_string(kPeerPort) + "/tcp";
  const std::string udp = std::to_string(discovery::kDiscoveryPort) + "/udp";
  switch (kind) {
    case FirewallKind::ufw:
      return "sudo ufw allow " + tcp + " && sudo ufw allow " + udp;
    case FirewallKind::firewalld:
      return "sudo firewall-cmd --permanent --add-port=" + tcp + " --add-port=" + udp +
             " && sudo firewall-cmd --reload";
    case FirewallKind::none:
      break;
  }
  return "";
}

}  // namespace velmaren
