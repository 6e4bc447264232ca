#pragma once
// The dashboard's software card: the installed version, branch and commit, the updater's state
// and last check, a finalized update waiting for the restart, and a running operation.
#include "LarkspireCar/Home/DashboardStore.h"
#include "platform/ui/View.h"

namespace larkspire::car {

namespace ui = platform::ui;

struct SoftwareCard {
  DashboardStore& store;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

}  // namespace larkspire::car
