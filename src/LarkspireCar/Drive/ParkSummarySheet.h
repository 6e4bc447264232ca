#pragma once
// The summary of one finished drive, shown as a sheet after the car parked: the headline, four
// figures, the model and the driver-attention rows, and Done.
#include "LarkspireCar/Drive/ParkSummaryCenter.h"

#include "platform/ui/Screen.h"

namespace larkspire::car {

class ParkSummarySheet : public platform::ui::Screen {
 public:
  explicit ParkSummarySheet(ParkSummaryCenter::Summary summary) : summary_(std::move(summary)) {}

  platform::ui::View body() override;

  // "1 distracted moment", "3 unresponsive moments".
  static std::string counted(std::int64_t count, std::string_view what);

 private:
  ParkSummaryCenter::Summary summary_;
};

}  // namespace larkspire::car
