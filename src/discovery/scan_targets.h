// Where a scan sends its discover request and which hosts it probes, as pure functions of an
// interface list, so they are tested without the host's interfaces.
#pragma once

#include <string>
#include <vector>

#include "host/lan_address.h"

namespace velmaren::discovery {

// Every broadcast address the request goes to, each once: for each IPv4 address a.b.c.d of an
// interface that is_ignored_interface keeps, the interface's own broadcast address, a.b.c.255
// and the wide form of a private range (10.b.255.255, 172.b.255.255, 192.168.255.255); then
// 255.255.255.255. Ordered by address.
std::vector<std::string> broadcast_targets(const std::vector<InterfaceAddress>& interfaces);

// Every host a.b.c.1 to a.b.c.254 of the /24 network of each kept IPv4 address, without the
// address itself, each once, ordered by address. Its size is the scan's total.
std::vector<std::string> probe_addresses(const std::vector<InterfaceAddress>& interfaces);

}  // namespace velmaren::discovery
