#pragma once
// The drives store over the dashboard store, both against the fake device's recordings API on
// loopback, on a virtual clock.
#include "LarkspireCar/Drives/DrivesStore.h"

#include "../Home/DashboardTest.h"
#include "fakes/FakeDeviceDrives.h"

namespace larkspire::car::testing {

inline const std::string recordings = orreryRoot + "recordings/";

class DrivesTest : public DashboardTest {
 protected:
  std::size_t requests(const std::string& endpoint) const { return device.requestsFor(recordings + endpoint).size(); }

  fakes::FakeDrives fake{device};
  DrivesStore drives{connection, store};
};

}  // namespace larkspire::car::testing
