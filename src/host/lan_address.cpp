/*
 * Classifies network interfaces by name and address and picks this computer's LAN addresses.
 * list_interface_addresses reads the IPv4 address of each interface, route_address asks the
 * routing table which source address reaches outside, and choose_local_ip and lan_ipv4_candidates
 * rank interface addresses by name and range scores. The ranking functions take the interface list
 * as an argument; get_local_ip and list_lan_ipv4_candidates feed them the live readings.
 */
#include "host/lan_address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <initializer_list>

#include "core/helpers.h"
#include "core/text.h"

namespace velmaren {
namespace {

// Nothing is ever sent here: connecting a UDP socket only asks the routing table.
constexpr const char* kRouteProbeAddress = "198.51.100.1";

// Substring matching on lowercased names, so "tun" matches any name containing it, and "lan" in
// is_wifi_or_ethernet also matches "wlan0".
bool contains_any(const std::string& lower, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

bool starts_with(const std::string& lower, std::string_view prefix) {
  return lower.compare(0, prefix.size(), prefix) == 0;
}

const std::initializer_list<std::string_view> kVpnWords = {
    "tap", "tun", "wintun", "cfw", "clash", "v2ray", "xray", "vpn", "wireguard", "openvpn",
    "tailscale", "zerotier", "hamachi", "utun"};

const std::initializer_list<std::string_view> kVirtualWords = {
    "vbox", "vmnet", "vmware", "vethernet", "hyper-v", "wsl", "bluetooth", "蓝牙", "p2p", "awdl"};

// Addresses are host-order integers with the first dotted octet in the top byte, as parse_ipv4 and
// list_interface_addresses produce them.
unsigned first_octet(std::uint32_t a) { return a >> 24; }
unsigned second_octet(std::uint32_t a) { return (a >> 16) & 0xFF; }

bool in_10(std::uint32_t a) { return first_octet(a) == 10; }
bool in_172_16(std::uint32_t a) {
  return first_octet(a) == 172 && second_octet(a) >= 16 && second_octet(a) <= 31;
}
bool in_192_168(std::uint32_t a) { return first_octet(a) == 192 && second_octet(a) == 168; }
bool in_loopback(std::uint32_t a) { return first_octet(a) == 127; }
bool in_link_local(std::uint32_t a) { return first_octet(a) == 169 && second_octet(a) == 254; }
bool in_cgnat(std::uint32_t a) {
  return first_octet(a) == 100 && second_octet(a) >= 64 && second_octet(a) <= 127;
}
bool in_benchmark(std::uint32_t a) {
  return first_octet(a) == 198 && (second_octet(a) == 18 || second_octet(a) == 19);
}

}  // namespace

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::string copy(text);
  in_addr addr{};
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return std::nullopt;
  // Host order lets the octet helpers and ipv4_text work on the result; text that inet_pton
  // rejects, such as a host name, gives nothing.
  return ntohl(addr.s_addr);
}

bool is_vpn_interface(std::string_view name) {
  return contains_any(to_lower_unicode(name), kVpnWords);
}

// Broader than is_left_out_of_lan_list: any name starting with "lo" and every VPN name are ignored
// here, whereas the LAN list drops only "lo" and "lo0" and keeps VPN interfaces with a penalty.
bool is_ignored_interface(std::string_view name) {
  const std::string lower = to_lower_unicode(name);
  return starts_with(lower, "lo") || starts_with(lower, "br-") ||
         contains_any(lower, {"loopback", "docker", "veth"}) || contains_any(lower, kVpnWords) ||
         contains_any(lower, kVirtualWords);
}

bool is_left_out_of_lan_list(std::string_view name) {
  const std::string lower = to_lower_unicode(name);
  return lower == "lo" || lower == "lo0" || starts_with(lower, "br-") ||
         contains_any(lower, {"loopback", "docker", "veth"}) || contains_any(lower, kVirtualWords);
}

bool is_wifi_or_ethernet(std::string_view name) {
  const std::string lower = to_lower_unicode(name);
  return contains_any(lower, {"wlan", "wi-fi", "wifi", "ethernet", "以太网", "无线", "lan"}) ||
         starts_with(lower, "en") || starts_with(lower, "eth");
}

std::vector<Ipv4Candidate> score_ipv4_candidates(const std::vector<InterfaceAddress>& interfaces,
                                                 const std::optional<std::string>& route_address,
                                                 bool strict) {
  std::vector<Ipv4Candidate> out;
  for (const auto& entry : interfaces) {
    const std::uint32_t a = entry.address;
    // The strict pass drops ignored interfaces; the lenient pass keeps them but still applies the
    // address filters below.
    if (strict && is_ignored_interface(entry.name)) continue;
    if (in_loopback(a) || in_link_local(a)) continue;
    if (in_cgnat(a) && !is_vpn_interface(entry.name)) continue;
    if (in_benchmark(a)) continue;
    int score = in_10(a) ? 20 : in_172_16(a) ? 30 : in_192_168(a) ? 40 : 1;
    if (is_wifi_or_ethernet(entry.name)) score += 50;
    std::string text = ipv4_text(a);
    if (route_address && *route_address == text) score += 100;
    out.push_back({std::move(text), score});
  }
  return out;
}

std::string choose_local_ip(const std::vector<InterfaceAddress>& interfaces,
                            const std::optional<std::string>& route_address) {
  auto candidates = score_ipv4_candidates(interfaces, route_address, true);
  if (candidates.empty()) candidates = score_ipv4_candidates(interfaces, route_address, false);
  if (!candidates.empty()) {
    // stable_sort keeps interface order among equal scores, so the earliest interface wins a tie.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& x, const auto& y) { return x.score > y.score; });
    return candidates.front().address;
  }
  return route_address.value_or("127.0.0.1");
}

std::vector<std::string> lan_ipv4_candidates(const std::vector<InterfaceAddress>& interfaces,
                                             const std::string& local_ip) {
  std::vector<Ipv4Candidate> scored;
  for (const auto& entry : interfaces) {
    if (is_left_out_of_lan_list(entry.name)) continue;
    const std::uint32_t a = entry.address;
    const bool vpn = is_vpn_interface(entry.name);
    if (!(in_10(a) || in_172_16(a) || in_192_168(a) || (in_cgnat(a) && vpn))) continue;
    int score = is_wifi_or_ethernet(entry.name) ? 100 : 50;
    score += in_10(a) ? 10 : in_172_16(a) ? 20 : in_192_168(a) ? 30 : 0;
    if (vpn) score -= 100;
    scored.push_back({ipv4_text(a), score});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.score > y.score; });
  std::vector<std::string> out;
  for (auto& candidate : scored) {
    // Duplicates are dropped after sorting, so each address keeps its best-scored position.
    if (std::find(out.begin(), out.end(), candidate.address) == out.end()) {
      out.push_back(std::move(candidate.address));
    }
  }
  const auto chosen = std::find(out.begin(), out.end(), local_ip);
  // Moves the local address to the front while the others keep their order: [A, B, C] with local C
  // becomes [C, A, B]; an address not in the list changes nothing.
  if (chosen != out.end() && chosen != out.begin()) std::rotate(out.begin(), chosen, chosen + 1);
  return out;
}

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // A failed getifaddrs gives an empty list rather than an error.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // Only IPv4 entries are kept; an interface with several IPv4 addresses yields one entry for
    // each.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    InterfaceAddress entry{it->ifa_name, ntohl(sin->sin_addr.s_addr)};
    if (it->ifa_netmask != nullptr && it->ifa_netmask->sa_family == AF_INET) {
      entry.netmask = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    }
    if ((it->ifa_flags & IFF_BROADCAST) != 0 && it->ifa_broadaddr != nullptr &&
        it->ifa_broadaddr->sa_family == AF_INET) {
      entry.broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_broadaddr)->sin_addr.s_addr);
    }
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

Result<UniqueFd> bind_udp_any() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Err(error_to_string(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Err(error_to_string(errno));
  }
  return fd;
}

std::optional<std::string> route_address() {
  auto socket = bind_udp_any();
  if (!socket) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  inet_pton(AF_INET, kRouteProbeAddress, &target.sin_addr);
  int rc;
  do {
    rc = ::connect(socket->get(), reinterpret_cast<sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  // A failed connect, for example when no route exists, gives nothing; otherwise getsockname
  // reports the source address the kernel chose for that route.
  if (rc != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(socket->get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  return ipv4_text(ntohl(local.sin_addr.s_addr));
}

std::string get_local_ip() { return choose_local_ip(list_interface_addresses(), route_address()); }

std::vector<std::string> list_lan_ipv4_candidates() {
  return lan_ipv4_candidates(list_interface_addresses(), get_local_ip());
}

}  // namespace velmaren
