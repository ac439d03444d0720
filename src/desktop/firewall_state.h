// What the local firewall does to the two ports peers reach us on (the peer port, TCP, and the
// discovery port, UDP), read from ufw or firewalld, and what the user can do about it: the
// desktop's firewall tool, or the command that opens both ports.
//
// Every call of a firewall tool is bounded in time; a tool that does not answer within the
// bound is ended and counts as "cannot tell", which never claims the ports are open.
//
// Threading: any thread; nothing here keeps state.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmaren {

enum class FirewallKind { none, ufw, firewalld };

struct FirewallState {
  FirewallKind active = FirewallKind::none;  // the firewall that filters, none when none does
  // Both ports reach us: no firewall is active, or the active one lets both in. False when it
  // blocks either, and when its state could not be read.
  bool allows_ports = true;
};

struct FirewallProbe {
  std::chrono::milliseconds limit{3000};  // for each call of a tool
  // Read when "ufw status" is refused (it needs root): its ENABLED line tells whether ufw runs.
  std::string ufw_conf = "/etc/ufw/ufw.conf";
};

// The name of the ufw application profile and of the firewalld service that the install puts
// in place for the two ports.
inline constexpr std::string_view kFirewallProfileUfw = "VelMaren";
inline constexpr std::string_view kFirewallServiceFirewalld = "velmaren";

// ufw first (its status), then firewalld (its state, then its default zone). A tool that is
// not installed is no firewall.
FirewallState probe_firewall(const FirewallProbe& probe = {});

// The two parsers, on the output of "ufw status verbose" and "firewall-cmd --list-all".
// ufw: the first rule matching a port decides (ALLOW and LIMIT let it in), otherwise the
// default incoming policy. firewalld: a zone target of ACCEPT, our service, or a port entry
// (single or range) for each port.
bool ufw_status_allows_ports(std::string_view status);
bool firewalld_zone_allows_ports(std::string_view zone);

// The first of these programs found on PATH, as its name.
std::optional<std::string> find_firewall_tool(FirewallKind preferred);

// The command that opens both ports with that firewall (empty for none).
std::string firewall_allow_command(FirewallKind kind);

}  // namespace velmaren
