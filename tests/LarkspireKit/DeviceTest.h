#pragma once
// A main loop on a virtual clock, a fake device on loopback, and a way to await a device call
// from a test.
#include "fakes/FakeDevice.h"

#include "LarkspireKit/ZavodClient.h"

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <optional>

namespace larkspire {

inline void PrintTo(const ZavodError& error, std::ostream* out) { *out << error.description(); }

}  // namespace larkspire

namespace larkspire::testing {

class DeviceTest : public ::testing::Test {
 protected:
  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{clock};
  fakes::FakeDevice device;

  ZavodClient client(std::string token = "device-token") const {
    return ZavodClient(*ZavodEndpoint::make(device.address(), device.port(), std::move(token)));
  }

  // Runs the loop (in real time: a sanitizer build on a loaded machine may take long over a
  // large reply) until `done`. A call that never ends still holds the caller's locals, so the
  // test cannot go on: it stops here.
  void endOrAbort(const bool& done) {
    if (loop.runUntil([&] { return done; }, std::chrono::minutes(2))) return;
    ADD_FAILURE() << "the call did not end within two minutes";
    std::fflush(stdout);
    std::abort();
  }

  // Runs `work` on the main loop until it ends; its result, or what it threw.
  template <class T>
  T await(platform::Async<T> work) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    platform::Task::spawn(capture(std::move(work), result, error, done));
    endOrAbort(done);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }

  // The ZavodError that `work` failed with; a failure of the test when it succeeded.
  template <class T>
  std::optional<ZavodError> failure(platform::Async<T> work) {
    try {
      await(std::move(work));
    } catch (const ZavodError& e) {
      return e;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
  }

  // Runs `work` against a device that has gone silent, once the device has seen `requests`
  // requests: it must still be waiting a second before `limit` of virtual time has passed and
  // end when it has. The ZavodError it ended with.
  template <class T>
  std::optional<ZavodError> failureAfterSilence(platform::Async<T> work, platform::Duration limit,
                                                std::size_t requests) {
    using namespace std::chrono_literals;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    platform::Task::spawn(capture(std::move(work), result, error, done));
    EXPECT_TRUE(loop.runUntil([&] { return device.requests().size() >= requests; }));
    // Only what is ready is taken in between the steps, never a wait for the loop to fall idle:
    // a device that trickles (a byte every 10 ms) keeps it busy for as long as it trickles. The
    // call's waits run on the virtual clock, so what ends it early ends it within the advance.
    loop.runUntilIdle();
    clock.advance(limit - 1s);
    loop.runUntilIdle();
    EXPECT_FALSE(done) << "ended before the time limit";
    clock.advance(1s);
    endOrAbort(done);
    try {
      if (error) std::rethrow_exception(error);
    } catch (const ZavodError& e) {
      return e;
    } catch (...) {
    }
    ADD_FAILURE() << "did not end with a ZavodError";
    return std::nullopt;
  }

 private:
  template <class T>
  static platform::Async<void> capture(platform::Async<T> work, std::optional<T>& result, std::exception_ptr& error,
                                       bool& done) {
    try {
      result.emplace(co_await std::move(work));
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  }
};

}  // namespace larkspire::testing
