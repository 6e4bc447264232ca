// The live plots screen through the test host over the fake device's live sample: loading,
// empty and stale states, the two cards and the controller terms, and pausing.
#include "LarkspireCar/Tools/PlotsView.h"

#include "LarkspireCar/Tools/PlotCard.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceModels.h"
#include "platform/ui/Outline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

TEST(LivePlotsRules, MilesPerHour) {
  const std::pair<double, std::optional<std::string>> cases[] = {
      {13.4, "30 mph"}, {10, "22 mph"}, {-5, "-11 mph"}, {0, "0 mph"}, {1e300, std::nullopt}, {-1e300, std::nullopt},
  };
  for (const auto& [speed, text] : cases) EXPECT_EQ(LivePlotsView::mph(speed), text) << speed;
}

TEST(LivePlotsRules, TermsWithThreeDecimalsOrTheMark) {
  const std::pair<std::optional<double>, std::string> cases[] = {
      {0.125, "0.125"},     {-0.0004, "-0.000"}, {12, "12.000"},      {1e6, "1000000.000"},
      {-1e6, "-1000000.000"}, {1.0000001e6, "\u2013"}, {1e60, "\u2013"}, {-1e300, "\u2013"},
      {std::nullopt, "\u2013"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(LivePlotsView::term(value), text) << (value ? *value : -1);
}

TEST(PlotCardChart, PointsSitAtTheirAgeBeforeTheNewestSample) {
  const auto base = std::chrono::steady_clock::time_point(1000s);
  auto at = [&](double secondsBeforeNewest) {
    PlotSample s;
    s.at = base - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secondsBeforeNewest));
    return s;
  };
  std::vector<PlotSample> history{at(10.2), at(0.7), at(0)};
  history[0].values = {{"want", -2.5}, {"got", -2.0}};
  history[1].values = {{"got", -0.5}};
  history[2].values = {{"want", -1.0}, {"got", -1.5}};
  for (std::size_t i = 0; i < history.size(); ++i) history[i].id = static_cast<std::int64_t>(i);
  const PlotCard card{"Steering", "Lateral acceleration", "m/s\u00b2", history, "want", "got", PlotGrade{"N/A", "Waiting for data"}};
  const std::string outline = ui::renderOutline(card);
  for (const char* text : {"Steering", "Lateral acceleration", "N/A", "30 s match", "Waiting for data", "line series=Requested",
                           "line series=Actual", "rule Zero=0"})
    EXPECT_THAT(outline, HasSubstr(text)) << outline;
  const ui::View chart = card.chart();
  const ui::Node& node = chart.node();
  using Texts = std::vector<std::string>;
  ASSERT_TRUE(node.attrAs<Texts>("xMarkLabels"));
  EXPECT_EQ(*node.attrAs<Texts>("xMarkLabels"), (Texts{"-30s", "-20s", "-10s", "now"}));
  EXPECT_EQ(*node.attrAs<Texts>("xMarkValues"), (Texts{"-30", "-20", "-10", "0"}));
  EXPECT_EQ(node.number("xDomainLower"), -30);
  EXPECT_EQ(node.number("xDomainUpper"), 0);
  std::map<std::string, Texts> points;
  for (const ui::View& mark : node.children)
    if (auto p = mark.node().attrAs<Texts>("points")) points[mark.node().string("series")] = *p;
  EXPECT_EQ(points["Requested"], (Texts{"-10.2,-2.5", "0,-1"}));
  EXPECT_EQ(points["Actual"], (Texts{"-10.2,-2", "-0.7,-0.5", "0,-1.5"}));
}

TEST(PlotCardChart, AnEmptyHistoryStillHasItsAxisAndZeroRule) {
  const PlotCard card{"Speed control", "Longitudinal acceleration", "m/s\u00b2", {}, "want", "got", PlotGrade{"N/A", "Waiting for data"}};
  const ui::View chart = card.chart();
  std::vector<std::string> kinds;
  for (const ui::View& mark : chart.node().children) kinds.push_back(mark.node().string("mark") + ":" + mark.node().string("series"));
  EXPECT_THAT(ui::renderOutline(card), HasSubstr("rule Zero=0"));
  EXPECT_EQ(chart.node().string("yAxisLabel"), "m/s\u00b2");
  EXPECT_EQ(chart.node().attrAs<std::vector<std::string>>("xMarkLabels")->size(), 4u);
}

class PlotsScreenTest : public ToolsTest {
 protected:
  // One poll period on the virtual clock and the read it starts, answered; `read` false for a
  // period that starts none (paused), where a moment is given to a read that should not come.
  void nextPoll(platform::ui::TestHost& ui, bool read = true) {
    const std::size_t reads = requests();
    testLoop.pump(750ms);
    if (read) {
      EXPECT_TRUE(loop.runUntil([&] { return requests() > reads; })) << "the poll sent no read";
    } else {
      loop.runUntil([&] { return requests() > reads; }, 500ms);
    }
    readReplies();
    ui.pump();
  }
  std::size_t requests() const { return device.requestsFor(orreryRoot + "plots/live").size(); }
  void reply(const std::string& json) { device.script("GET", orreryRoot + "plots/live", testing::json(json)); }

  fakes::FakeModels models{device};
};

TEST_F(PlotsScreenTest, EmptyAndStartingStates) {
  device.script("GET", orreryRoot + "plots/live", [] {
    auto r = testing::json(R"({"state":"offroad"})");
    r.delay = 300ms;
    return r;
  }());
  platform::ui::TestHost ui(testLoop, ui::make<LivePlotsView>());
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("Loading"));
  EXPECT_THAT(ui.outline(), HasSubstr("Live Plots [navigation title]"));
  ASSERT_TRUE(waitFor(ui, "No live data"));
  EXPECT_THAT(ui.outline(), HasSubstr("Plots appear while driving. The zavod is offroad right now."));
  reply(R"({"state":"offroad","bootStabilizing":true})");
  nextPoll(ui);
  EXPECT_THAT(ui.outline(), HasSubstr("Starting up"));
  EXPECT_THAT(ui.outline(), HasSubstr("Waiting for the zavod to settle after starting."));
}

// A device that fails before its first reply: the failure in place of the loading placeholder,
// with a way to try again, and no "Loading…" turning beside it.
TEST_F(PlotsScreenTest, AFailingDeviceShowsItsFailureInPlaceOfTheLoadingPlaceholder) {
  reply(R"({"error":"Sampler stopped"})");
  device.script("GET", orreryRoot + "plots/live", testing::json(R"({"error":"Sampler stopped"})", 503));
  platform::ui::TestHost ui(testLoop, ui::make<LivePlotsView>());
  ASSERT_TRUE(waitFor(ui, "Sampler stopped"));
  const std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Can't load"));
  EXPECT_THAT(outline, HasSubstr("Try again"));
  EXPECT_THAT(outline, Not(HasSubstr("Loading")));
  EXPECT_THAT(outline, Not(HasSubstr("Steering")));
}

TEST_F(PlotsScreenTest, CardsTermsStaleBannerAndPause) {
  reply(R"({"state":"current","sessionId":"s","sampleIndex":1,"values":{"speedMps":13.4,"lateralP":0.0123456,)"
        R"("lateralI":-0.5,"lateralD":"x","lateralF":"0.25","longitudinalP":1,"desiredLateralAccel":0.3}})");
  platform::ui::TestHost ui(testLoop, ui::make<LivePlotsView>());
  ASSERT_TRUE(waitFor(ui, "Controller terms"));
  std::string outline = ui.outline();
  for (const char* text : {"Steering", "Lateral acceleration", "Speed control", "Longitudinal acceleration", "30 mph", "0.012",
                           "-0.500", "0.250", "1.000", "Diagnostic only, not a driving-control check.", "0 of 8 driving samples"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  EXPECT_THAT(outline, Not(HasSubstr("No new samples.")));
  reply(R"({"state":"Current","sessionId":"s","sampleIndex":2,"values":{}})");
  nextPoll(ui);
  EXPECT_THAT(ui.outline(), HasSubstr("No new samples. Showing the last window received."));
  // Paused: no request goes out while the loop keeps ticking.
  ui.tap("Pause");
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("Resume"));
  const std::size_t before = requests();
  for (int i = 0; i < 3; ++i) nextPoll(ui, false);
  EXPECT_EQ(requests(), before);
  ui.tap("Resume");
  reply(R"({"state":"current","sessionId":"s","sampleIndex":3,"values":{"speedMps":"10"}})");
  nextPoll(ui);
  EXPECT_EQ(requests(), before + 1);
  outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("22 mph"));
  EXPECT_THAT(outline, Not(HasSubstr("No new samples.")));
  EXPECT_THAT(outline, Not(HasSubstr("0.012"))) << "the terms follow the latest values";
}

}  // namespace
}  // namespace larkspire::car
