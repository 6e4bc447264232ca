#include "platform/DialGuard.h"
#include "support/LoopbackOnly.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Held to loopback however this binary is started (every test program sets it before main()).
bool mayDial(const std::string& text) {
  const auto may = testing_support::mayDial(text);
  EXPECT_TRUE(may.has_value()) << text << " is an address";
  return may.value_or(false);
}

TEST(DialGuard, UnderTestsOnlyLoopbackIsDialled) {
  ASSERT_TRUE(platform::loopbackOnly());
  for (const char* address : {"127.0.0.1", "127.47.247.98", "::1", "::ffff:127.0.0.2"})
    EXPECT_TRUE(mayDial(address)) << address;
  for (const char* address : {"192.168.60.1", "192.168.60.2", "10.0.0.7", "172.31.254.1", "169.254.1.1", "8.8.8.8",
                              "0.0.0.0", "::", "fe80::1", "fd00::1", "::ffff:10.0.0.1", "2001:db8::1"})
    EXPECT_FALSE(mayDial(address)) << address;
  EXPECT_FALSE(platform::mayDial(nullptr));
  // A name is looked up only when it is loopback's own: any other would ask the resolver.
  for (const char* host : {"localhost", "LocalHost.", "app.localhost", "127.0.0.1", "::1", "10.0.0.7"}) EXPECT_TRUE(platform::mayResolve(host)) << host;
  for (const char* host : {"huggingface.example", "zavod.local", "notlocalhost", "localhost.example", ""})
    EXPECT_FALSE(platform::mayResolve(host)) << host;
}

}  // namespace
