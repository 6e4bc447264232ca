/*
 * Keeps a rolling log of per-frame timings in microseconds and turns its trailing part into
 * display figures in milliseconds. record() stamps and appends a sample under the lock; summary()
 * copies the matching samples under the same lock, then does its sorting and averaging outside it,
 * so recording threads wait only for the copy.
 */
#include "TorvaneServer/Host/FrameStats.h"

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace torvane::server {

namespace {

double uptimeSeconds() {
  return std::chrono::duration<double>(platform::Clock::current().monotonic().time_since_epoch()).count();
}

// Mean, 99th percentile (order statistic, no interpolation) and maximum, in milliseconds.
StatsEvent::Total spread(std::vector<std::uint64_t> values) {
  // Needs at least one value, as count - 1 would wrap on none; summary() returns before this for
  // an empty window. The index is cut down, not rounded: 200 values give 0.99 * 199 = 197.01, so
  // index 197.
  std::sort(values.begin(), values.end());
  double sum = 0;
  for (auto v : values) sum += static_cast<double>(v);
  const auto count = values.size();
  const auto index = static_cast<std::size_t>(0.99 * static_cast<double>(count - 1));
  return {round2(sum / static_cast<double>(count) / 1000.0), round2(static_cast<double>(values[index]) / 1000.0),
          round2(static_cast<double>(values.back()) / 1000.0)};
}

}  // namespace

FrameStats::FrameStats(Now now) : now_(now ? std::move(now) : Now(uptimeSeconds)) {
  samples_.reserve(capacity + capacity / 4 + 1);
}

void FrameStats::record(std::uint32_t totalUs, std::uint32_t gpuUs, std::uint32_t queueUs, std::uint32_t sendUs) {
  const double at = now_();
  std::lock_guard guard(lock_);
  samples_.push_back({at, totalUs, gpuUs, queueUs, sendUs});
  // The 2501st sample triggers a trim that drops the oldest 501. Shifting the vector thus happens
  // once in 501 records, and the constructor's reserve covers the peak, so push_back never
  // reallocates.
  if (samples_.size() > capacity + capacity / 4) {
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(capacity));
  }
}

std::optional<StatsEvent> FrameStats::summary(double window, std::int64_t framesTotal) const {
  const double cutoff = now_() - window;
  std::vector<Sample> inWindow;
  {
    std::lock_guard guard(lock_);
    for (const auto& s : samples_) {
      if (cutoff <= s.at) inWindow.push_back(s);
    }
  }
  if (inWindow.empty()) return std::nullopt;

  const auto n = static_cast<double>(inWindow.size());
  auto meanMs = [&](auto field) {
    double sum = 0;
    for (const auto& s : inWindow) sum += static_cast<double>(s.*field);
    return sum / n / 1000.0;
  };
  std::vector<std::uint64_t> served, totals;
  served.reserve(inWindow.size());
  totals.reserve(inWindow.size());
  std::int64_t slow = 0;
  for (const auto& s : inWindow) {
    served.push_back(std::uint64_t{s.totalUs} + s.sendUs);
    totals.push_back(s.totalUs);
    if (s.totalUs > slowUs) ++slow;
  }
  const double queue = meanMs(&Sample::queueUs);
  const double gpu = meanMs(&Sample::gpuUs);
  const double total = meanMs(&Sample::totalUs);
  const double send = meanMs(&Sample::sendUs);

  StatsEvent event;
  event.frames = framesTotal;
  // Divides by the whole window even when frames fill only part of it: 150 frames in 10 s read as
  // 15.
  event.fps = round2(n / window);
  event.servedMs = spread(std::move(served));
  // The third stage is what queue and GPU leave of the total: 40 ms less 25 and 5 gives 10. It is
  // held at 0 when the two add up to more than the total.
  event.stagesMs = {round2(queue), round2(gpu), round2(std::max(0.0, total - gpu - queue)), round2(send)};
  event.slow = slow;
  event.windowS = pythonRound(window, 1);
  event.totalMs = spread(std::move(totals));
  event.gpuMs = StatsEvent::Mean{round2(gpu)};
  return event;
}

}  // namespace torvane::server
