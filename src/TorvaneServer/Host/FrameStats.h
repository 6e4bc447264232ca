#pragma once
// The timings of the most recent served frames, summarised over any trailing window as the
// statistics the app shows: frame rate, spread of the round trip and of the server's part of
// it, mean time per stage and the count of slow frames.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "TorvaneKit/PythonRound.h"
#include "TorvaneKit/StatsEvent.h"

namespace torvane::server {

class FrameStats {
 public:
  // A frame is slow when its total time is over this many microseconds.
  static constexpr std::uint32_t slowUs = 60000;
  // Samples kept after a trim; a trim happens once a quarter more have gathered.
  static constexpr std::size_t capacity = 2000;

  struct Sample {
    double at = 0;  // seconds on the instance's clock
    std::uint32_t totalUs = 0;
    std::uint32_t gpuUs = 0;
    std::uint32_t queueUs = 0;
    std::uint32_t sendUs = 0;
  };

  using Now = std::function<double()>;
  // `now` gives seconds on a monotonic clock from any thread; by default the uptime.
  explicit FrameStats(Now now = {});

  void record(std::uint32_t totalUs, std::uint32_t gpuUs, std::uint32_t queueUs, std::uint32_t sendUs);
  // The frames recorded in the last `window` seconds (window > 0); nullopt when there are none.
  std::optional<StatsEvent> summary(double window, std::int64_t framesTotal) const;

 private:
  Now now_;
  mutable std::mutex lock_;
  std::vector<Sample> samples_;  // oldest first
};

}  // namespace torvane::server
