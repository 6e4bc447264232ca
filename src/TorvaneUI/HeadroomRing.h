#pragma once
// A 270° gauge of how much of the 50 ms budget the p99 frame time uses: the ring fills with the
// used share, the headroom stands large in the middle over the room's verdict, and the budget
// sits in the gap at the bottom.
#include "platform/ui/View.h"

#include <string>

namespace torvane::ui {

struct HeadroomRing {
  static constexpr double sweep = 0.75;  // of a full circle

  double p99 = 0;        // ms
  double lineWidth = 22; // points

  // The used share of the budget, 0 to 1 (a p99 that is not a number counts as all of it).
  double fraction() const;
  std::string accessibilityText() const;
  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
