#pragma once
// The dashboard's all-time totals ("Your Driving"), personal records and recent drives with
// their exclusion buttons. None of them is shown before the first statistics arrive.
#include "LarkspireCar/Home/DashboardStore.h"
#include "platform/ui/View.h"

#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct TotalsCard {
  DashboardStore& store;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

struct RecordsCard {
  DashboardStore& store;

  // The symbol of a record kind; "star.fill" for kinds the app does not know.
  static std::string symbol(const std::string& id);

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

struct RecentDrivesCard {
  DashboardStore& store;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

}  // namespace larkspire::car
