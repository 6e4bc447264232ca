/*
 * Checks the frame budget views at two levels: the functions behind them, such as scales, ticks,
 * labels and the sample lookup, and the texts that the built views contain. Two helpers make the
 * input, one a single stats event and the other a history with a sample each second. The cases
 * stay close to the 50 ms budget and then go far out, to stalled frames, infinities and NaN, where
 * a scale or tick list still has to be usable.
 */
#include "TorvaneUI/FrameBudgetView.h"

#include "KitLocale.h"
#include "ViewTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using FrameBudgetTest = KitTest;

// Callers give the P99 first, but servedMs takes the mean first, so the two change places here.
StatsEvent stageStats(double p99, double mean, StatsEvent::Stages stages, double max = 40) {
  StatsEvent s;
  s.servedMs = {mean, p99, max};
  s.stagesMs = stages;
  return s;
}

// Sample i is taken at 500 + i seconds and its mean is half its P99. Where maxes has no entry, the
// maximum equals the P99, so that value is the peak too.
std::vector<StatsSample> samples(std::vector<double> p99s, std::vector<double> maxes = {}) {
  std::vector<StatsSample> out;
  for (std::size_t i = 0; i < p99s.size(); ++i) {
    StatsEvent s;
    s.servedMs = {p99s[i] / 2, p99s[i], i < maxes.size() ? maxes[i] : p99s[i]};
    out.push_back({StatsSample::TimePoint(std::chrono::seconds(500 + static_cast<long>(i))), s});
  }
  return out;
}

TEST_F(FrameBudgetTest, StageBarScaleTicksAndSegments) {
  StatsEvent s = stageStats(38.6, 33.7, {1.2, 30.1, 2.0, 0.4});
  // Within budget the scale is fixed at 55, which leaves room beyond the 50 ms mark. A P99 of 60
  // stretches it to 64.8, so the ticks then go up to 60.
  EXPECT_EQ(FrameStageBar::domainMax(s), 50 * 1.1);
  EXPECT_THAT(FrameStageBar::ticks(FrameStageBar::domainMax(s)), ElementsAre(0, 10, 20, 30, 40, 50));
  FrameStageBar bar{s};
  auto parts = bar.segments();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1].stage, FrameStage::model);
  // Segments are laid end to end: Model starts where Input stops, and the last ends at the sum,
  // 1.2 + 30.1 + 2.0 + 0.4 = 33.7.
  EXPECT_DOUBLE_EQ(parts[1].start, 1.2);
  EXPECT_DOUBLE_EQ(parts[3].end, 33.7);
  EXPECT_TRUE(parts[3].isLast);
  EXPECT_EQ(bar.accessibilityText(),
            "Frame time by stage: Input 1.2 ms, Model 30.1 ms, Other 2.0 ms, Send 0.4 ms. p99 38.6 ms of 50 ms.");

  StatsEvent slow = stageStats(60, 40, {0, 40, 0, 0});
  EXPECT_EQ(FrameStageBar::domainMax(slow), 60 * 1.08);
  EXPECT_THAT(FrameStageBar::ticks(FrameStageBar::domainMax(slow)), ElementsAre(0, 10, 20, 30, 40, 50, 60));
  auto one = FrameStageBar{slow}.segments();
  // Stages of zero length get no segment, so Model is the only one and also the last.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].isLast);
  EXPECT_EQ(FrameStageBar{stageStats(10, 5, {0, 0, 0, 0})}.accessibilityText(),
            "Frame time by stage: . p99 10.0 ms of 50 ms.");

  // A stalled 30 s frame: a handful of ticks, still with the budget's, not thousands.
  auto stalled = FrameStageBar::ticks(FrameStageBar::domainMax(stageStats(30'000, 30'000, {0, 30'000, 0, 0})));
  // Steps of 10 ms would give over 3000 ticks here. The step has to grow, and the extra one leaves
  // room for the budget's own tick.
  EXPECT_LE(stalled.size(), FrameStageBar::maxTicks + 1);
  EXPECT_THAT(stalled, testing::Contains(50.0));
  EXPECT_EQ(stalled.front(), 0);
  // A scale that is no finite number falls back to the ordinary budget ticks.
  EXPECT_THAT(FrameStageBar::ticks(std::numeric_limits<double>::infinity()), ElementsAre(0, 10, 20, 30, 40, 50));
  EXPECT_THAT(FrameStageBar::ticks(std::numeric_limits<double>::quiet_NaN()), ElementsAre(0, 10, 20, 30, 40, 50));
  // The bar's labels: "P99", "0" ... "50 ms".
  EXPECT_THAT(tree::texts(FrameStageBar{s}), ElementsAre("P99", "0", "10", "20", "30", "40", "50 ms"));
}

TEST_F(FrameBudgetTest, LegendKeepsEveryStage) {
  // Unlike the bar, the legend lists a stage of zero, so its rows do not come and go between
  // frames.
  EXPECT_THAT(tree::texts(FrameStageLegend{{1.2, 30.1, 0, 0.4}}),
              ElementsAre("Input", "1.2 ms", "Model", "30.1 ms", "Other", "0.0 ms", "Send", "0.4 ms"));
}

TEST_F(FrameBudgetTest, FrameTimeChartTexts) {
  struct Label {
    double x;
    const char* text;
  };
  // Offsets are rounded to whole seconds before a label is chosen: -119.6 counts as -120 and reads
  // "2 min".
  for (auto c : std::vector<Label>{{-120, "2 min"}, {-90, "90 s"}, {-60, "60 s"}, {-30, "30 s"}, {0, "now"},
                                   {-0.4, "now"}, {-119.6, "2 min"}})
    EXPECT_EQ(FrameTimeChart::axisLabel(c.x), c.text);
  EXPECT_EQ(FrameTimeChart::agoText(0.4), "Just now");
  EXPECT_EQ(FrameTimeChart::agoText(0.5), "1 s ago");
  EXPECT_EQ(FrameTimeChart::agoText(90), "90 s ago");
  EXPECT_EQ(FrameTimeChart::agoText(std::numeric_limits<double>::quiet_NaN()), "Just now");

  struct Top {
    double peak;
    double top;
  };
  // The top is the peak plus a tenth, rounded up to a ten and at least 60: 54.5 gives 59.95 and
  // stays at 60, 54.55 gives 60.005 and needs 70. In doubles 100 * 1.1 is slightly above 110,
  // hence 120.
  for (auto c : std::vector<Top>{{0, 60}, {10, 60}, {54.5, 60}, {54.55, 70}, {55, 70}, {100, 120}, {200, 230}})
    EXPECT_EQ(FrameTimeChart::yMax(samples({c.peak})), c.top) << c.peak;
  EXPECT_EQ(FrameTimeChart::yMax({}), 60);
  // Adding the tenth overflows to infinity here, so the smallest top is used.
  EXPECT_EQ(FrameTimeChart::yMax(samples({std::numeric_limits<double>::max()})), 60);

  auto history = samples({10, 20, 30});  // at -2, -1, 0
  // Returns the P99 of the sample found, or -1 for none, which no sample here has.
  auto at = [&](std::optional<double> x) {
    auto s = FrameTimeChart::nearest(history, x);
    return s ? s->stats.servedMs.p99 : -1;
  };
  EXPECT_EQ(at(std::nullopt), -1);
  EXPECT_EQ(at(-1.5), 10);  // halfway: the older
  EXPECT_EQ(at(-1.2), 20);
  // Positions outside the history pick its oldest or newest sample.
  EXPECT_EQ(at(-50), 10);
  EXPECT_EQ(at(3), 30);
  EXPECT_EQ(FrameTimeChart::nearest({}, -1.0), std::nullopt);
}

TEST_F(FrameBudgetTest, FrameBudgetViewShowsTheChartWithTwoSamples) {
  struct Case {
    double p99;
    const char* headline;
    const char* room;
  };
  for (auto c : std::vector<Case>{{37.5, "12.5 ms headroom", "Good \u00B7 P99 of 50 ms"},
                                  {45, "5.0 ms headroom", "Tight \u00B7 P99 of 50 ms"},
                                  {53.5, "3.5 ms over", "Over Budget \u00B7 P99 of 50 ms"}}) {
    pui::View v = FrameBudgetView{stageStats(c.p99, 20, {1, 15, 2, 2}), {}};
    EXPECT_THAT(tree::texts(v), testing::IsSupersetOf({std::string(c.headline), std::string(c.room)}));
  }
  // The P99 of 30 makes the headline "Good", so "Over Budget" can only come from the chart, whose
  // samples peak at 61. One sample is not enough to draw a chart.
  for (std::size_t count : {0u, 1u, 2u}) {
    auto history = samples(std::vector<double>(count, 30), std::vector<double>(count, 61));
    std::string outline =
        tree::outline(FrameBudgetView{stageStats(30, 20, {1, 15, 2, 2}), [history] { return history; }});
    EXPECT_EQ(outline.find("Last 2 Minutes") != std::string::npos, count >= 2) << count;
    if (count >= 2) EXPECT_THAT(outline, HasSubstr("Over Budget"));
  }
}

}  // namespace
}  // namespace torvane::ui
