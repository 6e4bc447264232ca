#pragma once
// A dashboard store on a virtual clock, connected over loopback to the fake device.
#include "LarkspireCar/Home/DashboardStore.h"

#include "support/DeviceFixture.h"

#include <string>

namespace larkspire::car::testing {

class DashboardTest : public DeviceFixture {
 protected:
  // The requests the device saw for a dashboard source ("system/monitor").
  std::size_t count(const std::string& source) const { return device.requestsFor(orreryRoot + source).size(); }

  DashboardStore store{connection};
};

}  // namespace larkspire::car::testing
