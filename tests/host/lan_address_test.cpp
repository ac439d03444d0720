/*
 * Checks how the announced IPv4 address and the LAN address list are picked from a list of
 * interface addresses and an optional route address. Each case feeds the chosen address into
 * lan_ipv4_candidates, so one wrong choice shows in both results. The name tests fix which
 * interfaces count as ignored, VPN, left out of the list or Wi-Fi/Ethernet. The remaining tests
 * cover the scores of the strict and lenient passes, IPv4 text parsing and a UDP bind.
 */
#include "host/lan_address.h"

#include <gtest/gtest.h>

namespace velmaren {
namespace {

// Every literal passed here must be a well-formed address, since the parsed result is dereferenced
// unchecked.
InterfaceAddress iface(const char* name, const char* address) {
  return {name, *parse_ipv4(address)};
}

using Strings = std::vector<std::string>;

// The announced address and the LAN list for one interface list and route; each row is a
// situation the scorer has got wrong before it was tied down (route bonus, VPN fallback, proxy
// ranges, duplicates, order of equal scores).
TEST(LanAddress, ChoosesAnnouncedAddressAndLanList) {
  struct Case {
    const char* note;
    std::vector<InterfaceAddress> interfaces;
    std::optional<std::string> route;
    std::string chosen;
    Strings lan;
  };
  // Across these rows: with no usable candidate the choice falls back to the loopback address,
  // which is never listed; a CGNAT or proxy-range address is not chosen on a plain interface,
  // while another 100.x or a link-local address is chosen when nothing better exists but stays off
  // the list; when the chosen address is listed it comes first.
  const Case cases[] = {
      {"route bonus beats a better range; chosen moves first in the LAN list",
       {iface("en0", "192.168.1.10"), iface("en5", "10.0.0.3")}, "10.0.0.3", "10.0.0.3",
       {"10.0.0.3", "192.168.1.10"}},
      {"without a route the better range wins",
       {iface("en0", "192.168.1.10"), iface("en5", "10.0.0.3")}, std::nullopt, "192.168.1.10",
       {"192.168.1.10", "10.0.0.3"}},
      {"equal scores keep the system's order",
       {iface("eth1", "192.168.2.7"), iface("eth0", "192.168.1.7")}, std::nullopt, "192.168.2.7",
       {"192.168.2.7", "192.168.1.7"}},
      {"only a VPN besides loopback: lenient pass takes it, LAN list scores it down",
       {iface("lo0", "127.0.0.1"), iface("utun4", "100.96.0.5")}, "100.96.0.5", "100.96.0.5",
       {"100.96.0.5"}},
      {"CGNAT address on a plain interface is never chosen nor listed",
       {iface("lo", "127.0.0.1"), iface("eth0", "100.96.0.5")}, std::nullopt, "127.0.0.1", {}},
      {"other 100.x on a plain interface: chosen with base 1, not listed",
       {iface("eth0", "100.5.0.1")}, std::nullopt, "100.5.0.1", {}},
      {"proxy fake range is never chosen or listed",
       {iface("en0", "198.18.0.1"), iface("wlan0", "172.20.1.2")}, "198.18.0.1", "172.20.1.2",
       {"172.20.1.2"}},
      {"no network at all", {iface("lo", "127.0.0.1")}, std::nullopt, "127.0.0.1", {}},
      {"route through link-local only: the route address itself",
       {iface("eth0", "169.254.3.4")}, "169.254.3.4", "169.254.3.4", {}},
      {"the same address on two interfaces is listed once",
       {iface("eth0", "192.168.1.5"), iface("wlan0", "192.168.1.5")}, std::nullopt,
       "192.168.1.5", {"192.168.1.5"}},
      {"a public choice leaves the LAN list unchanged",
       {iface("eth0", "203.0.113.9"), iface("docker0", "172.17.0.1")}, "203.0.113.9",
       "203.0.113.9", {}},
      {"bridge100 is not ignored; br- is",
       {iface("br-1a2b", "192.168.50.1"), iface("bridge100", "10.1.1.1")}, std::nullopt,
       "10.1.1.1", {"10.1.1.1"}},
      {"VPN stays in the LAN list below plain interfaces",
       {iface("tun0", "10.8.0.2"), iface("enp3s0", "192.168.0.20")}, std::nullopt,
       "192.168.0.20", {"192.168.0.20", "10.8.0.2"}},
      {"172 outside 16-31 is a public-like address",
       {iface("eth0", "172.32.0.1")}, std::nullopt, "172.32.0.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The route is the address the system would use outbound; it gives the address it matches a
    // bonus rather than being taken as the answer.
    const std::string chosen = choose_local_ip(c.interfaces, c.route);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(lan_ipv4_candidates(c.interfaces, chosen), c.lan);
  }
}

// The route bonus is 100: utun4 scores 1 + 100 = 101 in the lenient pass, so en5's 170 in the
// strict pass is its range score of 70 plus 100, against 90 for 192.168.1.10. The strict pass
// drops the VPN and the lo1 entries, leaving two; results keep the input order.
TEST(LanAddress, ScoresOfTheStrictAndLenientPasses) {
  const std::vector<InterfaceAddress> list = {iface("en0", "192.168.1.10"), iface("en5", "10.0.0.3"),
                                              iface("utun4", "100.96.0.5"), iface("lo1", "10.9.9.9")};
  const auto strict = score_ipv4_candidates(list, std::string("10.0.0.3"), true);
  ASSERT_EQ(strict.size(), 2u);
  EXPECT_EQ(strict[0].score, 90);
  EXPECT_EQ(strict[1].score, 170);
  const auto lenient = score_ipv4_candidates(list, std::string("100.96.0.5"), false);
  ASSERT_EQ(lenient.size(), 4u);
  EXPECT_EQ(lenient[2].score, 101);  // VPN name: base 1 plus the route bonus
  EXPECT_EQ(lenient[3].score, 20);   // lo1 passes once the strict flag is clear
}

TEST(LanAddress, InterfaceNameTests) {
  struct Case {
    const char* name;
    bool ignored;
    bool vpn;
    bool left_out;
    bool wifi;
  };
  // The four flags are independent: lo1 is ignored but stays off the left-out set, VPN names are
  // ignored yet kept in the LAN list, and matching is by name pattern, so "LO0" counts as loopback
  // while "wlp2s0" is not taken for Wi-Fi and "bridge100" is not taken for a "br-" bridge.
  const Case cases[] = {
      {"lo", true, false, true, false},
      {"lo1", true, false, false, false},
      {"LO0", true, false, true, false},
      {"bridge100", false, false, false, false},
      {"br-abc", true, false, true, false},
      {"utun3", true, true, false, false},
      {"tailscale0", true, true, false, false},
      {"docker0", true, false, true, false},
      {"vethab12", true, false, true, false},
      {"wlp2s0", false, false, false, false},
      {"wlan0", false, false, false, true},
      {"enp3s0", false, false, false, true},
      {"Ethernet 2", false, false, false, true},
      {"以太网", false, false, false, true},
      {"VMware Network Adapter", true, false, true, false},
      {"awdl0", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_ignored_interface(c.name), c.ignored);
    EXPECT_EQ(is_vpn_interface(c.name), c.vpn);
    EXPECT_EQ(is_left_out_of_lan_list(c.name), c.left_out);
    EXPECT_EQ(is_wifi_or_ethernet(c.name), c.wifi);
  }
}

TEST(LanAddress, Ipv4TextRoundTrip) {
  EXPECT_EQ(ipv4_text(*parse_ipv4("10.0.0.3")), "10.0.0.3");
  EXPECT_FALSE(parse_ipv4("10.0.0").has_value());
  // Leading zeros are refused, so each address has one spelling and the text round trip is exact.
  EXPECT_FALSE(parse_ipv4("010.0.0.1").has_value());
}

// Binds a real socket, so the host must allow a UDP bind; only validity is checked, not the port
// given.
TEST(LanAddress, BindUdpAnyGivesAnEphemeralPort) {
  auto socket = bind_udp_any();
  ASSERT_TRUE(socket.ok()) << socket.error();
  EXPECT_TRUE(socket->valid());
}

}  // namespace
}  // namespace velmaren
