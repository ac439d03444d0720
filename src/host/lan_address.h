// This device's LAN address: the one address it announces, and every private address it has,
// best first. The choices are pure functions of an interface list and a route address, so that
// they are tested without the host's interfaces; the wrappers at the end read the real ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace velmaren {

// One IPv4 address of one interface, as the system lists them.
struct InterfaceAddress {
  std::string name;
  std::uint32_t address = 0;  // host byte order
  std::uint32_t netmask = 0;  // host byte order; 0 when the system gave none
  // The interface's IPv4 broadcast address, when its broadcast flag is set and it reports one.
  std::optional<std::uint32_t> broadcast = std::nullopt;
};

struct Ipv4Candidate {
  std::string address;  // dotted decimal
  int score = 0;
};

std::string ipv4_text(std::uint32_t address);
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

bool is_vpn_interface(std::string_view name);
bool is_ignored_interface(std::string_view name);
// Names whose addresses never enter the LAN list (VPN names stay in and are scored down).
bool is_left_out_of_lan_list(std::string_view name);
bool is_wifi_or_ethernet(std::string_view name);

std::vector<Ipv4Candidate> score_ipv4_candidates(const std::vector<InterfaceAddress>& interfaces,
                                                 const std::optional<std::string>& route_address,
                                                 bool strict);
// The announced address: best candidate of the strict pass, else of the lenient pass, else the
// route address, else "127.0.0.1".
std::string choose_local_ip(const std::vector<InterfaceAddress>& interfaces,
                            const std::optional<std::string>& route_address);
// Distinct private addresses, best first, with `local_ip` moved to the front when present.
std::vector<std::string> lan_ipv4_candidates(const std::vector<InterfaceAddress>& interfaces,
                                             const std::string& local_ip);

// The host's interface addresses (empty when they cannot be listed).
std::vector<InterfaceAddress> list_interface_addresses();
// The local address the system would use toward the internet (a UDP connect: nothing is sent).
std::optional<std::string> route_address();
// A UDP socket bound to 0.0.0.0 on a port the system picks, or the bind's error text.
Result<UniqueFd> bind_udp_any();

std::string get_local_ip();
std::vector<std::string> list_lan_ipv4_candidates();

}  // namespace velmaren
