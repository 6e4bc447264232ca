/*
 * Draws job progress as a spinner or a ring: the conversion to View picks one, and ring() stacks
 * the layers with a sweep bounded by arc().
 */
#include "TorvaneUI/ProgressRing.h"

#include <algorithm>
#include <cmath>

namespace torvane::ui {

using namespace platform::ui;

double ProgressRing::arc(double frac) {
  // std::max and std::min would hand a NaN straight through to the arc's end angle.
  if (!(frac == frac)) return minimumArc;  // not a number
  return std::min(std::max(frac, minimumArc), 1.0);
}

View ProgressRing::ring() const {
  std::vector<View> layers{
      Circle().stroke(Color::accent.withOpacity(0.2), lineWidth),
      // From 12 o'clock (-90 degrees from 3 o'clock), clockwise.
      Arc(-90, -90 + 360 * arc(frac))
          .stroke(Color::accent, lineWidth)
          .lineCap("round")
          .animation("spring(response: 0.5, dampingFraction: 1)"),
  };
  if (stoppable) layers.push_back(RoundedRectangle(2).fill(Color::accent).frame(9, 9));
  return ZStack(std::move(layers));
}

ProgressRing::operator View() const {
  // A NaN fraction fails the comparison too, so it counts as unreported.
  View content = !(frac > 0) && !stoppable ? ProgressView() : ring();
  return content.frame(side, side);
}

}  // namespace torvane::ui
