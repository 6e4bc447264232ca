/*
 * Draws one card from a copy of the sample history and a grade worked out beforehand. The
 * conversion to a view puts the heading and grade on top, chart() in the middle and the grade's
 * explanation below; nothing is graded here.
 */
#include "LarkspireCar/Tools/PlotCard.h"

#include "LarkspireCar/Tools/ToolsStyle.h"
#include "platform/Clock.h"
#include "platform/ui/Chart.h"

#include <chrono>
#include <utility>

namespace larkspire::car {

ui::View PlotCard::chart() const {
  // The newest sample is time zero. The clock is read only for an empty history, where no point is
  // drawn and the value has no effect.
  const auto now = history.empty() ? platform::Clock::current().monotonic() : history.back().at;
  std::vector<ui::ChartPoint> requested, measured;
  for (const PlotSample& s : history) {
    // Seconds relative to the newest sample, so zero or negative: one taken 12 s earlier lands at
    // -12.
    const double x = std::chrono::duration<double>(s.at - now).count();
    // A sample lacking one of the two values still adds its point to the other line, so the series
    // may differ in length.
    if (auto v = s.value(desired)) requested.push_back({x, *v});
    if (auto v = s.value(actual)) measured.push_back({x, *v});
  }
  return ui::Chart({ui::LineSeries("Requested", requested), ui::LineSeries("Actual", measured),
                    ui::RuleMark(ui::Plot("Zero", 0.0)).foregroundStyle(ui::Color::secondary.withOpacity(0.3))})
      .chartForegroundStyleScale({{"Requested", ToolsColor::accent()}, {"Actual", ToolsColor::engaged()}})
      .chartXScale(-30, 0)
      .chartXAxisMarks({{-30, "-30s"}, {-20, "-20s"}, {-10, "-10s"}, {0, "now"}})
      .chartYAxisLabel(unit)
      .frame(ui::Frame{.height = 190, .maxWidth = ui::infinity})
      .accessibilityLabel(title);
}

PlotCard::operator ui::View() const {
  ui::View header = ui::HStack(
      ui::Align::firstTextBaseline, std::nullopt,
      {ui::VStack(ui::Align::leading, 2,
                  {ui::Text(title).font(ui::Font::headline),
                   ui::Text(subtitle).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}),
       ui::Spacer(),
       ui::VStack(ui::Align::trailing, 2,
                  {ui::Text(grade.label).font(ui::Font::title2.weighted(ui::Weight::bold)).foregroundStyle(grade.color()),
                   ui::Text("30 s match").font(ui::Font::caption2).foregroundStyle(ui::Paint::secondary)})});
  return toolsGlass(ui::VStack(ui::Align::leading, 10,
                               {std::move(header), chart(),
                                ui::Text(grade.detail).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}));
}

}  // namespace larkspire::car
