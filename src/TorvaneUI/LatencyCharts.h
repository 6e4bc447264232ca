#pragma once
// Where a served frame's time goes (`LatencyBreakdown`, with its `CapsuleBar` gauges) and the
// last two minutes of p99 frame times (`LatencyHistoryChart`).
#include "TorvaneKit/StatsEvent.h"
#include "platform/ui/View.h"

#include <string>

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

}  // namespace torvane::ui
