// The Tools hub: its ten tiles, each opening its screen; every route's screen; and the routes'
// equality and hashing.
#include "LarkspireCar/Tools/ToolsView.h"

#include "platform/ui/Outline.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace larkspire::car {
namespace {

namespace ui = platform::ui;
using Case = ToolsRoute::Case;
using ::testing::HasSubstr;

// Shows the Tools hub and its screens in a test host and reads them back through the outline, a
// text form of what is on screen. The first test checks the tiles, then opens each one and goes
// back. The second builds the screen of every route directly, without passing through the hub, and
// recognises it by its navigation title. The last works on ToolsRoute values alone, since equality
// and hash must agree for routes to serve as keys.
TEST(ToolsView, ShowsTheTenTilesInOrderAndEachOpensItsScreen) {
  struct Tile {
    const char* title;
    const char* subtitle;
    const char* symbol;
  };
  // The order matters: a tile's position here is also used as its index into ToolsView::tiles()
  // further down.
  const Tile expected[] = {
      {"Sentry", "Events & alerts", "shield.lefthalf.filled"},
      {"Software", "Version & updates", "arrow.down.circle"},
      {"Models", "Driving model & Torvane", "brain.head.profile"},
      {"Your Tune", "Auto Learn findings", "tuningfork"},
      {"Live Plots", "Requested vs actual", "waveform.path.ecg"},
      {"Diagnostics", "Logs, crashes, system", "stethoscope"},
      {"Cameras", "Snapshots, PiP, V-ASM", "camera.aperture"},
      {"Sound Packs", "Alert sounds", "speaker.wave.2"},
      {"Networks", "Wi-Fi & cellular", "wifi"},
      {"Bluetooth", "Paired devices", "dot.radiowaves.left.and.right"},
  };
  ui::TestLoop loop;
  ui::TestHost host(loop, ui::NavigationStack(ToolsView()));
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Tools [navigation title]"));
  std::size_t at = 0;
  for (const Tile& t : expected) {
    // Each search starts where the previous title was found, so a tile out of order is missed and
    // the test fails.
    std::size_t found = outline.find(t.title, at);
    ASSERT_NE(found, std::string::npos) << t.title << " in order in\n" << outline;
    EXPECT_NE(outline.find(t.subtitle, found), std::string::npos) << t.subtitle;
    EXPECT_NE(outline.find(std::string("[") + t.symbol + "]"), std::string::npos) << t.symbol;
    at = found;
  }
  // Must stay an ASSERT ahead of the next loop, which indexes tiles() by position and would read
  // past the end of a shorter list.
  ASSERT_EQ(ToolsView::tiles().size(), 10u);

  for (const Tile& t : expected) {
    SCOPED_TRACE(t.title);
    // The pointer difference gives the tile's index. It works only because t is a reference into
    // expected; a copy would have an unrelated address.
    host.tap(host.findId(std::string("tools-tile-") + ToolsView::tiles()[&t - expected].id));
    EXPECT_THAT(host.outline(), HasSubstr(std::string(t.title) + " [navigation title]"));
    // Back to the hub, since the next tile can be tapped only from there.
    host.back();
    EXPECT_THAT(host.outline(), HasSubstr("Tools [navigation title]"));
  }
}

TEST(ToolsView, EveryRouteBuildsItsOwnScreen) {
  SentryEvent dated{"e1", "bump", platform::Date::fromSince1970(1797494040), {"front"}};
  SentryEvent undated{"e2", "bump", std::nullopt, {}};
  struct Row {
    ToolsRoute route;
    std::string title;
  };
  // One row for each case of ToolsRoute. Routes to a single report or log take their title from
  // the payload: the report has an empty id and is still titled by its name.
  const Row rows[] = {
      {ToolsRoute::of(Case::sentry), "Sentry"},
      {ToolsRoute::sentryEvent(undated), "Event"},
      {ToolsRoute::of(Case::sentryNotifications), "Notifications"},
      {ToolsRoute::of(Case::software), "Software"},
      {ToolsRoute::of(Case::models), "Models"},
      {ToolsRoute::of(Case::tune), "Your Tune"},
      {ToolsRoute::of(Case::plots), "Live Plots"},
      {ToolsRoute::of(Case::diagnostics), "Diagnostics"},
      {ToolsRoute::of(Case::troubleshoot), "Troubleshoot"},
      {ToolsRoute::of(Case::systemMonitor), "System Monitor"},
      {ToolsRoute::of(Case::crashReports), "Crash Reports"},
      {ToolsRoute::crashReport("", "kernel-panic"), "kernel-panic"},
      {ToolsRoute::of(Case::wrenholtLogs), "Wrenholt Logs"},
      {ToolsRoute::wrenholtLog("projection.log"), "projection.log"},
      {ToolsRoute::of(Case::tmux), "Console"},
      {ToolsRoute::of(Case::driveState), "Drive State"},
      {ToolsRoute::of(Case::cameras), "Cameras"},
      {ToolsRoute::of(Case::sounds), "Sound Packs"},
      {ToolsRoute::of(Case::networks), "Networks"},
      {ToolsRoute::of(Case::bluetooth), "Bluetooth"},
  };
  // A newly added case makes the counts differ, so this fails until the case has a row above.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(ToolsRoute::caseCount));
  for (const Row& r : rows) {
    // Through a host, so that a tool that is a screen of its own is made and shown.
    ui::TestLoop loop;
    ui::TestHost host(loop, ToolsView::destination(r.route));
    EXPECT_THAT(host.outline(), HasSubstr(r.title + " [navigation title]"));
  }
  ui::TestLoop loop;
  ui::TestHost host(loop, ToolsView::destination(ToolsRoute::sentryEvent(dated)));
  // The date falls in mid-December 2026, so the year is the same in every time zone and this test
  // need not pin one.
  EXPECT_THAT(host.outline(), HasSubstr("2026"));
  // A crash report needs its id and name, so asking for the bare case is an error.
  EXPECT_THROW(ToolsRoute::of(Case::crashReport), std::invalid_argument);
}

TEST(ToolsRoute, EqualityAndHashingFollowCaseAndPayload) {
  SentryEvent event{"e1", "bump", platform::Date::fromSince1970(100), {"front", "back"}};
  // Copies the event, changes one field and wraps the copy in a route, so that each pair differs
  // in that field alone.
  auto with = [&](std::function<void(SentryEvent&)> change) {
    SentryEvent e = event;
    change(e);
    return ToolsRoute::sentryEvent(e);
  };
  struct Pair {
    const char* what;
    ToolsRoute a, b;
    bool equal;
  };
  // The order of images counts, and so does a missing date. A list route also differs from an item
  // route with an empty payload, so the case itself must be compared, not just the texts.
  const Pair pairs[] = {
      {"same event", ToolsRoute::sentryEvent(event), ToolsRoute::sentryEvent(event), true},
      {"other images", ToolsRoute::sentryEvent(event), with([](SentryEvent& e) { e.images = {"back", "front"}; }), false},
      {"other kind", ToolsRoute::sentryEvent(event), with([](SentryEvent& e) { e.kind = "motion"; }), false},
      {"no date", ToolsRoute::sentryEvent(event), with([](SentryEvent& e) { e.date.reset(); }), false},
      {"same report", ToolsRoute::crashReport("7", "panic"), ToolsRoute::crashReport("7", "panic"), true},
      {"other name", ToolsRoute::crashReport("7", "panic"), ToolsRoute::crashReport("7", "oops"), false},
      {"other id", ToolsRoute::crashReport("7", "panic"), ToolsRoute::crashReport("8", "panic"), false},
      {"list and item", ToolsRoute::of(Case::crashReports), ToolsRoute::crashReport("", ""), false},
      {"logs and log", ToolsRoute::of(Case::wrenholtLogs), ToolsRoute::wrenholtLog(""), false},
      {"sentry and event", ToolsRoute::of(Case::sentry), ToolsRoute::sentryEvent(SentryEvent{}), false},
      {"same log", ToolsRoute::wrenholtLog("a.log"), ToolsRoute::wrenholtLog("a.log"), true},
      {"same case", ToolsRoute::of(Case::tmux), ToolsRoute::of(Case::tmux), true},
      {"other case", ToolsRoute::of(Case::tmux), ToolsRoute::of(Case::driveState), false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(p.a == p.b, p.equal) << p.what;
    // Checked for equal pairs only: equal routes must hash alike, but different ones may collide
    // without being wrong.
    if (p.equal) EXPECT_EQ(std::hash<ToolsRoute>()(p.a), std::hash<ToolsRoute>()(p.b)) << p.what;
  }
}

}  // namespace
}  // namespace larkspire::car
