#include "discovery/scan_targets.h"

#include <gtest/gtest.h>

#include <set>

namespace velmaren::discovery {
namespace {

using Strings = std::set<std::string>;

InterfaceAddress iface(const char* name, const char* address, const char* broadcast = nullptr) {
  InterfaceAddress entry;
  entry.name = name;
  entry.address = *parse_ipv4(address);
  entry.netmask = 0xFFFFFF00u;
  if (broadcast != nullptr) entry.broadcast = *parse_ipv4(broadcast);
  return entry;
}

Strings as_set(const std::vector<std::string>& texts) {
  const Strings set(texts.begin(), texts.end());
  EXPECT_EQ(set.size(), texts.size()) << "every address at most once";
  return set;
}

// Where the discover request goes: the interface's broadcast, its /24 form, the wide form of
// its private range, and the global broadcast; interfaces that are ignored add nothing.
TEST(BroadcastTargets, FollowTheInterfaceList) {
  struct Case {
    const char* note;
    std::vector<InterfaceAddress> interfaces;
    Strings targets;
  };
  const Case cases[] = {
      {"home network: the broadcast equals the /24 form",
       {iface("en0", "192.168.1.23", "192.168.1.255")},
       {"192.168.1.255", "192.168.255.255", "255.255.255.255"}},
      {"a /23 in 10/8: four targets",
       {iface("en0", "10.20.30.40", "10.20.31.255")},
       {"10.20.31.255", "10.20.30.255", "10.20.255.255", "255.255.255.255"}},
      {"172.31 is private", {iface("eth0", "172.31.5.9", "172.31.5.255")},
       {"172.31.5.255", "172.31.255.255", "255.255.255.255"}},
      {"172.32 is not", {iface("eth0", "172.32.5.9", "172.32.5.255")},
       {"172.32.5.255", "255.255.255.255"}},
      {"public address: only its own forms", {iface("eth0", "192.0.2.1", "192.0.2.255")},
       {"192.0.2.255", "255.255.255.255"}},
      {"no broadcast flag: the /24 form still", {iface("eth0", "192.0.2.1")}, {"192.0.2.255", "255.255.255.255"}},
      {"ignored interfaces add nothing",
       {iface("lo", "127.0.0.1"), iface("docker0", "172.17.0.1", "172.17.255.255"),
        iface("veth12", "10.1.1.1", "10.1.1.255"), iface("br-1a2b", "172.18.0.1", "172.18.255.255"),
        iface("tun0", "10.8.0.2"), iface("utun3", "10.9.0.2")},
       {"255.255.255.255"}},
      {"no interfaces", {}, {"255.255.255.255"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(as_set(broadcast_targets(c.interfaces)), c.targets);
  }
}

// Which hosts are probed: the 253 other hosts of each kept address's /24, each once.
TEST(ProbeAddresses, SweepEveryOtherHostOfEachSlash24) {
  const auto home = as_set(probe_addresses({iface("en0", "192.168.1.23", "192.168.1.255")}));
  EXPECT_EQ(home.size(), 253u);
  EXPECT_TRUE(home.count("192.168.1.1"));
  EXPECT_TRUE(home.count("192.168.1.254"));
  EXPECT_FALSE(home.count("192.168.1.23")) << "not this computer";
  EXPECT_FALSE(home.count("192.168.1.0"));
  EXPECT_FALSE(home.count("192.168.1.255"));

  // A /23 netmask still sweeps only the address's own /24.
  const auto wide = as_set(probe_addresses({iface("en0", "10.20.30.40", "10.20.31.255")}));
  EXPECT_EQ(wide.size(), 253u);
  EXPECT_TRUE(wide.count("10.20.30.1"));
  EXPECT_FALSE(wide.count("10.20.31.1"));

  // An address outside the private ranges is swept too.
  EXPECT_EQ(probe_addresses({iface("eth0", "172.32.5.9")}).size(), 253u);
}

TEST(ProbeAddresses, CollapsesSharedNetworksAndSkipsIgnoredInterfaces) {
  const auto two_networks =
      probe_addresses({iface("en0", "192.168.1.23"), iface("en1", "10.0.0.5"), iface("lo", "127.0.0.1"),
                       iface("docker0", "172.17.0.1")});
  EXPECT_EQ(as_set(two_networks).size(), 506u);
  // Two addresses in one /24: each leaves out only itself, the other is swept.
  const auto shared = as_set(probe_addresses({iface("en0", "192.168.1.23"), iface("en1", "192.168.1.24")}));
  EXPECT_EQ(shared.size(), 254u);
  EXPECT_TRUE(probe_addresses({}).empty());
}

}  // namespace
}  // namespace velmaren::discovery
