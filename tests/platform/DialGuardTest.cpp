#include "platform/DialGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Held to loopback however this binary is started (ctest sets it too), before any dial asks.
const bool held = setenv("LARKSPIRE_LOOPBACK_ONLY", "1", 0) == 0;

bool mayDial(const std::string& text) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return platform::mayDial(reinterpret_cast<const sockaddr*>(&v4));
  }
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
  v6.sin6_family = AF_INET6;
  return platform::mayDial(reinterpret_cast<const sockaddr*>(&v6));
}

TEST(DialGuard, UnderTestsOnlyLoopbackIsDialled) {
  ASSERT_TRUE(held);
  ASSERT_TRUE(platform::loopbackOnly());
  for (const char* address : {"127.0.0.1", "127.47.247.98", "::1", "::ffff:127.0.0.2"})
    EXPECT_TRUE(mayDial(address)) << address;
  for (const char* address : {"192.168.60.1", "192.168.60.2", "10.0.0.7", "172.31.254.1", "169.254.1.1", "8.8.8.8",
                              "0.0.0.0", "::", "fe80::1", "fd00::1", "::ffff:10.0.0.1", "2001:db8::1"})
    EXPECT_FALSE(mayDial(address)) << address;
  EXPECT_FALSE(platform::mayDial(nullptr));
}

}  // namespace
