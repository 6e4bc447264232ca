#pragma once
// What the live link and drive service tests share: a main loop on a virtual clock, in-memory
// defaults and keychain, a loopback fake device, and a route search that records its requests.
#include "LarkspireCar/App/AppServices.h"

#include "fakes/FakeDevice.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace larkspire::car::testing {

class RecordingRoutes final : public RouteSearch {
 public:
  std::optional<std::string> path() const override { return std::nullopt; }
  platform::Async<void> refresh(bool force) override {
    forced.push_back(force);
    co_return;
  }
  std::vector<bool> forced;
};

class DriveFixture : public ::testing::Test {
 protected:
  DriveFixture() {
    platform::Keychain::setStandard(keychain.get());
    platform::UserDefaults::setStandard(defaults.get());
  }
  ~DriveFixture() override {
    // The tests' services are gone by now and have cancelled their loops: let those loops end,
    // so that no coroutine is left suspended.
    loop.runUntilIdle();
    platform::UserDefaults::setStandard(nullptr);
    platform::Keychain::setStandard(nullptr);
  }

  // Points `connection` at the fake device with its token.
  void configure(ZavodConnection& connection, const fakes::FakeDevice& at) {
    connection.configure(at.address(), at.port(), "device-token");
  }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{clock};
  fakes::FakeDevice device;
};

}  // namespace larkspire::car::testing
