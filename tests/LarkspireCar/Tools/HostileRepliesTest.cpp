// The tool screens' stores against a hostile device on loopback: whatever the device answers,
// the error a screen shows is short, valid and in the app's words, a device that trickles is
// given up on, and a load cut short by its screen leaving leaves no error behind.
#include "LarkspireCar/Tools/ModelsStore.h"
#include "LarkspireCar/Tools/PlotsStore.h"
#include "LarkspireCar/Tools/SentryStore.h"
#include "LarkspireCar/Tools/SentryView.h"
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "support/HostileReplies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using testing::orreryRoot;
using testing::ToolsTest;
namespace hostile = testing_support::hostile;

class ToolsHostileRepliesTest : public ToolsTest {
 protected:
  // One tool screen's store: the path it reads, a load, and the error it then holds.
  struct Screen {
    const char* name;
    std::string path;
    std::function<platform::Async<void>()> load;
    std::function<std::optional<std::string>()> error;
  };

  // The lambdas capture `this` and read the fixture's stores when called, so a Screen must not
  // outlive the test. Each `path` has to be the one its `load` requests: the test scripts the
  // hostile reply there, and a mismatch would leave the load with some other answer.
  std::vector<Screen> screens() {
    return {
        {"Models", "models/manager", [this] { return models.load(); }, [this] { return models.error; }},
        {"Plots", "plots/live", [this] { return plots.load(); }, [this] { return plots.error; }},
        {"Diagnostics", "system/monitor", [this] { return monitor->load(); }, [this] { return monitor->error(); }},
        {"Sentry", "sentry/events", [this] { return sentry.load(); }, [this] { return sentry.error; }},
    };
  }

  ModelsStore models;
  PlotsStore plots;
  std::shared_ptr<ToolsDocument> monitor = ToolsDocument::make("system/monitor");
  SentryStore sentry;
};

TEST_F(ToolsHostileRepliesTest, EveryScreenTellsEveryHostileReplyShortlyInTheAppsWords) {
  const std::string unreadable = "Unexpected reply: The zavod sent a reply this app can't read.";
  const std::string tooLarge = "Unexpected reply: The zavod's reply is over 1 MB, more than this screen can use.";
  // The port is known only from the running device, so this text is built at run time.
  const std::string timedOut = "Can't reach the zavod: The request to 127.0.0.1:" + std::to_string(device.port()) +
                               " timed out.";
  // The sizes pick the branch. 600u << 10 is 614,400 bytes, under the 1 MB limit, so the body is
  // taken in and fails as unreadable; 20u << 20 is 20,971,520 bytes and is refused for its size.
  // Likewise the 1 KB error text is shown cut to 300 characters plus an ellipsis, while the 20 MB
  // one gives way to the bare status.
  const hostile::Told cases[] = {
      {"a body neither JSON nor UTF-8", hostile::notUtf8(), unreadable},
      {"a string never closed", hostile::unterminatedString(600u << 10), unreadable},
      {"a 20 MB string never closed", hostile::unterminatedString(20u << 20), tooLarge},
      {"a 50 MB document, its length told", hostile::hugeDocument(50u << 20, true), tooLarge},
      {"a 50 MB document, chunked", hostile::hugeDocument(50u << 20, false), tooLarge},
      {"a 500 whose error is 20 MB", hostile::hugeError(500, 20u << 20), "The zavod answered 500."},
      {"a 503 whose error is 1 KB", hostile::hugeError(503, 1024), std::string(300, 'x') + "\u2026"},
      {"a body that trickles", hostile::trickle(), timedOut},
      {"silence", hostile::silence(), timedOut},
  };
  // The stores live through all nine replies, so each load must also replace the error that the
  // reply before it left.
  for (const Screen& screen : screens()) {
    SCOPED_TRACE(screen.name);
    for (const hostile::Told& c : cases) {
      SCOPED_TRACE(c.what);
      device.script("GET", orreryRoot + screen.path, c.reply);
      bool loaded = false;
      // `loaded` tells only that the load returned, not that it succeeded; the outcome is read
      // from the screen's error afterwards.
      platform::Task::spawn([&loaded, load = screen.load]() -> platform::Async<void> {
        co_await load();
        loaded = true;
      });
      // The trickling and silent replies end only by a timeout, so the clock has to advance while
      // the loop runs.
      ASSERT_TRUE(hostile::advanceUntil(loop, clock, [&] { return loaded; }, 20s));
      const auto shown = screen.error();
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(*shown, c.shown);
      EXPECT_EQ(hostile::unshowable(*shown), "");
    }
  }
}

TEST_F(ToolsHostileRepliesTest, LeavingTheSentryScreenWhileItsListLoadsLeavesNoErrorForTheNextVisit) {
  fakes::Reply slow = hostile::silence();
  device.script("GET", orreryRoot + "sentry/events", slow);
  {
    // The store belongs to the fixture and outlives this host, so an error left by the first visit
    // would still be there for the second.
    ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryView>(sentry)));
    // Waiting for the request makes sure the screen leaves in the middle of the load, not before
    // it began.
    ASSERT_TRUE(loop.runUntil([&] { return !device.requestsFor(orreryRoot + "sentry/events").empty(); }));
  }  // the screen leaves while the list is on its way
  // Lets the loop run what the leaving screen set off, so that an error written late is seen by
  // the check below.
  testLoop.pump();
  EXPECT_EQ(sentry.error, std::nullopt);
  EXPECT_TRUE(device.server().waitForClientCloses(1)) << "the request is given up";

  // An empty but valid list lets the second visit's load succeed.
  device.script("GET", orreryRoot + "sentry/events", testing::json(R"({"events":[],"capacity":50})"));
  ui::TestHost ui(testLoop, ui::NavigationStack(ui::make<SentryView>(sentry)));
  ASSERT_TRUE(loop.runUntil([&] { return sentry.loaded; }));
  ui.pump();
  EXPECT_THAT(ui.outline(), ::testing::Not(::testing::HasSubstr("cancelled")));
  EXPECT_EQ(sentry.error, std::nullopt);
}

}  // namespace
}  // namespace larkspire::car
