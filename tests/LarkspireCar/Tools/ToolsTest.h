#pragma once
// The toolkit over loopback: the device fixture with ToolsAPI using its connection, and ways
// to await a call's value or its failure.
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireKit/ZavodError.h"
#include "platform/Async.h"

#include "support/DeviceFixture.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace larkspire::car::testing {

inline fakes::Reply json(std::string body, int status = 200) { return jsonReply(std::move(body), status); }

class ToolsTest : public DeviceFixture {
 protected:
  ToolsTest() { ToolsAPI::use(&connection); }
  ~ToolsTest() override { ToolsAPI::use(nullptr); }

  using DeviceFixture::waitFor;
  // Pumps `ui` (in real time, for the loopback replies) until it shows `text`: a node reads it
  // or the outline holds it.
  bool waitFor(platform::ui::TestHost& ui, std::string_view text) {
    return loop.runUntil([&] {
      ui.pump();
      return ui.has(text) || ui.outline().find(text) != std::string::npos;
    });
  }

  // Runs the loop until the device has answered every request it got (each reply taken by the
  // client's socket), then reads what is left: the replies are in by then, so nothing is waited
  // for a guessed time.
  void readReplies() {
    ASSERT_TRUE(loop.runUntil([&] { return device.server().allAnswered(); })) << "the device did not answer";
    loop.runUntilIdle();
  }

  // The outcome of a call: its value, or the error it failed with.
  template <class T>
  using Outcome = std::variant<T, std::exception_ptr>;

  // Starts `work` and runs the loop (in real time, for the loopback replies) until it ends. The
  // deadline only bounds a failure: a loaded machine may take long over a large reply.
  template <class T>
  Outcome<T> settle(platform::Async<T> work) {
    std::optional<Outcome<T>> result;
    start(std::move(work), result);
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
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

  // Whether a call ended as cancelled.
  template <class T>
  static bool cancelled(const Outcome<T>& outcome) {
    const auto* e = std::get_if<std::exception_ptr>(&outcome);
    if (!e) return false;
    try {
      std::rethrow_exception(*e);
    } catch (const platform::CancellationError&) {
      return true;
    } catch (...) {
    }
    return false;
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
};

}  // namespace larkspire::car::testing
