#pragma once
// Keeps the GPU busy for a second after each pulse. Linux has no Metal device, so make() gives
// none and the engine runs without it; the type is kept so the engine's calls stay the same.
#include <memory>

namespace torvane::ort {

class MetalKeepAlive {
 public:
  static constexpr double idleSeconds = 1.0;
  static std::unique_ptr<MetalKeepAlive> make() { return nullptr; }
  void pulse() {}
  void pause() {}
  void close() {}
};

}  // namespace torvane::ort
