/*
 * Computes scan destinations from an interface list, collecting addresses as integers in a
 * std::set so duplicates across interfaces vanish and the output comes out in numeric order before
 * as_texts formats it.
 */
#include "discovery/scan_targets.h"

#include <cstdint>
#include <set>

namespace velmaren::discovery {
namespace {

constexpr std::uint32_t octets(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

std::vector<std::string> as_texts(const std::set<std::uint32_t>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const std::uint32_t address : addresses) out.push_back(ipv4_text(address));
  return out;
}

}  // namespace

std::vector<std::string> broadcast_targets(const std::vector<InterfaceAddress>& interfaces) {
  std::set<std::uint32_t> targets;
  for (const auto& entry : interfaces) {
    if (is_ignored_interface(entry.name)) continue;
    const std::uint32_t a = entry.address >> 24;
    const std::uint32_t b = (entry.address >> 16) & 0xFF;
    if (entry.broadcast) targets.insert(*entry.broadcast);
    targets.insert((entry.address & 0xFFFFFF00u) | 0xFF);
    if (a == 10) targets.insert(octets(10, b, 255, 255));
    if (a == 172 && b >= 16 && b <= 31) targets.insert(octets(172, b, 255, 255));
    if (a == 192 && b == 168) targets.insert(octets(192, 168, 255, 255));
  }
  targets.insert(0xFFFFFFFFu);
  return as_texts(targets);
}

std::vector<std::string> probe_addresses(const std::vector<InterfaceAddress>& interfaces) {
  std::set<std::uint32_t> hosts;
  for (const auto& entry : interfaces) {
    if (is_ignored_interface(entry.name)) continue;
    const std::uint32_t network = entry.address & 0xFFFFFF00u;
    for (std::uint32_t h = 1; h <= 254; ++h) {
      if (network + h != entry.address) hosts.insert(network + h);
    }
  }
  return as_texts(hosts);
}

}  // namespace velmaren::discovery
