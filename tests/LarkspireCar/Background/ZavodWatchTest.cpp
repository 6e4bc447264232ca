// The background watch against the fake device: the sentry watermark, the update identity, the
// notices' identifiers and texts, and the refresh chain with its expiration.
#include "LarkspireCar/Background/ZavodWatch.h"
#include "LarkspireCar/Drive/LiveController.h"

#include "fakes/FakeDevice.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"
#include "platform/background/RefreshScheduler.h"
#include "platform/notify/NotificationCenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using platform::notify::NotificationRequest;

// Members are built in the order they are declared, so the clock and the notification centre are
// installed before the device, the controller and the watch exist. The watch comes last because it
// is built from `live` and `defaults`. Keep that order when adding a member.
class ZavodWatchTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so the device's address and port can be
  // read here. The in-memory keychain is installed before `configure`, so that a token saved
  // through the standard keychain would land there.
  ZavodWatchTest() {
    platform::Keychain::setStandard(keychain.get());
    live.connection().configure(device.address(), device.port(), "device-token");
    notifications.requestAuthorization();
  }
  // The destructor body runs before the members are destroyed, so the standard keychain is reset
  // while `keychain` still exists and no dangling pointer is left for the next test.
  ~ZavodWatchTest() override { platform::Keychain::setStandard(nullptr); }

  // Runs one whole check by pumping the loop until the coroutine ends. The `ASSERT_TRUE` returns
  // from this helper only: a check that never finishes is recorded as a failure, but the calling
  // test carries on.
  void check() {
    auto task = platform::Task::spawn([this]() -> platform::Async<void> { co_await watch.check(); });
    ASSERT_TRUE(loop.runUntil([&] { return task.isFinished(); }));
  }
  // Each time is pasted into the JSON as raw text, so the caller picks its type: `1500` becomes a
  // number, `"1700.9"` in escaped quotes a string, and `null` a null. An empty vector gives an
  // empty events array.
  void events(std::vector<std::string> times) {
    std::string list;
    for (const auto& t : times) list += (list.empty() ? "" : ",") + std::string(R"({"id":"e","systemTimeMs":)") + t + "}";
    device.setSentryEvents(R"({"events":[)" + list + "]}");
  }
  std::vector<NotificationRequest> posted() const {
    std::vector<NotificationRequest> out;
    for (const auto& d : notifications.delivered()) out.push_back(d.request);
    return out;
  }
  // Empty when no watermark was ever stored, which the tests tell apart from a stored 0.
  std::optional<double> watermark() const { return defaults->number("watch.lastSentryMs"); }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{clock};
  platform::notify::NotificationCenter notifications;
  platform::notify::ScopedNotificationCenter scopedNotifications{notifications};
  fakes::FakeDevice device;
  LiveController live{*defaults};
  ZavodWatch watch{live, *defaults};
};

NotificationRequest sentry(std::string id, std::string body) {
  return {std::move(id), "Sentry: motion near the car", std::move(body)};
}

// With no watermark stored, the check takes the greatest time as its baseline whatever the order
// of the list: 3000 here, although 2000 comes last. Nothing is posted.
TEST_F(ZavodWatchTest, TheEventsOnTheDeviceAtTheFirstCheckCountAsKnown) {
  events({"1500", "3000", "2000"});
  check();
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(watermark(), 3000);
  EXPECT_EQ(device.requestsFor("/v1/orrery/api/sentry/events").size(), 1u);
}

TEST_F(ZavodWatchTest, NewEventsAreAnnouncedOnceInOneNotice) {
  struct Case {
    std::vector<std::string> times;
    std::vector<NotificationRequest> notices;
    double stored;
  };
  // With the mark at 1000, the first row has two later times, 1500 and 2000, hence one notice for
  // 2 events named after the greatest. The second row shows that a time sent as a string counts,
  // and that the identifier drops the fraction while the stored mark keeps 1700.9. A null time is
  // skipped. A time equal to the mark is not new, and neither older events nor an empty list lower
  // the mark.
  const Case cases[] = {
      {{"900", "1000", "1500", "2000"}, {sentry("sentry-2000", "2 new events. Tap to see the photos.")}, 2000},
      {{"900", "\"1700.9\""}, {sentry("sentry-1700", "1 new event. Tap to see the photos.")}, 1700.9},
      {{"1500", "null"}, {sentry("sentry-1500", "1 new event. Tap to see the photos.")}, 1500},
      {{"900", "1000"}, {}, 1000},  // cleared down to known events
      {{}, {}, 1000},               // cleared altogether
  };
  for (const Case& c : cases) {
    // Mark and notices are reset for each row, so no row depends on the one before it.
    defaults->set("watch.lastSentryMs", 1000.0);
    notifications.removeAllDelivered();
    events(c.times);
    check();
    EXPECT_EQ(posted(), c.notices) << c.times.size();
    EXPECT_EQ(watermark(), c.stored) << c.times.size();
  }
}

// An empty list stores 0, and a mark of 0 still counts as having no baseline. That is why 5000 is
// stored without a notice, and 6000 is the first event to be announced.
TEST_F(ZavodWatchTest, WhileTheDeviceHasNoEventsTheFirstOnesAreStoredSilently) {
  check();
  EXPECT_EQ(watermark(), 0);
  events({"5000"});
  check();
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(watermark(), 5000);
  events({"5000", "6000"});
  check();
  EXPECT_EQ(posted(), std::vector{sentry("sentry-6000", "1 new event. Tap to see the photos.")});
}

TEST_F(ZavodWatchTest, AnUpdateReadyIsAnnouncedOncePerIdentity) {
  struct Case {
    std::string status;
    std::optional<std::string> identifier;  // the notice posted, if any
  };
  // The rows share one watch and one set of defaults, so their order matters. The prepared commit
  // comes before the target branch as the identity, and `ready` stands in when both are absent.
  // Row two repeats abc123 and stays silent although its branch is gone; row five falls back to
  // `ready`, which row four has already announced. The flag may be true, "YES" or 1, but "soon"
  // does not count.
  const Case cases[] = {
      {R"({"updater":{"finalizedUpdateReady":true,"targetBranch":"release"},"operations":{"preparedCommit":"abc123"}})",
       "update-abc123"},
      {R"({"updater":{"finalizedUpdateReady":true},"operations":{"preparedCommit":"abc123"}})", std::nullopt},
      {R"({"updater":{"finalizedUpdateReady":"YES","targetBranch":"nightly"}})", "update-nightly"},
      {R"({"updater":{"finalizedUpdateReady":1}})", "update-ready"},
      {R"({"updater":{"finalizedUpdateReady":true},"operations":{}})", std::nullopt},
      {R"({"updater":{"finalizedUpdateReady":"soon","targetBranch":"x"}})", std::nullopt},
      {R"({"updater":{"finalizedUpdateReady":false},"operations":{"preparedCommit":"def"}})", std::nullopt},
      {R"({"operations":{"preparedCommit":"def"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Clearing the delivered notices leaves `posted()` with this row's notice alone. It does not
    // make the watch forget what it announced, as the silent second row shows.
    notifications.removeAllDelivered();
    device.setDashboard("software/status", c.status);
    check();
    if (!c.identifier) {
      EXPECT_TRUE(posted().empty()) << c.status;
      continue;
    }
    EXPECT_EQ(posted(), (std::vector<NotificationRequest>{{*c.identifier, "Cindervale update ready",
                                                           "Install it from Tools \u203a Software next time you're parked."}}))
        << c.status;
  }
  // `requestsFor` matches the path without its query, so the full target is compared to pin
  // `history=0`.
  EXPECT_EQ(device.requestsFor("/v1/orrery/api/software/status")[0].target, "/v1/orrery/api/software/status?history=0");
}

// The two halves of a check are independent: a 500 from the sentry request leaves the mark at
// 1000, and the update status is still fetched and announced.
TEST_F(ZavodWatchTest, AFailedSentryRequestStillLetsTheUpdateNoticeThrough) {
  defaults->set("watch.lastSentryMs", 1000.0);
  device.script("GET", "/v1/orrery/api/sentry/events", fakes::Reply::text(500, "down"));
  device.setDashboard("software/status", R"({"updater":{"finalizedUpdateReady":true,"targetBranch":"b"}})");
  check();
  EXPECT_EQ(watermark(), 1000);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].identifier, "update-b");
}

TEST_F(ZavodWatchTest, WithoutAddressOrTokenNothingIsAskedOrStored) {
  live.connection().configure("", 8781, "");
  check();
  EXPECT_TRUE(device.requests().empty());
  // Not even the 0 of an empty device is stored, so a later check with a configured device still
  // starts without a baseline.
  EXPECT_FALSE(watermark());
}

TEST_F(ZavodWatchTest, EachRefreshAsksForTheNextAndCompletesWithSuccess) {
  platform::background::RefreshScheduler scheduler;
  platform::background::ScopedRefreshScheduler scoped{scheduler};
  // The handler is registered before the first request is scheduled, so that the scheduler has
  // something to run when the 900 seconds are over.
  watch.registerRefresh();
  watch.schedule();
  EXPECT_EQ(scheduler.pending(ZavodWatch::taskID), platform::Date::from(clock.now() + 900s));
  events({"10"});
  clock.advance(900s);
  auto run = scheduler.lastRun(ZavodWatch::taskID);
  ASSERT_TRUE(run);
  // Checked before the loop has run the check to its end: the next refresh is requested as this
  // one starts, so the chain does not depend on how the check turns out.
  EXPECT_EQ(scheduler.pending(ZavodWatch::taskID), platform::Date::from(clock.now() + 900s));
  ASSERT_TRUE(loop.runUntil([&] { return run->isCompleted(); }));
  EXPECT_EQ(run->success(), true);
  EXPECT_EQ(watermark(), 10);
}

TEST_F(ZavodWatchTest, AnExpiredRefreshChangesNothingEvenWhenItsRequestCompletesLater) {
  platform::background::RefreshScheduler scheduler;
  platform::background::ScopedRefreshScheduler scoped{scheduler};
  watch.registerRefresh();
  watch.schedule();
  defaults->set("watch.lastSentryMs", 1000.0);
  // An event at 2000 is past the mark of 1000, so accepting this reply would both raise the mark
  // and post a notice. The assertions at the end would then fail.
  fakes::Reply late = fakes::Reply::text(200, R"({"events":[{"systemTimeMs":2000}]})", "application/json");
  late.delay = 200ms;
  device.script("GET", "/v1/orrery/api/sentry/events", late);
  device.setDashboard("software/status", R"({"updater":{"finalizedUpdateReady":true}})");
  clock.advance(900s);
  auto run = scheduler.lastRun(ZavodWatch::taskID);
  ASSERT_TRUE(run);
  ASSERT_TRUE(loop.runUntil([&] { return !device.requests().empty(); }));
  ASSERT_TRUE(run->expirationHandler);
  run->expirationHandler();  // the system ends the refresh while the request is out
  ASSERT_TRUE(loop.runUntil([&] { return run->isCompleted(); }));
  // Expiration still completes the refresh with success, not with a failure.
  EXPECT_EQ(run->success(), true);
  // The loop runs for twice the reply's delay, so the late answer has time to arrive. The missing
  // status request shows that the check did not go on to its second half.
  loop.runFor(400ms);
  EXPECT_TRUE(device.requestsFor("/v1/orrery/api/software/status").empty());
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(watermark(), 1000);
}

TEST_F(ZavodWatchTest, AnUnansweredRequestGivesUpAfterTheClientsTimeout) {
  fakes::Reply silent;
  silent.silent = true;
  device.script("GET", "/v1/orrery/api/sentry/events", silent);
  device.setDashboard("software/status", R"({"updater":{"finalizedUpdateReady":true,"targetBranch":"b"}})");
  // `check()` can't be used here because it blocks until the task ends. The task is spawned by
  // hand so that the clock can be moved while the request is still waiting.
  auto task = platform::Task::spawn([this]() -> platform::Async<void> { co_await watch.check(); });
  ASSERT_TRUE(loop.runUntil([&] { return !device.requests().empty(); }));
  // The timeout runs on the virtual clock, so the test does not wait for it in real time. The
  // sentry half then gives up, and the update half still posts its notice.
  clock.advance(ZavodClient::requestTimeout);
  ASSERT_TRUE(loop.runUntil([&] { return task.isFinished(); }));
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].identifier, "update-b");
}

TEST(ZavodWatchTexts, SentryBodies) {
  EXPECT_EQ(ZavodWatch::sentryBody(1), "1 new event. Tap to see the photos.");
  EXPECT_EQ(ZavodWatch::sentryBody(2), "2 new events. Tap to see the photos.");
  EXPECT_EQ(ZavodWatch::sentryBody(12), "12 new events. Tap to see the photos.");
}

}  // namespace
}  // namespace larkspire::car
