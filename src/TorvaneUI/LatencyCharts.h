#pragma once
// Where a served frame's time goes (`LatencyBreakdown`, with its `CapsuleBar` gauges) and the
// last two minutes of p99 frame times (`LatencyHistoryChart`).
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/StatsEvent.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::ui {

// A faint full-width track with a filled capsule over `fraction` of it (limited to 0...1 and
// never narrower than it is high).
struct CapsuleBar {
  CapsuleBar(double fraction, platform::ui::Color color, double height = 10)
      : fraction(fraction), color(std::move(color)), height(height) {}
  double fraction;
  platform::ui::Color color;
  double height;

  // The fill's share of the track (0 for a fraction that is not a number).
  double share() const;
  operator platform::ui::View() const;  // NOLINT: a view value
};

// The mean served time in large digits and a row per stage against the 50 ms budget.
struct LatencyBreakdown {
  StatsEvent stats;
  bool compact = false;

  std::string accessibilityText() const;
  operator platform::ui::View() const;  // NOLINT
};

// The worst p99 of every five-second span of the history, counted back from its newest sample,
// as bars against the budget line; the axis runs from two minutes ago to now.
struct LatencyHistoryChart {
  static constexpr double bucketSeconds = 5;

  struct Bucket {
    std::int64_t id = 0;  // 0 is the newest span
    double age = 0;       // id × 5: seconds from the newest sample to the span's newer edge
    double p99 = 0;       // the largest p99 of the span's samples, never below 0
    bool operator==(const Bucket&) const = default;
  };

  std::vector<StatsSample> history;  // oldest first

  // Oldest span first. A sample stamped after the newest counts as the newest span.
  std::vector<Bucket> buckets() const;
  // The top of the millisecond scale: 60, or 1.1 × the worst span when that is higher.
  static double top(const std::vector<Bucket>& buckets);
  // "Now", "1 min" or "2 min" for an x value in seconds (0, -60, -120).
  static std::string axisLabel(double seconds);
  static std::string accessibilityText(const std::vector<Bucket>& buckets);
  operator platform::ui::View() const;  // NOLINT
};

}  // namespace torvane::ui
