// The Navigate tab's pure rules: the sheet's detent arithmetic, the camera per phase, fitting the
// alternatives, picking a route line by a tap, the server's name and the tile template.
#include "LarkspireCar/Navigate/NavSheet.h"
#include "LarkspireCar/Navigate/NavigateTab.h"

#include <gtest/gtest.h>

#include <cmath>

namespace larkspire::car {
namespace {

using D = NavSheetDetent;
using Phase = NavigationController::Phase;

TEST(NavSheetTest, DetentHeightsFollowTheAvailableSpace) {
  struct Case {
    D detent;
    double available, peek, height;
  } cases[] = {
      {D::peek, 800, 96, 96},   {D::half, 800, 96, 384},  {D::full, 800, 96, 792},
      {D::half, 150, 96, 96},   {D::full, 100, 96, 96},   {D::peek, 50, 104, 104},
      {D::half, 1000, 112, 480}, {D::full, 104, 96, 96},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(NavSheetDetents::height(c.detent, c.available, c.peek), c.height)
        << NavSheetDetents::name(c.detent) << " in " << c.available;
}

TEST(NavSheetTest, TheNearestDetentWinsAndTiesGoToTheEarlier) {
  // available 800, peek 96: heights 96, 384, 792.
  struct Case {
    double target;
    D detent;
  } cases[] = {
      {0, D::peek},   {239.9, D::peek}, {240, D::peek},   {240.1, D::half}, {588, D::half},
      {588.1, D::full}, {2000, D::full}, {-500, D::peek},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavSheetDetents::nearest(c.target, 800, 96), c.detent) << c.target;
  // A space smaller than the peek: every detent is as tall as the peek, and peek wins.
  EXPECT_EQ(NavSheetDetents::nearest(500, 60, 96), D::peek);
}

TEST(NavSheetTest, AReleaseGoesByThePredictedTranslation) {
  struct Case {
    D from;
    double predicted;
    D to;
  } cases[] = {
      {D::peek, -30, D::peek},   // a slow small drag keeps it
      {D::peek, -150, D::half},  // past the middle of peek and half
      {D::peek, -600, D::full},  // a flick skips half
      {D::full, 700, D::peek},   // and back
      {D::half, 100, D::half},   {D::half, 145, D::peek},
      {D::half, -204, D::half},  // exactly between half and full: half
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavSheetDetents::released(c.from, c.predicted, 800, 96), c.to)
        << NavSheetDetents::name(c.from) << " by " << c.predicted;
}

TEST(NavSheetTest, TheShownHeightIsBoundedAndTheContentShowsAbovePeek) {
  EXPECT_DOUBLE_EQ(NavSheetDetents::shownHeight(96, 50, 96, 800), 76.8);  // no less than 80 % of peek
  EXPECT_DOUBLE_EQ(NavSheetDetents::shownHeight(96, 10, 96, 800), 86);
  EXPECT_DOUBLE_EQ(NavSheetDetents::shownHeight(792, -100, 96, 800), 800);  // no more than the space
  EXPECT_DOUBLE_EQ(NavSheetDetents::shownHeight(96, 0, 96, 60), 60);
  EXPECT_FALSE(NavSheetDetents::contentVisible(D::peek, 0));
  EXPECT_FALSE(NavSheetDetents::contentVisible(D::peek, 12));
  EXPECT_TRUE(NavSheetDetents::contentVisible(D::peek, -1));
  EXPECT_TRUE(NavSheetDetents::contentVisible(D::half, 30));
  EXPECT_EQ(NavSheetDetents::next(D::peek), D::half);
  EXPECT_EQ(NavSheetDetents::next(D::half), D::full);
  EXPECT_EQ(NavSheetDetents::next(D::full), D::peek);
}

RoutePlan plan(std::vector<Coordinate> line) { return RoutePlan("Route", {}, 1000, 100, std::move(line), false, false); }

TEST(NavigateCameraTest, EachPhaseHasItsCameraAndResting) {
  std::vector<RoutePlan> plans{plan({{37.0, -122.0}, {37.01, -121.99}})};
  EXPECT_FALSE(NavigateTab::adoptedCamera(Phase::idle, std::nullopt, plans)) << "first appearance keeps the camera";
  EXPECT_FALSE(NavigateTab::adoptedCamera(Phase::idle, Phase::idle, plans));
  EXPECT_EQ(NavigateTab::adoptedCamera(Phase::idle, Phase::guiding, plans), NavCamera::following(false));
  EXPECT_FALSE(NavigateTab::adoptedCamera(Phase::routing, Phase::idle, plans));
  EXPECT_EQ(NavigateTab::adoptedCamera(Phase::guiding, Phase::preview, plans), NavCamera::following(true));
  auto fitted = NavigateTab::adoptedCamera(Phase::preview, Phase::routing, plans);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->mode, NavCamera::Mode::rect);
  EXPECT_FALSE(NavigateTab::adoptedCamera(Phase::preview, Phase::routing, {})) << "nothing to fit";

  EXPECT_EQ(NavigateTab::restingDetent(Phase::idle), D::peek);
  EXPECT_EQ(NavigateTab::restingDetent(Phase::routing), D::half);
  EXPECT_EQ(NavigateTab::restingDetent(Phase::preview), D::half);
  EXPECT_EQ(NavigateTab::restingDetent(Phase::guiding), D::peek);
  EXPECT_EQ(NavigateTab::peekHeight(Phase::guiding), 104);
  EXPECT_EQ(NavigateTab::peekHeight(Phase::preview), 96);
}

TEST(NavigateCameraTest, RecentreAlternatesBetweenHeadingAndNorthUp) {
  using T = NavigateTab::Tracking;
  EXPECT_EQ(NavigateTab::recentred(T::none, Phase::idle), NavCamera::following(false));
  EXPECT_EQ(NavigateTab::recentred(T::none, Phase::guiding), NavCamera::following(true));
  EXPECT_EQ(NavigateTab::recentred(T::follow, Phase::idle), NavCamera::following(true));
  EXPECT_EQ(NavigateTab::recentred(T::heading, Phase::guiding), NavCamera::following(false));
  EXPECT_EQ(NavigateTab::tracking(NavCamera{NavCamera::Mode::free, {}, {}}), T::none);
  EXPECT_EQ(NavigateTab::trackingSymbol(T::none), "location");
  EXPECT_EQ(NavigateTab::trackingSymbol(T::follow), "location.fill");
  EXPECT_EQ(NavigateTab::trackingSymbol(T::heading), "location.north.line.fill");
}

TEST(NavigateCameraTest, TheFittedRectangleLeavesRoomForTheSheetBelow) {
  // Two lines whose union spans the equator's (0, 0) to (0.9, 0.9) degrees box.
  std::vector<RoutePlan> plans{plan({{0, 0}, {0.5, 0.5}}), plan({{0.2, 0.3}, {0.9, 0.9}}), plan({{50, 50}})};
  auto rect = NavigateTab::fittedRect(plans);
  ASSERT_TRUE(rect) << "the one-point plan is skipped";
  const double x0 = 0.5, x1 = (0.9 + 180) / 360;
  const double y1 = 0.5;
  const double lat = 0.9 * M_PI / 180;
  const double y0 = (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / M_PI) / 2;
  const double w = x1 - x0, h = y1 - y0;
  EXPECT_NEAR(rect->x, x0 - 0.15 * w, 1e-15);
  EXPECT_NEAR(rect->y, y0 - 0.2 * h, 1e-15);
  EXPECT_NEAR(rect->width, 1.3 * w, 1e-15);
  EXPECT_NEAR(rect->height, 2.2 * h, 1e-15);

  EXPECT_FALSE(NavigateTab::fittedRect({plan({{37, -122}, {37.1, -122}})})) << "no width";
  EXPECT_FALSE(NavigateTab::fittedRect({plan({{37, -122}, {37, -121.9}})})) << "no height";
  EXPECT_FALSE(NavigateTab::fittedRect({plan({{37, -122}})}));
}

TEST(NavigateMapTest, ATapSelectsTheNearestLineUnlessTheSelectedIsNearlyAsNear) {
  // Three east-west lines 0.001 degrees (about 111 m) apart; one with a single point.
  std::vector<RoutePlan> plans{plan({{37.000, -122.01}, {37.000, -121.99}}),
                               plan({{37.001, -122.01}, {37.001, -121.99}}),
                               plan({{37.002, -122.01}, {37.002, -121.99}}), plan({{37.0005, -122.0}})};
  struct Case {
    const char* what;
    int selected;
    double latitude;
    double tolerance;
    std::optional<int> picked;
  } cases[] = {
      {"on the selected line", 0, 37.000, 50, std::nullopt},
      {"on another line", 0, 37.001, 50, 1},
      {"farther than the tolerance from every line", 0, 37.0005, 40, std::nullopt},
      {"nearer the other by less than a quarter of the tolerance", 0, 37.00052, 100, std::nullopt},
      {"nearer the other by more than a quarter of the tolerance", 0, 37.0007, 100, 1},
      {"a wider tolerance after zooming out", 0, 37.0018, 40, 2},
      {"a selection without a usable line", 3, 37.0011, 50, 1},
      {"a selection outside the list", 9, 37.002, 50, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigateTab::tappedRoute(plans, c.selected, {c.latitude, -122.0}, c.tolerance), c.picked) << c.what;
}

// Only the text of each address is read; none is dialled.
TEST(NavigateTextTest, TheServerIsNamedByItsHost) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://nav.example.org:8443/valhalla/route", "nav.example.org"},
      {"http://user:secret@127.0.0.2:8002", "127.0.0.2"},
      {"http://[::1]:8002/x", "[::1]"},
      {"nav.example.org", "the server"},
      {"nav.example.org:8002", "the server"},
      {"", "the server"},
      {"https://", "the server"},
      {"https://bad host/", "the server"},
      {"file:///tmp/x", "the server"},
  };
  for (const Case& c : cases) EXPECT_EQ(NavigateTab::serverName(c.url), c.name) << c.url;
}

TEST(NavigateTextTest, OnlyAnHttpTemplateWithAllThreePartsIsATileSource) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080/{z}/{x}/{y}.png", true},
      {"https://tiles.example.org/{z}/{x}/{y}.png?key=1", true},
      {"http://127.0.0.1/{z}/{x}.png", false},
      {"ftp://127.0.0.1/{z}/{x}/{y}", false},
      {"javascript:alert(1)//{z}{x}{y}", false},
      {"http:///{z}/{x}/{y}", false},
      {"http://h/{z}/{x}/{y}\" onerror=\"x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NavigateOptions::isTileTemplate(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace larkspire::car
