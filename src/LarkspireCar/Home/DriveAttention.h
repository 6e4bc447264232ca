#pragma once
// The chips of one drive: the driving model that drove it and its distracted and unresponsive
// moments. Shown by the last-drive card and the drive detail screen.
#include "LarkspireCar/Home/HomeAPI.h"
#include "platform/ui/View.h"

namespace larkspire::car {

namespace ui = platform::ui;

struct DriveAttention {
  explicit DriveAttention(HomeAPI::Drive drive) : drive(std::move(drive)) {}

  HomeAPI::Drive drive;

  // The chips present, in order: model, distracted, unresponsive.
  std::vector<ui::View> chips() const;
  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a view
};

}  // namespace larkspire::car
