#pragma once
// Whether this process would connect to an address written as text (IPv4 or IPv6): tests that
// make up interface tables check with it that the addresses in them are never dialled.
#include "platform/DialGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>

namespace testing_support {

// None when `text` is not an address.
inline std::optional<bool> mayDial(const std::string& text) {
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return platform::mayDial(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return platform::mayDial(reinterpret_cast<const sockaddr*>(&v6));
  }
  return std::nullopt;
}

}  // namespace testing_support
