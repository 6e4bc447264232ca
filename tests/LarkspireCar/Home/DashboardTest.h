#pragma once
// A dashboard store on a virtual clock, connected over loopback to the fake device, and ways
// to await its work from a test.
#include "LarkspireCar/Home/DashboardStore.h"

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

inline const std::string orreryRoot = "/v1/orrery/api/";

inline fakes::Reply jsonReply(std::string body, int status = 200) {
  return fakes::Reply::text(status, std::move(body), "application/json");
}

class DashboardTest : public ::testing::Test {
 protected:
  DashboardTest() {
    platform::Keychain::setStandard(keychain.get());
    connection.configure(device.address(), device.port(), "device-token");
  }
  ~DashboardTest() override { platform::Keychain::setStandard(nullptr); }

  // The requests the device saw for a dashboard source ("system/monitor").
  std::size_t count(const std::string& source) const { return device.requestsFor(orreryRoot + source).size(); }

  // Runs the loop (in real time, for the loopback replies) until `done`, then until idle.
  template <class Pred>
  void waitFor(Pred done) {
    ASSERT_TRUE(loop.runUntil(done));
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
  DashboardStore store{connection};
};

}  // namespace larkspire::car::testing
