#pragma once
// One card of the live plots: the title and the tracking grade, a chart of the requested value
// against the measured one over the last 30 s (the newest sample at the right edge, so a
// history that stops growing stands still), and the grade's explanation.
#include "LarkspireCar/Tools/PlotsStore.h"
#include "platform/ui/View.h"

#include <string>
#include <vector>

namespace larkspire::car {

struct PlotCard {
  std::string title;
  std::string subtitle;
  std::string unit;
  std::vector<PlotSample> history;
  std::string desired;
  std::string actual;
  PlotGrade grade;

  // The chart alone.
  ui::View chart() const;
  operator ui::View() const;  // NOLINT: a card is a view
};

}  // namespace larkspire::car
