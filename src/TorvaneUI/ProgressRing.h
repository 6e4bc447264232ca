#pragma once
// A small circular progress indicator, 28 points square: a spinner while a job that cannot be
// stopped reports no fraction, else a track with an arc from the top, clockwise, and, when
// tapping it stops the job, a stop mark in its centre.
#include "platform/ui/View.h"

namespace torvane::ui {

struct ProgressRing {
  static constexpr double side = 28;
  static constexpr double lineWidth = 3;
  static constexpr double minimumArc = 0.02;

  double frac = 0;  // 1 is done
  bool stoppable = false;

  // The drawn share of the circle: the fraction held between 2 % and the whole circle.
  static double arc(double frac);
  // The track, the arc and the stop mark.
  platform::ui::View ring() const;
  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
