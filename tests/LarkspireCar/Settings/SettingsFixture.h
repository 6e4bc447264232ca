#pragma once
// A settings store connected over loopback to the fake device.
#include "LarkspireCar/Settings/SettingsStore.h"

#include "support/DeviceFixture.h"

#include <string>
#include <vector>

namespace larkspire::car::testing {

inline const std::string settingsRoot = orreryRoot + "settings/";

class SettingsFixture : public DeviceFixture {
 protected:
  // The requests the device saw under settings/ (`path` such as "confirm").
  std::vector<fakes::RecordedRequest> requests(const std::string& path) const {
    return device.requestsFor(settingsRoot + path);
  }

  SettingsStore store{connection};
};

}  // namespace larkspire::car::testing
