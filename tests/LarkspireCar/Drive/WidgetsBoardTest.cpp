// The widgets page: running and ended drive activities and delivered notifications.
#include "LarkspireCar/Drive/WidgetsBoard.h"

#include "LarkspireCar/Drive/LiveActivityController.h"
#include "LarkspireShared/ElantraActivity.h"
#include "platform/activity/ActivityManager.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Renders the widgets board in a test host and checks the text outline that comes out. Each test
// scopes its own activity manager before it builds the board, and activities reach the board
// through that manager: in one test from the controller's frames, in the other by direct requests.
// The scoped objects are declared ahead of the host, so they outlive it when the test ends.
TEST(WidgetsBoardTest, ShowsTheDriveActivityAndTheNotificationsNewestFirst) {
  platform::ui::TestLoop loop;
  platform::activity::ActivityManager activities;
  platform::activity::ScopedActivityManager scopedActivities{activities};
  platform::notify::NotificationCenter notifications;
  platform::notify::ScopedNotificationCenter scopedNotifications{notifications};
  platform::ui::TestHost host(loop, platform::ui::make<WidgetsBoard>());
  EXPECT_THAT(host.outline(), HasSubstr("No Live Activities"));

  LiveActivityController controller;
  // Speeds go in as metres per second and are drawn in mph: 25 / 0.44704 is 55.9, shown as 56, and
  // 26.8224 / 0.44704 is exactly 60.
  controller.frame(R"({"v":25,"set":26.8224,"en":true})", true);
  notifications.requestAuthorization();
  notifications.add({"sentry-1", "Sentry: motion near the car", "1 new event. Tap to see the photos."});
  notifications.add({"park-r1", "Nice drive", "12.3 mi · 25 min · 87% engaged"});
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("56 mph"));
  EXPECT_THAT(outline, HasSubstr("Set 60"));
  EXPECT_THAT(outline, HasSubstr("engaged"));
  // The Sentry notification was added first, so a smaller offset for "Nice drive" proves the later
  // one is drawn above it.
  EXPECT_LT(outline.find("Nice drive"), outline.find("Sentry: motion near the car"));

  controller.frame("{}", false);
  EXPECT_THAT(host.outline(), HasSubstr("Ended"));
}

TEST(WidgetsBoardTest, TheCarsActivityIsDrawnAsTheWidgetDrawsItNeverAsItsPayload) {
  platform::ui::TestLoop loop;
  platform::activity::ActivityManager activities;
  platform::activity::ScopedActivityManager scopedActivities{activities};
  platform::ui::TestHost host(loop, platform::ui::make<WidgetsBoard>());
  const platform::Date now = platform::Date::now();
  shared::ElantraActivityAttributes::ContentState state(true, true, true, "78", "64", "Remote Start active",
                                                         platform::Date{now.sinceReferenceDate + 600});
  activities.request(std::string(shared::ElantraActivityAttributes::kind),
                     shared::ElantraActivityAttributes("Remote Start", now).toJsonText(),
                     {state.toJsonText(), platform::Date{now.sinceReferenceDate + 900}});
  // A kind the board has no drawing for must still be listed by its name, while its raw JSON stays
  // out of the outline.
  activities.request("SomeOtherAttributes", R"({"secret":"x"})", {R"({"payload":"raw"})"});
  const std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Remote Start active"));
  EXPECT_THAT(outline, HasSubstr("78%"));
  EXPECT_THAT(outline, HasSubstr("64\u00B0F"));
  EXPECT_THAT(outline, HasSubstr("SomeOtherAttributes"));
  EXPECT_THAT(outline, Not(HasSubstr("statusText")));
  EXPECT_THAT(outline, Not(HasSubstr("payload")));
  EXPECT_TRUE(host.findId("widget-car-activity"));
}

}  // namespace
}  // namespace larkspire::car
