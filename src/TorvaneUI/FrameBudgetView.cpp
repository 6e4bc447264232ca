/*
 * Shows how served frame times compare with the frame budget. The view at the end takes one stats
 * event, judges its p99 for the headline, and passes the event on to a bar of stacked stages and a
 * legend. Given a history function that yields at least two samples, it adds a chart of time
 * against milliseconds. The bar and the chart each work out their own scale first and place
 * everything by it. Several texts spell out 50 ms, so they have to change together with budgetMs.
 */
#include "TorvaneUI/FrameBudgetView.h"

#include "TorvaneUI/Cards.h"
#include "TorvaneUI/Numbers.h"
#include "TorvaneUI/Palette.h"
#include "platform/Checked.h"
#include "platform/ui/Chart.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace torvane::ui {

FrameBudgetView::Room FrameBudgetView::Room::of(double headroomMs) {
  // Written as a negated comparison so that a NaN headroom also counts as over budget. A headroom
  // of exactly 0 is still within it.
  if (!(headroomMs >= 0)) return over;
  if (headroomMs < tightMs) return tight;
  return plenty;
}

std::string_view FrameBudgetView::Room::title() const {
  switch (value_) {
    case plenty: return "Good";
    case tight: return "Tight";
    case over: return "Over Budget";
  }
  return "";
}

std::string_view FrameBudgetView::Room::symbol() const {
  switch (value_) {
    case plenty: return "checkmark.circle.fill";
    case tight: return "exclamationmark.triangle.fill";
    case over: return "xmark.octagon.fill";
  }
  return "";
}

StatusBadge::Tone FrameBudgetView::Room::tone() const {
  switch (value_) {
    case plenty: return StatusBadge::Tone::good;
    case tight: return StatusBadge::Tone::warning;
    case over: return StatusBadge::Tone::bad;
  }
  return StatusBadge::Tone::bad;
}

std::string FrameBudgetView::ms(double milliseconds) { return numbers::decimal(milliseconds, 1) + " ms"; }

std::string FrameBudgetView::headroomText(double p99) {
  double headroom = budgetMs - p99;
  // Uses the same boundary as Room::of, so text and badge agree. The overrun is negated to print
  // without a minus sign: against 50 ms, a p99 of 62.3 reads as 12.3 ms over.
  if (headroom >= 0) return ms(headroom) + " headroom";
  return ms(-headroom) + " over";
}

std::string_view FrameStage::title() const {
  switch (value_) {
    case inputs: return "Input";
    case model: return "Model";
    case overhead: return "Other";
    case reply: return "Send";
  }
  return "";
}

std::string_view FrameStage::detail() const {
  switch (value_) {
    case inputs: return "Staging the frame for the model";
    case model: return "Running the model";
    case overhead: return "Everything else in the frame";
    case reply: return "Sending the result to the zavod";
  }
  return "";
}

// The stages and the event's fields go by different names: inputs reads queue, model reads gpu,
// overhead reads other and reply reads send. The bar and the legend both take their figures from
// here.
double FrameStage::value(const StatsEvent::Stages& stages) const {
  switch (value_) {
    case inputs: return stages.queue;
    case model: return stages.gpu;
    case overhead: return stages.other;
    case reply: return stages.send;
  }
  return 0;
}

platform::ui::Color FrameStage::color() const {
  switch (value_) {
    case inputs: return ui::color(0xEB6834, 0xD95926);
    case model: return ui::color(0x2A78D6, 0x3987E5);
    case overhead: return ui::color(0x1BAF7A, 0x199E70);
    case reply: return ui::color(0xEDA100, 0xC98500);
  }
  return ui::color(0, 0);
}

namespace {

using namespace platform::ui;

// `content` centred at `fraction` (0 to 1) of the width: in a full-width layer twice as wide as
// the distance to the nearer edge, anchored at that edge.
View centredAt(double fraction, View content) {
  double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0;
  // For 0.3 the layer is 0.6 wide from the leading edge, so its middle is at 0.3. For 0.8 it is
  // 0.4 wide from the trailing edge, spanning 0.6 to 1, with its middle at 0.8. At 0 or 1 the
  // layer has no width at all.
  bool left = f <= 0.5;
  Frame full;
  full.maxWidth = infinity;
  return ZStack(left ? Align::leading : Align::trailing,
                {content.frame(full).attr("widthFraction", left ? 2 * f : 2 * (1 - f))})
      .frame(full);
}

// A layer from the leading edge to `fraction` of the width.
View upTo(double fraction, View content) {
  // Finiteness is tested before clamping because clamp would pass a NaN through.
  return content.attr("widthFraction", std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0);
}

}  // namespace

double FrameStageBar::domainMax(const StatsEvent& stats) {
  // The factors leave some room to the right of the budget line and of the p99 marker: with a 50
  // ms budget, a p99 of 40 gives 55 and one of 80 gives 86.4. The mean is included because a few
  // very slow frames can lift it above p99. The budget comes first in the list, so a NaN after it
  // loses the comparison; an infinite value takes the fallback below.
  double right = std::max({FrameBudgetView::budgetMs * 1.1, stats.servedMs.p99 * 1.08, stats.servedMs.mean * 1.08});
  return std::isfinite(right) ? right : FrameBudgetView::budgetMs * 1.1;
}

std::vector<double> FrameStageBar::ticks(double domainMax) {
  // An infinite width would keep the step search from ending, and one below the budget would leave
  // the budget tick off the axis.
  if (!std::isfinite(domainMax) || domainMax < FrameBudgetView::budgetMs) domainMax = FrameBudgetView::budgetMs * 1.1;
  double step = 10;
  // Tries steps of 10, 20, 50, 100, 200, 500 and so on until the ticks, counted from 0, number at
  // most maxTicks. The break leaves only the inner loop; the outer condition then sees the same
  // step and stops too.
  for (double base = 10; std::floor(domainMax / step) + 1 > maxTicks; base *= 10)
    for (double m : {2.0, 5.0, 10.0}) {
      step = base * m;
      if (std::floor(domainMax / step) + 1 <= maxTicks) break;
    }
  std::vector<double> out;
  for (double t = 0; t <= domainMax; t += step) out.push_back(t);
  // The budget gets a tick even when the step misses it: up to 86.4 in steps of 20, the result is
  // 0, 20, 40, 50, 60, 80. That can make one tick more than maxTicks.
  if (std::find(out.begin(), out.end(), FrameBudgetView::budgetMs) == out.end()) {
    out.push_back(FrameBudgetView::budgetMs);
    std::sort(out.begin(), out.end());
  }
  return out;
}

std::vector<FrameStageBar::Segment> FrameStageBar::segments() const {
  std::vector<Segment> out;
  double at = 0;
  for (FrameStage stage : FrameStage::allCases) {
    double v = stage.value(stats.stagesMs);
    // Zero, negative and NaN times take no room in the bar. Times of 5, 20, 0 and 3 give segments
    // 0 to 5, 5 to 25 and 25 to 28.
    if (!(v > 0)) continue;
    out.push_back({stage, at, at + v, false});
    at += v;
  }
  // Marked after the filtering, so the last segment really drawn goes without a gap even when the
  // final stage took no time.
  if (!out.empty()) out.back().isLast = true;
  return out;
}

std::string FrameStageBar::accessibilityText() const {
  std::string parts;
  for (const Segment& s : segments())
    parts += (parts.empty() ? "" : ", ") + std::string(s.stage.title()) + " " + FrameBudgetView::ms(s.end - s.start);
  return "Frame time by stage: " + parts + ". p99 " + FrameBudgetView::ms(stats.servedMs.p99) + " of 50 ms.";
}

FrameStageBar::operator View() const {
  const double right = domainMax(stats);
  // Segments, markers and labels are all placed through this one scale, which keeps them aligned
  // across the three bands. The domain is at least 1.1 times the budget, so the divisor is not
  // zero.
  auto x = [right](double ms) { return ms / right; };
  Frame band;
  band.maxWidth = infinity;
  band.height = labelBand;
  Frame barFrame = band;
  barFrame.height = thickness;
  Frame markerFrame = band;
  markerFrame.height = thickness + 8;

  // The segments, widest first, each from 0 to its end, so the narrower one drawn over it
  // leaves its own part showing; a segment ends in a gap of the card's colour but the last.
  std::vector<View> bar{upTo(x(FrameBudgetView::budgetMs), RoundedRectangle(4).fill(Paint::quaternary))
                            .help("The 50 ms frame")};
  std::vector<Segment> parts = segments();
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    std::vector<View> piece{Rectangle().fill(it->stage.color())};
    // The gap is cut from the segment's own width, so the next colour still begins at its true
    // time.
    if (!it->isLast) piece.push_back(Rectangle().fill(cardBackground()).frame(gap, thickness));
    bar.push_back(upTo(x(it->end), HStack(Align::center, 0, std::move(piece)))
                      .help(std::string(it->stage.title()) + ", " + FrameBudgetView::ms(it->end - it->start) + ": " +
                            std::string(it->stage.detail())));
  }
  // The p99 line is thicker and comes after the budget line, so it stays visible where the two
  // meet. Both are taller than the bar to stand out from it.
  View markers = ZStack(Align::leading,
                        {centredAt(x(FrameBudgetView::budgetMs),
                                   Rectangle().fill(Color::primary.withOpacity(0.55)).frame(1, thickness + 8)),
                         centredAt(x(stats.servedMs.p99), Rectangle().fill(Color::primary).frame(2, thickness + 8))})
                     .frame(markerFrame);
  std::vector<View> tickLabels;
  for (double t : ticks(right)) {
    // Exact comparison works because ticks() puts budgetMs itself in the list.
    bool budget = t == FrameBudgetView::budgetMs;
    View label = Text(budget ? "50 ms" : numbers::integer(platform::clampedTruncate<std::int64_t>(t)))
                     .font(Font::caption)
                     .monospacedDigit()
                     .weight(budget ? Weight::semibold : Weight::regular)
                     .foregroundStyle(budget ? Paint::primary : Paint::secondary)
                     .fixedSize();
    // The lower bound keeps the label of tick 0 about 1% in from the leading edge instead of
    // centred on it.
    tickLabels.push_back(centredAt(std::max(x(t), 4.0 / 393), label));
  }
  return VStack(Align::leading, 0,
                {ZStack(Align::leading, {centredAt(x(stats.servedMs.p99),
                                                                   Text("P99")
                                                                       .font(Font::caption)
                                                                       .foregroundStyle(Paint::secondary)
                                                                       .fixedSize())})
                     .frame(band),
                 ZStack(Align::leading, {ZStack(Align::leading, std::move(bar)).frame(barFrame), markers}),
                 ZStack(Align::leading, std::move(tickLabels)).frame(band)})
      .accessibilityElement("ignore")
      .accessibilityLabel(accessibilityText());
}

FrameStageLegend::operator View() const {
  std::vector<View> items;
  // Lists the stages without filtering, so one with no time still shows its figure here though the
  // bar leaves it out.
  for (FrameStage stage : FrameStage::allCases)
    items.push_back(HStack(Align::center, 6,
                           {RoundedRectangle(2).fill(stage.color()).frame(10, 10),
                            Text(std::string(stage.title())).foregroundStyle(Paint::secondary),
                            Text(FrameBudgetView::ms(stage.value(stages))).monospacedDigit().foregroundStyle(Paint::primary)})
                        .help(std::string(stage.detail())));
  return HStack(Align::center, 18, std::move(items)).font(Font::callout);
}

std::string FrameTimeChart::axisLabel(double seconds) {
  // Positions are negative seconds before the newest sample, hence the sign change. With a history
  // of 120 seconds, -120 reads "2 min" and -90 reads "90 s". A value that can't be rounded to an
  // integer reads "now".
  auto ago = platform::checkedRound<std::int64_t>(-seconds).value_or(0);
  if (ago == 0) return "now";
  if (ago == static_cast<std::int64_t>(StatsSample::historyLength)) return std::to_string(ago / 60) + " min";
  return std::to_string(ago) + " s";
}

std::string FrameTimeChart::agoText(double age) {
  // Takes a positive age, the opposite sign from axisLabel: 0.4 reads "Just now" and 1.6 reads "2
  // s ago".
  auto n = platform::checkedRound<std::int64_t>(age).value_or(0);
  return n == 0 ? "Just now" : std::to_string(n) + " s ago";
}

double FrameTimeChart::yMax(const std::vector<StatsSample>& history) {
  double peak = 0;
  for (const StatsSample& s : history) peak = std::max(peak, s.stats.servedMs.p99);
  // Adds a tenth above the highest p99 and rounds up to a multiple of 10, with 60 as the least: a
  // peak of 72 gives 79.2 and so 80. Worst frames are not considered, so they can exceed the scale
  // and are capped when drawn.
  double top = std::ceil(peak * 1.1 / 10) * 10;
  return std::isfinite(top) ? std::max(60.0, top) : 60.0;
}

namespace {
double secondsFrom(const StatsSample& s, StatsSample::TimePoint latest) {
  return std::chrono::duration<double>(s.at - latest).count();
}
}  // namespace

std::optional<StatsSample> FrameTimeChart::nearest(const std::vector<StatsSample>& history, std::optional<double> x) {
  // A NaN position would make each later comparison false and silently select the first sample.
  if (!x || history.empty() || std::isnan(*x)) return std::nullopt;
  const auto latest = history.back().at;
  const StatsSample* best = nullptr;
  double bestDistance = 0;
  for (const StatsSample& s : history) {
    double d = std::fabs(secondsFrom(s, latest) - *x);
    // The strict comparison gives a tie to the sample earlier in the list: with samples at -2 and
    // -1, a position of -1.5 picks -2. There is no distance limit, so a non-empty history yields a
    // sample for any other position.
    if (!best || d < bestDistance) {
      best = &s;
      bestDistance = d;
    }
  }
  return *best;
}

View FrameTimeChart::body() {
  // Read once per pass, so the scale, marks and selection below all describe the same samples. The
  // last sample must be the newest, since it becomes 0 on the time axis.
  std::vector<StatsSample> history = history_ ? history_() : std::vector<StatsSample>();
  const double top = yMax(history);
  const auto latest = history.empty() ? StatsSample::TimePoint() : history.back().at;
  // Values above the scale, and those that are not finite, are drawn at its top edge.
  auto capped = [top](double v) { return std::isfinite(v) ? std::min(v, top) : top; };

  std::vector<ChartPoint> mean, p99;
  std::vector<View> marks;
  bool anyOver = false;
  for (const StatsSample& s : history) {
    double x = secondsFrom(s, latest);
    marks.push_back(AreaMark(Plot("Seconds", x), Plot("Mean", capped(s.stats.servedMs.mean)),
                             Plot("p99", capped(s.stats.servedMs.p99)))
                        .foregroundStyle(Color::primary.withOpacity(0.12))
                        .foregroundStyleBy("band"));
    mean.push_back({x, capped(s.stats.servedMs.mean)});
  }
  if (!mean.empty()) marks.push_back(LineSeries("Mean", mean).foregroundStyle(Color::primary).lineWidth(2));
  marks.push_back(RuleMark(Plot("Budget", FrameBudgetView::budgetMs))
                      .foregroundStyle(Color::red.withOpacity(0.75))
                      .annotation(Text("50 ms budget").font(Font::caption).foregroundStyle(Paint::secondary),
                                  Align::topLeading));
  for (const StatsSample& s : history) {
    // Tests the worst frame rather than p99, so a single slow frame gets a dot: with p99 at 44 and
    // max at 71, the dot sits at the top of a 60 ms scale.
    if (!(s.stats.servedMs.max > FrameBudgetView::budgetMs)) continue;
    anyOver = true;
    marks.push_back(PointMark(Plot("Seconds", secondsFrom(s, latest)), Plot("Worst frame", capped(s.stats.servedMs.max)))
                        .foregroundStyle(Color::red));
  }
  // The chart writes the selected position through the binding below, and this turns it into a
  // real sample. The annotation shows that sample's uncapped figures.
  std::optional<StatsSample> selected = nearest(history, selectedX_);
  if (selected) {
    StatsEvent::Total t = selected->stats.servedMs;
    double x = secondsFrom(*selected, latest);
    marks.push_back(RuleMark(Plot("Seconds", x), false)
                        .foregroundStyle(Color::secondary.withOpacity(0.6))
                        .annotation(VStack(Align::leading, 2,
                                           {Text(agoText(-x)).foregroundStyle(Paint::secondary),
                                            Text(FrameBudgetView::ms(t.mean) + " mean"),
                                            Text(FrameBudgetView::ms(t.p99) + " p99, " + FrameBudgetView::ms(t.max) + " max")})
                                        .font(Font::caption)
                                        .monospacedDigit(),
                                    Align::top));
  }
  std::vector<AxisMark> xMarks;
  for (double x : {-120.0, -90.0, -60.0, -30.0, 0.0}) xMarks.push_back({x, axisLabel(x)});
  std::vector<AxisMark> yMarks;
  // The count limit stops the labels at 990 when an extreme p99 makes the scale very tall.
  for (double y = 0; y <= top && yMarks.size() < 100; y += 10)
    yMarks.push_back({y, std::to_string(platform::clampedTruncate<std::int64_t>(y))});

  auto legendItem = [](std::string title, View swatch) {
    return HStack(Align::center, 5, {std::move(swatch), Text(std::move(title)).foregroundStyle(Paint::secondary)});
  };
  std::vector<View> header;
  if (showsTitle_) {
    header.push_back(Text("Last 2 Minutes").font(Font::callout).foregroundStyle(Paint::secondary));
    header.push_back(Spacer());
  }
  header.push_back(legendItem("Avg", Capsule().fill(Color::primary).frame(14, 2)));
  header.push_back(legendItem("P99", RoundedRectangle(2).fill(Color::primary.withOpacity(0.12)).frame(14, 10)));
  // The red entry appears only when at least one dot was drawn.
  if (anyOver) header.push_back(legendItem("Over Budget", Circle().fill(Color::red).frame(8, 8)));

  Frame plot;
  plot.maxWidth = infinity;
  plot.height = 150;
  return VStack(Align::leading, 8,
                {HStack(Align::center, 14, std::move(header)).font(Font::caption),
                 Chart(std::move(marks))
                     .chartXScale(-static_cast<double>(StatsSample::historyLength), 0)
                     .chartYScale(0, top)
                     .chartXAxisMarks(xMarks)
                     .chartYAxisMarks(yMarks)
                     .chartXSelection(bind(selectedX_))
                     .frame(plot)});
}

FrameBudgetView::operator View() const {
  double p99 = stats.servedMs.p99;
  auto room = Room::of(budgetMs - p99);
  Color tone = StatusBadge::color(room.tone());
  View headline = HStack(
      Align::firstTextBaseline, std::nullopt,
      {VStack(Align::leading, 4,
              {Text(headroomText(p99)).font(Font::title2).weight(Weight::semibold),
               Label(Text(std::string(room.title()) + " \u00B7 P99 of 50 ms").foregroundStyle(Paint::secondary),
                     Image(std::string(room.symbol())).foregroundStyle(tone))
                   .font(Font::callout)}),
       Spacer(),
       VStack(Align::trailing, 2,
              {Text("Avg " + ms(stats.servedMs.mean)).foregroundStyle(Paint::primary),
               Text("P99 " + ms(p99) + " \u00B7 Max " + ms(stats.servedMs.max)).foregroundStyle(Paint::secondary)})
           .font(Font::callout)
           .monospacedDigit()});
  std::vector<View> items{headline, FrameStageBar{stats}, FrameStageLegend{stats.stagesMs}};
  // The function is tested first because calling an empty one throws. The chart receives the
  // function, not the samples, and reads the history again when it builds its body.
  if (history && history().size() >= 2) {
    items.push_back(Divider());
    items.push_back(make<FrameTimeChart>(history, true));
  }
  return VStack(Align::leading, 14, std::move(items)).padding(Edge::vertical, 4);
}

}  // namespace torvane::ui
