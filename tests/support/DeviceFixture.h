#pragma once
// What the app's store and screen tests share: the fake device on loopback, a zavod connection
// to it (address, port and token; the token in an in-memory keychain), in-memory defaults, a
// main loop on a virtual clock, and ways to await coroutines from a test.
#include "LarkspireKit/ZavodConnection.h"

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

// Where the device's tool API lives.
inline const std::string orreryRoot = "/v1/orrery/api/";

inline fakes::Reply jsonReply(std::string body, int status = 200) {
  return fakes::Reply::text(status, std::move(body), "application/json");
}

class DeviceFixture : public ::testing::Test {
 protected:
  DeviceFixture() {
    platform::Keychain::setStandard(keychain.get());
    connection.configure(device.address(), device.port(), "device-token");
  }
  ~DeviceFixture() override { platform::Keychain::setStandard(nullptr); }

  // Runs the loop (in real time, for the loopback replies) until `done`, then until idle.
  template <class Pred>
  void waitFor(Pred done) {
    ASSERT_TRUE(loop.runUntil(done));
    loop.runUntilIdle();
  }

  // Runs `work` as a task to its end and gives its result.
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
  void await(platform::Async<void> work) {
    bool finished = false;
    platform::Task::spawn([&, work = std::make_shared<platform::Async<void>>(std::move(work))]() -> platform::Async<void> {
      co_await std::move(*work);
      finished = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return finished; }));
    loop.runUntilIdle();
  }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::ui::TestLoop testLoop;
  platform::MainLoop& loop = testLoop.loop();
  platform::VirtualClock& clock = testLoop.clock();
  fakes::FakeDevice device;
  ZavodConnection connection{*defaults};
};

}  // namespace larkspire::car::testing
