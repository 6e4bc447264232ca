/*
 * Draws served frame times in two ways, both measured against the frame budget. The breakdown
 * walks the stages in their fixed order and gives each a capsule bar filled by its share of the
 * budget. The history chart first folds its samples into five-second spans, then draws bars, scale
 * and spoken summary from that one list. The views hold plain values and are rebuilt from new
 * statistics.
 */
#include "TorvaneUI/LatencyCharts.h"

#include "TorvaneUI/FrameBudgetView.h"
#include "TorvaneUI/Numbers.h"
#include "platform/Checked.h"
#include "platform/ui/Chart.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

namespace torvane::ui {

using namespace platform::ui;

// NaN is caught first because clamp would return it unchanged and the fill would have no usable
// width.
double CapsuleBar::share() const { return std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0); }

CapsuleBar::operator View() const {
  Frame minimum;
  // The minimum width equals the height, so a share near 0 still shows as a round dot.
  minimum.minWidth = height;
  Frame bar;
  bar.maxWidth = infinity;
  bar.height = height;
  bar.alignment = Align::leading;
  return ZStack(Align::leading,
                {Capsule().fill(Color::primary.withOpacity(0.08)),
                 Capsule()
                     .fill(Paint::gradientOf(color))
                     .attr("widthFraction", share())
                     .frame(minimum)
                     .animation("smooth(0.6)")})
      .frame(bar);
}

std::string LatencyBreakdown::accessibilityText() const {
  std::string parts;
  for (FrameStage stage : FrameStage::allCases) {
    if (!parts.empty()) parts += ", ";
    parts += std::string(stage.title()) + " " + FrameBudgetView::ms(stage.value(stats.stagesMs));
  }
  return "Average " + FrameBudgetView::ms(stats.servedMs.mean) + ": " + parts;
}

LatencyBreakdown::operator View() const {
  std::vector<View> rows;
  for (FrameStage stage : FrameStage::allCases) {
    double v = stage.value(stats.stagesMs);
    // The share is of the budget, not of the mean: a stage of 25 ms fills half its track, and rows
    // can be compared by length.
    rows.push_back(
        VStack(Align::center, 6,
               {HStack(Align::firstTextBaseline, std::nullopt,
                       {Text(std::string(stage.title())).font(Font::subheadline).weight(Weight::semibold), Spacer(),
                        HStack(Align::firstTextBaseline, 2,
                               {Text(numbers::decimal(v, 1))
                                    .font(Font::subheadline.designed(Design::rounded))
                                    .weight(Weight::semibold)
                                    .contentTransition("numericText"),
                                Text("ms")
                                    .font(Font::caption.designed(Design::rounded))
                                    .weight(Weight::semibold)
                                    .foregroundStyle(Paint::secondary)})
                            .monospacedDigit()}),
                CapsuleBar(v / FrameBudgetView::budgetMs, stage.color())})
            .id(std::string(stage.title())));
  }
  return VStack(Align::leading, compact ? 12 : 18,
                {HStack(Align::firstTextBaseline, 4,
                        {Text(numbers::decimal(stats.servedMs.mean, 1))
                             .font(Font::system(compact ? 32 : 40, Weight::bold, Design::rounded))
                             .contentTransition("numericText"),
                         Text("ms avg")
                             .font(Font::title3.designed(Design::rounded))
                             .weight(Weight::semibold)
                             .foregroundStyle(Paint::secondary)}),
                 VStack(Align::center, compact ? 8 : 14, std::move(rows))})
      .accessibilityElement("ignore")
      .accessibilityLabel(accessibilityText());
}

std::vector<LatencyHistoryChart::Bucket> LatencyHistoryChart::buckets() const {
  if (history.empty()) return {};
  // Ages count from the newest sample, not from the clock, so the bars stand still when no samples
  // arrive. The list must be oldest first for back() to be the newest.
  const auto now = history.back().at;
  std::map<std::int64_t, double, std::greater<>> worst;  // oldest span (largest index) first
  for (const StatsSample& sample : history) {
    double age = std::chrono::duration<double>(now - sample.at).count();
    // An age of 12.3 s gives 2.46 and so span 2; exactly 5 s already belongs to span 1. A negative
    // age is raised to 0.
    auto index = platform::clampedTruncate<std::int64_t>(std::max(age, 0.0) / bucketSeconds);
    // A new entry starts at 0, so a span whose samples are all NaN still yields a bar of height 0,
    // while a span without samples yields none.
    double& entry = worst[index];
    // A p99 that is not a number tells nothing; the span keeps what it had.
    if (sample.stats.servedMs.p99 > entry) entry = sample.stats.servedMs.p99;
  }
  std::vector<Bucket> out;
  out.reserve(worst.size());
  for (auto [index, p99] : worst) out.push_back({index, static_cast<double>(index) * bucketSeconds, p99});
  return out;
}

double LatencyHistoryChart::top(const std::vector<Bucket>& buckets) {
  double peak = 0;
  for (const Bucket& b : buckets) peak = std::max(peak, b.p99);
  // A peak of 40 ms keeps the top at 60, which leaves the budget line inside the plot; a peak of
  // 80 ms raises it to 88.
  return std::max(FrameBudgetView::budgetMs * 1.2, peak * 1.1);
}

std::string LatencyHistoryChart::axisLabel(double seconds) {
  // The axis counts backwards, so -60 becomes 60. Any value other than 0 and 60 reads "2 min", so
  // a further axis mark needs its own case here.
  auto ago = platform::checkedRound<std::int64_t>(-seconds);
  if (ago == 0) return "Now";
  if (ago == 60) return "1 min";
  return "2 min";
}

std::string LatencyHistoryChart::accessibilityText(const std::vector<Bucket>& buckets) {
  double worst = 0;
  std::size_t over = 0;
  for (const Bucket& b : buckets) {
    worst = std::max(worst, b.p99);
    // Exactly 50 ms is within budget, which matches the room's verdict for a headroom of 0.
    if (b.p99 > FrameBudgetView::budgetMs) ++over;
  }
  return "Last two minutes: worst P99 " + FrameBudgetView::ms(worst) + ", " + std::to_string(over) + " of " +
         std::to_string(buckets.size()) + " five-second spans over budget.";
}

LatencyHistoryChart::operator View() const {
  std::vector<Bucket> spans = buckets();
  std::vector<View> marks;
  for (const Bucket& b : spans) {
    auto room = FrameBudgetView::Room::of(FrameBudgetView::budgetMs - b.p99);
    // The age is negated to put older spans on the left and the newest at 0.
    marks.push_back(BarMark(Plot("Seconds ago", -b.age), Plot("P99", b.p99))
                        .foregroundStyle(Paint::gradientOf(StatusBadge::color(room.tone())))
                        .attr("barWidth", 7.0)
                        .cornerRadius(3.5)
                        .id(std::to_string(b.id)));
  }
  marks.push_back(RuleMark(Plot("Budget", FrameBudgetView::budgetMs)).foregroundStyle(Color::secondary.withOpacity(0.7)));
  Frame size;
  size.maxWidth = infinity;
  size.height = 150;
  // The x scale runs 2.5 s past 0, half a span, to leave room for the newest bar.
  return Chart(std::move(marks))
      .chartXScale(-static_cast<double>(StatsSample::historyLength), 2.5)
      .chartYScale(0, top(spans))
      .chartXAxisMarks({{-120, axisLabel(-120)}, {-60, axisLabel(-60)}, {0, axisLabel(0)}})
      .chartYAxisMarks({{0, "0"}, {25, "25"}, {50, "50 ms"}})
      .chartYAxis("trailing")
      .frame(size)
      .accessibilityElement("ignore")
      .accessibilityLabel(accessibilityText(spans));
}

}  // namespace torvane::ui
