#pragma once
// The toolkit over loopback: a fake device, a connection to it that ToolsAPI uses, a loop on a
// virtual clock, and ways to await the toolkit's coroutines from a test.
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/ZavodError.h"

#include "fakes/FakeDevice.h"
#include "platform/Keychain.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"
#include "platform/ui/TestHost.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace larkspire::car::testing {

inline const std::string orreryRoot = "/v1/orrery/api/";

inline fakes::Reply json(std::string body, int status = 200) {
  return fakes::Reply::text(status, std::move(body), "application/json");
}

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    platform::Keychain::setStandard(keychain.get());
    connection.configure(device.address(), device.port(), "device-token");
    ToolsAPI::use(&connection);
  }
  ~ToolsTest() override {
    ToolsAPI::use(nullptr);
    platform::Keychain::setStandard(nullptr);
  }

  // The outcome of a call: its value, or the error it failed with.
  template <class T>
  using Outcome = std::variant<T, std::exception_ptr>;

  // Starts `work` and runs the loop (in real time, for the loopback replies) until it ends.
  template <class T>
  Outcome<T> settle(platform::Async<T> work) {
    std::optional<Outcome<T>> result;
    start(std::move(work), result);
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    loop.runUntilIdle();
    return result ? std::move(*result) : Outcome<T>(std::make_exception_ptr(std::runtime_error("did not end")));
  }

  template <class T>
  void start(platform::Async<T> work, std::optional<Outcome<T>>& result) {
    platform::Task::spawn([&result, work = std::make_shared<platform::Async<T>>(std::move(work))]() -> platform::Async<void> {
      try {
        result.emplace(co_await std::move(*work));
      } catch (...) {
        result.emplace(std::current_exception());
      }
    });
  }

  template <class T>
  static T value(Outcome<T> outcome) {
    if (auto* e = std::get_if<std::exception_ptr>(&outcome)) {
      try {
        std::rethrow_exception(*e);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "failed: " << x.what();
        throw;
      }
    }
    return std::get<T>(std::move(outcome));
  }

  // The ZavodError a call failed with (a test failure when it did not fail so).
  template <class T>
  static ZavodError error(const Outcome<T>& outcome) {
    if (auto* e = std::get_if<std::exception_ptr>(&outcome)) {
      try {
        std::rethrow_exception(*e);
      } catch (const ZavodError& z) {
        return z;
      } catch (const std::exception& x) {
        ADD_FAILURE() << "not a ZavodError: " << x.what();
      }
    } else {
      ADD_FAILURE() << "did not fail";
    }
    return ZavodError::badURL();
  }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::ui::TestLoop testLoop;
  platform::MainLoop& loop = testLoop.loop();
  fakes::FakeDevice device;
  ZavodConnection connection{*defaults};
};

}  // namespace larkspire::car::testing
