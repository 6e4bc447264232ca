/*
 * Turns benchmark measurements into a verdict, its wording and the views that show it. A verdict
 * comes from a whole report or from a p99 alone, and its title, sentence, symbol and colour all
 * follow from that one value, so the summary and the window rows share the same thresholds.
 * Elapsed times and window starts pass through the same clock formatter. Nothing here keeps state
 * between calls.
 */
#include "TorvaneUI/Benchmark.h"

#include "TorvaneUI/FrameBudgetView.h"
#include "TorvaneUI/Numbers.h"
#include "TorvaneUI/ThermalLevel.h"
#include "platform/Checked.h"

#include <cmath>
#include <cstdint>

namespace torvane::ui {

using namespace platform::ui;

// A report without frames is kept away from the thresholds, where a p99 of 0 would count as good.
BenchmarkVerdict::BenchmarkVerdict(const BenchmarkReport& report)
    : BenchmarkVerdict(report.frames == 0 ? BenchmarkVerdict(report.cancelled ? none : slow)
                                          : BenchmarkVerdict(report.frame.p99, report.over50)) {}

// Both comparisons are written so that a NaN fails them and falls through to slow. A p99 of 30
// with one frame over 50 ms is tight, not good; a p99 of 51 is slow whatever the count.
BenchmarkVerdict::BenchmarkVerdict(double p99, std::int64_t over50)
    : value_(p99 <= roomyP99Ms && over50 == 0  ? good
             : p99 <= FrameBudgetView::budgetMs ? tight
                                                : slow) {}

std::string_view BenchmarkVerdict::title() const {
  // With no default case, a compiler can warn when a Value is added without its text. The return
  // after the switch covers a value outside the enum. The other switches on value_ follow the same
  // pattern.
  switch (value_) {
    case good: return "Fast Enough";
    case tight: return "Tight";
    case slow: return "Too Slow";
    case none: return "No Frames";
  }
  return "";
}

std::string_view BenchmarkVerdict::detail() const {
  switch (value_) {
    case good: return "Room for the cable in the 50 ms budget.";
    case tight: return "Little room left for the cable.";
    case slow: return "Misses 20 frames a second.";
    case none: return "Stopped before a frame was measured.";
  }
  return "";
}

std::string_view BenchmarkVerdict::symbol() const {
  switch (value_) {
    case good: return "checkmark.seal.fill";
    case tight: return "exclamationmark.triangle.fill";
    case slow: return "xmark.octagon.fill";
    case none: return "stopwatch";
  }
  return "";
}

Color BenchmarkVerdict::tone() const {
  switch (value_) {
    case good: return Color::green;
    case tight: return Color::orange;
    case slow: return Color::red;
    case none: return Color::secondary;
  }
  return Color::secondary;
}

std::optional<std::string> BenchmarkBlocker::reason(bool serving, bool modelLoaded, bool zavodConnected) {
  // The first obstacle found is the one reported: with the server stopped, a missing model or a
  // connected zavod goes unmentioned until the server runs.
  if (!serving) return "The server is not running.";
  if (!modelLoaded) return "Load a model first.";
  if (zavodConnected) return "Disconnect the zavod first.";
  return std::nullopt;
}

std::string BenchmarkClock::text(double seconds) {
  std::int64_t s = 0;
  // The comparison is false for NaN too, so NaN never reaches the conversion to an integer.
  if (seconds > 0) s = platform::clampedTruncate<std::int64_t>(std::floor(seconds));
  std::int64_t rest = s % 60;
  // Minutes are not folded into hours: 605 seconds read 10:05 and 3661 read 61:01.
  return std::to_string(s / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

std::string Figure::number(std::optional<double> ms) { return ms ? numbers::decimal(*ms, 1) : "--"; }

Figure::operator View() const {
  // Formatted once, so the figure on screen and the accessibility label agree, including the "--"
  // of a missing value.
  std::string value = number(ms);
  return VStack(Align::center, 2,
                {Text(label).font(Font::footnote).weight(Weight::medium).foregroundStyle(Paint::secondary),
                 HStack(Align::firstTextBaseline, 2,
                        {Text(value)
                             .font(Font::title3.designed(Design::rounded))
                             .weight(Weight::semibold)
                             .foregroundStyle(tone)
                             .contentTransition("numericText"),
                         Text("ms")
                             .font(Font::footnote.designed(Design::rounded))
                             .weight(Weight::semibold)
                             .foregroundStyle(Paint::secondary)})})
      .frame(Frame{.maxWidth = infinity})
      .accessibilityElement("combine")
      .accessibilityLabel(label + " " + value + " ms");
}

std::string BenchmarkVerdictSummary::detail(const BenchmarkReport& report, BenchmarkVerdict verdict) {
  // The usual slow sentence speaks of a frame rate, which a run without frames does not have. Here
  // the time spent is given instead: 60 seconds read "Not one frame finished in 1:00."
  if (report.frames == 0 && verdict == BenchmarkVerdict::slow)
    return "Not one frame finished in " + BenchmarkClock::text(report.seconds) + ".";
  return std::string(verdict.detail());
}

BenchmarkVerdictSummary::operator View() const {
  BenchmarkVerdict verdict(report);
  std::vector<View> items{VStack(Align::leading, 4,
                                 {Text(std::string(verdict.title()))
                                      .font(Font::title.designed(Design::rounded))
                                      .weight(Weight::bold)
                                      .foregroundStyle(verdict.tone()),
                                  Text(detail(report, verdict)).font(Font::subheadline).foregroundStyle(Paint::secondary)})};
  if (report.frames > 0) {
    // The row is as high as a figure, so its dividers are about 32 points.
    auto divider = [] { return Divider(); };
    // P99 alone takes the verdict's colour, because the verdict is drawn from it; Max and Mean are
    // compared with no threshold and keep the primary colour.
    items.push_back(HStack(Align::center, 0,
                           {Figure("P99", report.frame.p99, verdict.tone()), divider(),
                            Figure("Max", report.frame.max), divider(), Figure("Mean", report.frame.mean)}));
  }
  return VStack(Align::leading, 14, std::move(items));
}

BenchmarkWindowRows::operator View() const {
  std::vector<View> rows;
  for (const BenchmarkWindow& w : windows) {
    ThermalLevel level = thermalLevel::fromLabel(w.thermal);
    // Judged by p99 alone, with the count of frames over 50 ms left at 0, so a window can be good
    // within a run that is only tight.
    BenchmarkVerdict verdict(w.frame.p99);
    Frame clock;
    clock.width = 44;
    clock.alignment = Align::leading;
    Color levelTone = thermalLevel::tone(level);
    // A good window keeps the plain text colour for its P99, so that tight and slow ones stand
    // out.
    rows.push_back(HStack({Text(BenchmarkClock::text(static_cast<double>(w.startSecond)))
                               .foregroundStyle(Paint::secondary)
                               .frame(clock),
                           Text("P99 " + FrameBudgetView::ms(w.frame.p99))
                               .foregroundStyle(verdict == BenchmarkVerdict::good ? Color::primary : verdict.tone()),
                           Spacer(),
                           Label(Text(std::string(thermalLevel::title(level))),
                                 Image(std::string(thermalLevel::symbol(level))))
                               .foregroundStyle(levelTone)})
                       .font(Font::subheadline)
                       .monospacedDigit()
                       .padding(Edge::vertical, 6)
                       .id(std::to_string(w.startSecond)));
    // The last row is recognised by its start second, which is also the row's id, so windows must
    // not share a start: a twin of the last one would lose its divider.
    if (w.startSecond != windows.back().startSecond) rows.push_back(Divider());
  }
  return VStack(Align::center, 0, std::move(rows));
}

}  // namespace torvane::ui
