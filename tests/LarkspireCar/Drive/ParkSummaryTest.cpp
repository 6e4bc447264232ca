// The park summary: the drive's start and park, the poll for the device's last drive on the
// virtual clock against the fake device, the acceptance rules, presentation as sheet and
// notification, and the sheet itself.
#include "LarkspireCar/App/AppWindow.h"
#include "LarkspireCar/Drive/ParkSummaryCenter.h"
#include "LarkspireCar/Drive/ParkSummarySheet.h"
#include "LarkspireCar/Drive/LiveController.h"

#include "DriveTestSupport.h"

#include "platform/notify/NotificationCenter.h"
#include "platform/ui/TestHost.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Summary = ParkSummaryCenter::Summary;

// No feed runs in these tests: they call `driving()` and `parked()` on the center directly, and
// `live` only supplies the connection it asks through. Time is the virtual clock, so pauses pass
// only when a test advances it.
class ParkSummaryTest : public testing::DriveFixture {
 protected:
  ParkSummaryTest() {
    configure(live.connection(), device);
    notifications.requestAuthorization();
  }

  // Fractional seconds since the epoch on the virtual clock, the same unit as the `endTime` in the
  // replies.
  double nowSeconds() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }
  // The doubled braces are literal ones for `fmt`. Three decimals keep limits such as `start -
  // 299.5` exact enough, and `extra` is inserted as it stands, so it must begin with its own
  // comma.
  std::string lastDrive(std::string routeId, double endTime, std::string extra = {}) const {
    return fmt::format(R"({{"lastDrive":{{"routeId":"{}","endTime":{:.3f}{}}}}})", routeId, endTime, extra);
  }
  std::size_t statsRequests() const { return device.requestsFor("/v1/orrery/api/drives/stats").size(); }
  // Moves the clock past the next pause, once the search waits in it (after it read the previous
  // reply), and waits until that attempt's request reached the device.
  void attempt(std::chrono::seconds pause) {
    const auto before = statsRequests();
    // Advancing before the search has set up its pause would be lost: the pause would then start
    // at the later time and not run out.
    ASSERT_TRUE(loop.runUntil([&] { return center.pausing(); })) << "the search does not wait for an attempt";
    clock.advance(pause);
    ASSERT_TRUE(loop.runUntil([&] { return statsRequests() > before; })) << "no request after the pause";
    // One pause leads to one request. A second one here would mean that two searches run side by
    // side.
    ASSERT_EQ(statsRequests(), before + 1);
  }
  // A drive of `length` that ends now.
  void drive(std::chrono::seconds length) {
    center.driving();
    clock.advance(length);
    center.parked();
  }

  platform::notify::NotificationCenter notifications;
  // Refers to `notifications`, so it has to be declared after it; members are built in order of
  // declaration.
  platform::notify::ScopedNotificationCenter scopedNotifications{notifications};
  LiveController live{*defaults};
  bool active = true;
  // `isActive` reads the flag at the time of the call, so a test can send the app to the
  // background after the center was built.
  ParkSummaryCenter center{live, {.isActive = [this] { return active; }, .timeZone = [] { return "Etc/GMT+5"; }}};
};

TEST_F(ParkSummaryTest, AParkAfterALongDrivePresentsTheDevicesLastDrive) {
  const double start = nowSeconds();
  // One second above the two-minute limit, which a drive has to exceed to be asked about.
  drive(121s);
  device.setDashboard("drives/stats", lastDrive("r1", start + 110,
                                 R"(,"distanceMeters":19794.9,"durationSeconds":1500,"engagedPercent":87,)"
                                 R"("aolPercent":5,"model":"North Dakota","distractedMoments":0,"unresponsiveMoments":0)"));
  // Nothing is asked at 19 s; the attempt below adds the last second of the 20 s pause before the
  // first request.
  clock.advance(19s);
  EXPECT_EQ(statsRequests(), 0u);
  attempt(1s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  EXPECT_EQ(center.presented()->id, "r1");
  // 1500 s divided by 60.
  EXPECT_EQ(center.presented()->minutes, 25);
  EXPECT_EQ(center.presented()->model, "North Dakota");
  // The plus sign has to be escaped as %2B, because a bare plus in a query is commonly read as a
  // space. The slash may stay as it is.
  EXPECT_EQ(device.requestsFor("/v1/orrery/api/drives/stats")[0].target,
            "/v1/orrery/api/drives/stats?timezone=Etc/GMT%2B5");
  EXPECT_TRUE(notifications.delivered().empty());  // in front: the sheet only
  clock.advance(10min);
  // The summary was found, so the search is over: ten more minutes bring no further request.
  EXPECT_EQ(statsRequests(), 1u);
}

TEST_F(ParkSummaryTest, InTheBackgroundTheSummaryIsAlsoPostedAsANotification) {
  // The one difference from the foreground case. The sheet's summary is still set, so it is there
  // when the app comes back to the front.
  active = false;
  const double start = nowSeconds();
  drive(200s);
  device.setDashboard("drives/stats", lastDrive("2026-12-16--08-00", start + 190,
                                 R"(,"distanceMeters":19794.9,"durationSeconds":1500,"engagedPercent":87)"));
  attempt(20s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  ASSERT_EQ(notifications.delivered().size(), 1u);
  // The identifier is "park-" and the route id. 19794.9 m divided by 1609.344 m per mile is just
  // under 12.3 and is shown with one decimal.
  EXPECT_EQ(notifications.delivered()[0].request,
            (platform::notify::NotificationRequest{"park-2026-12-16--08-00", "Nice drive",
                                                   "12.3 mi \u00b7 25 min \u00b7 87% engaged"}));
}

TEST_F(ParkSummaryTest, ADriveOfTwoMinutesOrLessOrAParkWithoutDriveAsksNothing) {
  // Exactly 120 s is still too short. The second `parked()` has no `driving()` before it and so no
  // drive to look for.
  drive(120s);
  center.parked();
  clock.advance(10min);
  loop.runFor(20ms);
  EXPECT_EQ(statsRequests(), 0u);
}

// A rejected answer does not end the search; it goes on to the next pause, 20 s before the first
// request and 30 s before each later one.
TEST_F(ParkSummaryTest, TheLastDriveMustHaveEndedAfterFiveMinutesBeforeTheStart) {
  const double start = nowSeconds();
  drive(150s);
  device.setDashboard("drives/stats", lastDrive("old", start - 300));  // exactly at the limit: rejected
  attempt(20s);
  device.setDashboard("drives/stats", R"({"lastDrive":{"routeId":"no-end"}})");  // no end time: rejected
  attempt(30s);
  // Half a second inside the limit. The comparison is strict, so `start - 300` fails and this one
  // passes.
  device.setDashboard("drives/stats", lastDrive("new", start - 299.5));
  attempt(30s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  EXPECT_EQ(center.presented()->id, "new");
}

TEST_F(ParkSummaryTest, TheSameDriveIsNeverHandedOutTwiceInARow) {
  double start = nowSeconds();
  drive(150s);
  device.setDashboard("drives/stats", lastDrive("r1", start + 140));
  attempt(20s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  // Closing the sheet clears what is presented, but the center must still remember that r1 was
  // handed out.
  center.setPresented(std::nullopt);

  start = nowSeconds();
  drive(150s);
  // The new start is 170 s after the first one, so the time limit lies 130 s before the first
  // start. r1 ended 140 s after it and would pass; it is held back by its id alone.
  attempt(20s);
  attempt(30s);  // still r1: skipped, the poll goes on
  EXPECT_FALSE(center.presented());
  device.setDashboard("drives/stats", lastDrive("r2", start + 150));
  attempt(30s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  EXPECT_EQ(center.presented()->id, "r2");
}

TEST_F(ParkSummaryTest, ThePollGivesUpSilentlyAfterTwelveAttempts) {
  drive(150s);
  attempt(20s);
  // Starts at 1 because the attempt after the 20 s pause was the first. Eleven more at 30 s put
  // the last request 350 s after the park.
  for (int i = 1; i < ParkSummaryCenter::attempts; ++i) attempt(30s);
  // A thirteenth attempt would come due within this hour.
  clock.advance(1h);
  loop.runFor(20ms);
  EXPECT_EQ(statsRequests(), 12u);
  EXPECT_FALSE(center.presented());
}

TEST_F(ParkSummaryTest, ANewDriveAbandonsTheSearchEvenWhenItsRequestCompletesLater) {
  const double start = nowSeconds();
  drive(150s);
  // This answer would be accepted by its id and its end time. It must be dropped solely because
  // the search that asked for it was abandoned.
  fakes::Reply late = fakes::Reply::text(200, lastDrive("r1", start + 140), "application/json");
  late.delay = 200ms;
  device.script("GET", "/v1/orrery/api/drives/stats", late);
  attempt(20s);
  center.driving();  // the request is on its way: its answer must change nothing
  loop.runFor(400ms);
  EXPECT_FALSE(center.presented());
  // Also the length of the new drive, so the park below comes well after the two-minute limit.
  clock.advance(10min);
  EXPECT_EQ(statsRequests(), 1u);

  // That drive ends: a fresh search with the new start.
  device.setDashboard("drives/stats", lastDrive("r2", nowSeconds()));
  device.script("GET", "/v1/orrery/api/drives/stats", fakes::Reply::text(200, lastDrive("r2", nowSeconds()), "application/json"));
  center.parked();
  attempt(20s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  EXPECT_EQ(center.presented()->id, "r2");
}

TEST_F(ParkSummaryTest, ASearchAsksOnlyTheDeviceTheDriveWasOn) {
  fakes::FakeDevice other;
  auto otherRequests = [&] { return other.requestsFor("/v1/orrery/api/drives/stats").size(); };
  double start = nowSeconds();
  // The end time fits the drive, so the time rule alone would let this through; only the device
  // the search is bound to keeps it out.
  other.setDashboard("drives/stats", lastDrive("theirs", start + 140));
  drive(150s);
  // Another zavod is set up while the search waits: it asks neither of them.
  configure(live.connection(), other);
  clock.advance(10min);
  loop.runFor(20ms);
  EXPECT_EQ(statsRequests(), 0u);
  EXPECT_EQ(otherRequests(), 0u);
  EXPECT_FALSE(center.presented());

  // A drive that began on the first and parked after the second was set up: not the second's.
  configure(live.connection(), device);
  center.driving();
  clock.advance(150s);
  configure(live.connection(), other);
  center.parked();
  clock.advance(10min);
  loop.runFor(20ms);
  EXPECT_EQ(otherRequests(), 0u);

  // A drive on the second: its own last drive.
  start = nowSeconds();
  other.setDashboard("drives/stats", lastDrive("theirs", start + 140));
  drive(150s);
  // `attempt()` counts requests at `device`, which is not asked here, so the pause is passed by
  // hand.
  clock.advance(20s);
  ASSERT_TRUE(loop.runUntil([&] { return center.presented().has_value(); }));
  EXPECT_EQ(center.presented()->id, "theirs");
  EXPECT_EQ(otherRequests(), 1u);
  EXPECT_EQ(statsRequests(), 0u);
}

TEST(ParkSummaryRecord, FiguresFromTheLastDrive) {
  auto from = [](std::string_view json) { return Summary::from(JSONValue::parse(json)); };
  // Numbers and text are taken in either form: the id 7 and the model 12 become strings, and the
  // distance is read from a string.
  auto full = from(R"({"routeId":7,"distanceMeters":"1609.344","durationSeconds":89.9,"engagedPercent":40.5,)"
                   R"("aolPercent":11,"model":12,"distractedMoments":2.9,"unresponsiveMoments":-1.5})");
  ASSERT_TRUE(full);
  // 1609.344 m is one mile, and 89.9 s is 1.498 min, rounded to 1. The moments are cut toward zero
  // instead: 2.9 gives 2 and -1.5 gives -1.
  EXPECT_EQ(*full, (Summary{"7", 1.0, 1, 40.5, 11, "12", 2, -1}));
  // The id alone is enough; other figures fall back to zero or an empty text. Without an id, or
  // with a null one, there is no summary.
  EXPECT_EQ(from(R"({"routeId":"r"})"), (Summary{"r", 0, 0, 0, 0, "", 0, 0}));
  EXPECT_EQ(from(R"({"distanceMeters":1})"), std::nullopt);
  EXPECT_EQ(from(R"({"routeId":null})"), std::nullopt);
  // Halves round away from zero: 150 s is 2.5 min and gives 3, where rounding to even would give
  // 2, and -90 s gives -2.
  for (auto [seconds, minutes] : {std::pair{89.0, 1}, {90.0, 2}, {150.0, 3}, {-90.0, -2}})
    EXPECT_EQ(from(fmt::format(R"({{"routeId":"r","durationSeconds":{}}})", seconds))->minutes, minutes) << seconds;
  // A value too large for the integer gives 0 instead of an out-of-range conversion, whose result
  // C++ leaves undefined.
  EXPECT_EQ(from(R"({"routeId":"r","durationSeconds":1e300,"distractedMoments":1e30})")->minutes, 0);
}

TEST(ParkSummaryRecord, Headlines) {
  struct Case {
    std::int64_t distracted, unresponsive;
    double engaged, aol;
    std::string headline;
  };
  // An unresponsive moment decides first, even at 100 % engaged. After that a nice drive needs no
  // distracted moment and a sum of engaged and aol above 50: 40 + 11 is enough, 30 + 20 is not.
  for (const Case& c : {Case{0, 1, 100, 0, "Drive ended"}, Case{3, 1, 0, 0, "Drive ended"},
                        Case{0, 0, 40, 11, "Nice drive"}, Case{0, 0, 30, 20, "Drive saved"},
                        Case{1, 0, 90, 0, "Drive saved"}}) {
    Summary s{"r", 0, 0, c.engaged, c.aol, "", c.distracted, c.unresponsive};
    EXPECT_EQ(ParkSummaryCenter::headline(s), c.headline);
  }
}

// --- The sheet ---

class ParkSummarySheetTest : public ::testing::Test {
 protected:
  // `keychain` is declared further down but already exists here, since members are built before
  // the constructor's body runs.
  ParkSummarySheetTest() { platform::Keychain::setStandard(keychain.get()); }
  // The destructor's body runs before the members are destroyed, so the global pointer is cleared
  // while the keychain still exists.
  ~ParkSummarySheetTest() override { platform::Keychain::setStandard(nullptr); }

  // The host lives only for this call; the outline is returned as a string and can be searched
  // after the sheet is gone.
  std::string outlineOf(Summary s) {
    platform::ui::TestHost host(loop, platform::ui::make<ParkSummarySheet>(std::move(s)));
    return host.outline();
  }
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  platform::ui::TestLoop loop;
};

TEST_F(ParkSummarySheetTest, FiguresAndAttentionRows) {
  // 0.04 miles is shown as "0.0" and not left out. With no moments the distracted row still says
  // so, while the unresponsive row is missing.
  std::string text = outlineOf({"r", 0.04, 25, 87.4, 5.6, "North Dakota", 0, 0});
  EXPECT_THAT(text, HasSubstr("Nice drive"));
  EXPECT_THAT(text, HasSubstr("0.0"));
  EXPECT_THAT(text, HasSubstr("87"));
  EXPECT_THAT(text, HasSubstr("Always On Lateral"));
  EXPECT_THAT(text, HasSubstr("North Dakota"));
  EXPECT_THAT(text, HasSubstr("No distracted moments"));
  EXPECT_THAT(text, Not(HasSubstr("unresponsive")));

  text = outlineOf({"r", 1, 1, 0, 0, "", 1, 3});
  EXPECT_THAT(text, HasSubstr("1 distracted moment"));
  // The check above would also match the plural, as the singular is its beginning, so the plural
  // has to be ruled out separately.
  EXPECT_THAT(text, Not(HasSubstr("1 distracted moments")));
  EXPECT_THAT(text, HasSubstr("3 unresponsive moments"));
  EXPECT_THAT(text, HasSubstr("Drive ended"));
  EXPECT_THAT(text, Not(HasSubstr("cpu")));
}

TEST_F(ParkSummarySheetTest, DoneClosesTheSheetAndClearsThePresentedSummary) {
  auto defaults = platform::UserDefaults::inMemory();
  LiveController live(*defaults);
  ParkSummaryCenter center(live);
  center.setPresented(Summary{"r", 1, 1, 0, 0, "", 0, 0});
  EXPECT_EQ(center.presentedRouteId(), "r");
  // The window gets the center by pointer and shows the sheet from its presented summary, which is
  // why that is set before the host is built.
  AppServices services{.live = live, .parkSummaries = &center};
  platform::ui::TestHost host(loop, appWindow(services));
  ASSERT_TRUE(host.has("Done"));
  host.tap("Done");
  // Both ends are checked: the tap has to clear the center's state, and the window has to take the
  // sheet away in response.
  EXPECT_FALSE(center.presented());
  EXPECT_FALSE(host.has("Done"));
}

TEST(ParkSummaryCounted, PluralEndings) {
  EXPECT_EQ(ParkSummarySheet::counted(1, "distracted"), "1 distracted moment");
  EXPECT_EQ(ParkSummarySheet::counted(2, "distracted"), "2 distracted moments");
  EXPECT_EQ(ParkSummarySheet::counted(1, "unresponsive"), "1 unresponsive moment");
}

}  // namespace
}  // namespace larkspire::car
