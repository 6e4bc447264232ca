/*
 * Decides whether a connection or a name lookup may go ahead when the process is held to loopback.
 * Both checks consult the same flag, fixed at its first reading, and allow everything when it is
 * off.
 */
#include "platform/DialGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include <cstdlib>
#include <cstring>

namespace platform {

bool loopbackOnly() {
  static const bool held = [] {
    const char* value = std::getenv("LARKSPIRE_LOOPBACK_ONLY");
    // Unset, empty and "0" leave the hold off; other values, even "false", turn it on.
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return held;
}

namespace {

bool loopbackV4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

bool isLoopback(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) return loopbackV4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family != AF_INET6) return false;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
  in_addr v4{};
  std::memcpy(&v4.s_addr, v6.s6_addr + 12, sizeof v4.s_addr);
  return loopbackV4(v4);
}

}  // namespace

bool mayDial(const sockaddr* address) { return !loopbackOnly() || isLoopback(address); }

bool mayResolve(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Matches whole labels, so "app.localhost" passes and "mylocalhost" does not; `tail` must be
  // lower case.
  auto is = [&](std::string_view tail) {
    if (host.size() < tail.size()) return false;
    const std::string_view end = host.substr(host.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
      if (lower(end[i]) != tail[i]) return false;
    return host.size() == tail.size() || host[host.size() - tail.size() - 1] == '.';
  };
  // An address written out is no lookup: mayDial() holds it.
  const std::string text(host);
  // Large enough for either family's result; only whether the text parses matters.
  in6_addr scratch{};
  const bool literal = ::inet_pton(AF_INET, text.c_str(), &scratch) == 1 || ::inet_pton(AF_INET6, text.c_str(), &scratch) == 1;
  return !loopbackOnly() || literal || is("localhost");
}

}  // namespace platform
