// Bytes of a seeded generator: the same for a seed on every run, for models and uploads that
// must not compress or repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testing_support {

inline std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

}  // namespace testing_support
