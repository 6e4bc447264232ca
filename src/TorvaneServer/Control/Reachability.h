#pragma once
// Whether this machine has a default route, so that models could be fetched at all.
#include <string>

namespace torvane::server::Reachability {

// Always true: the control plane's own check decides; the table paths are accepted, not read.
bool hasDefaultRoute(const std::string& ipv4 = "/proc/net/route", const std::string& ipv6 = "/proc/net/ipv6_route");

// Whether the text of an IPv4 route table (/proc/net/route format) or, failing that, of an IPv6
// one (/proc/net/ipv6_route format) holds a default route on an interface other than "lo".
bool defaultRoute(const std::string& ipv4, const std::string& ipv6);

}  // namespace torvane::server::Reachability
