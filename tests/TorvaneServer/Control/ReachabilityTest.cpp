/*
 * Feeds literal routing tables to the parser, IPv4 as the first argument and IPv6 as the second; a
 * default route in one of them is enough.
 */
#include "TorvaneServer/Control/Reachability.h"

#include <gtest/gtest.h>

namespace torvane::server {
namespace {

const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";

// Refused in turn: a loopback route, a mask that is not zero, a table whose first line is skipped
// as the header, and a row too short to hold a mask.
TEST(Reachability, IPv4Table) {
  EXPECT_TRUE(Reachability::defaultRoute(header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", ""));
  EXPECT_FALSE(Reachability::defaultRoute(header + "lo\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", ""));
  EXPECT_FALSE(Reachability::defaultRoute(header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", ""));
  EXPECT_FALSE(Reachability::defaultRoute("eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n", ""));
  EXPECT_FALSE(Reachability::defaultRoute(header + "eth0\t00000000\t0102A8C0\t0003\n", ""));
}

TEST(Reachability, IPv6Table) {
  std::string zeros(32, '0');
  std::string line = zeros + " 00 " + zeros + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 ";
  EXPECT_TRUE(Reachability::defaultRoute("", line + "wlan0\n"));
  EXPECT_FALSE(Reachability::defaultRoute("", line + "lo\n"));
  // A loopback row is passed over and the search goes on.
  EXPECT_TRUE(Reachability::defaultRoute("", line + "lo\n" + line + "eth0\n"));
  EXPECT_FALSE(Reachability::defaultRoute("", ""));
  // Tables that cannot be read count as having a route.
  EXPECT_TRUE(Reachability::hasDefaultRoute("/nonexistent", "/nonexistent"));
}

}  // namespace
}  // namespace torvane::server
