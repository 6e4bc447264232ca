#pragma once
// A settings store connected over loopback to the fake device, and ways to await its work.
#include "LarkspireCar/Settings/SettingsStore.h"

#include "fakes/FakeDevice.h"
#include "platform/Keychain.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"
#include "platform/ui/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace larkspire::car::testing {

inline const std::string settingsRoot = "/v1/orrery/api/settings/";

inline fakes::Reply jsonReply(std::string body, int status = 200) {
  return fakes::Reply::text(status, std::move(body), "application/json");
}

class SettingsFixture : public ::testing::Test {
 protected:
  SettingsFixture() {
    platform::Keychain::setStandard(keychain.get());
    connection.configure(device.address(), device.port(), "device-token");
  }
  ~SettingsFixture() override { platform::Keychain::setStandard(nullptr); }

  // The requests the device saw under settings/ (`path` such as "confirm").
  std::vector<fakes::RecordedRequest> requests(const std::string& path) const {
    return device.requestsFor(settingsRoot + path);
  }

  // Runs `work` as a task to its end (real time, for the loopback replies).
  void await(platform::Async<void> work) {
    bool finished = false;
    platform::Task::spawn([&, work = std::make_shared<platform::Async<void>>(std::move(work))]() -> platform::Async<void> {
      co_await std::move(*work);
      finished = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return finished; }));
    loop.runUntilIdle();
  }

  template <class T>
  T await(platform::Async<T> work) {
    std::optional<T> result;
    platform::Task::spawn([&, work = std::make_shared<platform::Async<T>>(std::move(work))]() -> platform::Async<void> {
      result.emplace(co_await std::move(*work));
    });
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    loop.runUntilIdle();
    return std::move(*result);
  }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::ui::TestLoop testLoop;
  platform::MainLoop& loop = testLoop.loop();
  fakes::FakeDevice device;
  ZavodConnection connection{*defaults};
  SettingsStore store{connection};
};

}  // namespace larkspire::car::testing
