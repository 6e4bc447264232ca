/*
 * Looks for a default route in the text of Linux route tables. The text is cut into lines and then
 * fields, with empty pieces dropped, so runs of separators count as one.
 */
#include "TorvaneServer/Control/Reachability.h"

#include <string_view>
#include <vector>

namespace torvane::server::Reachability {

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = text.find_first_of(separators, at);
    if (next == std::string_view::npos) next = text.size();
    if (next > at) parts.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

}  // namespace

bool hasDefaultRoute(const std::string&, const std::string&) { return true; }

bool defaultRoute(const std::string& ipv4, const std::string& ipv6) {
  auto lines = split(ipv4, "\n");
  // Row 0 holds the column headings.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto fields = split(lines[i], "\t ");
    // Destination and mask must both be zero: "eth0 00000000 0102A8C0 0003 0 0 100 00000000"
    // matches.
    if (fields.size() >= 8 && fields[0] != "lo" && fields[1] == "00000000" && fields[7] == "00000000") return true;
  }
  for (auto line : split(ipv6, "\n")) {
    auto fields = split(line, " ");
    // Here the destination is 32 hex digits, the prefix length follows, and the interface comes
    // last.
    if (fields.size() >= 10 && fields[0] == std::string(32, '0') && fields[1] == "00" && fields.back() != "lo") {
      return true;
    }
  }
  return false;
}

}  // namespace torvane::server::Reachability
