#pragma once
// The platform's performance hint for a run's duration; none on this platform, so the engine
// keeps the CPU warm with its own thread.
#include <cstdint>
#include <memory>

namespace torvane::ort {

class PerformanceHint {
 public:
  static std::unique_ptr<PerformanceHint> make() { return nullptr; }
  void report(std::uint64_t) {}
  void close() {}
};

}  // namespace torvane::ort
