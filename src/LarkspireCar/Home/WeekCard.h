#pragma once
// The dashboard's "This Week" card (figures and the distance per day) and "Last Drive" card.
#include "LarkspireCar/Home/DashboardStore.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct WeekCard {
  DashboardStore& store;

  // The axis label of a day "yyyy-MM-dd" read in zone `tz` (the phone's zone when absent or
  // unknown): the abbreviated weekday, or the text itself when it does not read as a date.
  static std::string label(const std::string& date, const std::optional<std::string>& tz);

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

struct LastDriveCard {
  DashboardStore& store;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

}  // namespace larkspire::car
