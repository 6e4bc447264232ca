/*
 * Builds wire bytes for tests: a packed header, then the payload, then zero padding.
 */
#pragma once
// Frame bytes as a zavod would put them on a link.
#include <cstdint>
#include <string>
#include <vector>

#include "TorvaneServer/Wire/WireProtocol.h"

namespace torvane::server::testing {

inline std::vector<std::uint8_t> frame(std::uint16_t type, std::uint32_t seq, std::uint32_t flags,
                                       const std::vector<std::uint8_t>& payload, std::int64_t padding = 0) {
  // The header area has to exist first, since packHeader writes through a raw pointer.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Wire::headerSize));
  // The length field counts the payload alone, so padding lies beyond the announced size.
  Wire::packHeader({type, seq, flags, static_cast<std::uint32_t>(payload.size())}, bytes.data());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes.insert(bytes.end(), static_cast<std::size_t>(padding), 0);
  return bytes;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace torvane::server::testing
