#include "TorvaneUI/LatencyCharts.h"

#include "TorvaneUI/FrameBudgetView.h"
#include "TorvaneUI/Numbers.h"

#include <algorithm>
#include <cmath>

namespace torvane::ui {

using namespace platform::ui;

double CapsuleBar::share() const { return std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0); }

CapsuleBar::operator View() const {
  Frame minimum;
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

}  // namespace torvane::ui
