/*
 * Draws the p99 frame time as one gauge with its text. The conversion to a view takes headroom and
 * verdict from the budget, lets the verdict's tone colour ring and label, and stacks track, fill,
 * centre text and budget mark. Only the arc length goes through the clamped fraction; the digits
 * show the true distance from the budget.
 */
#include "TorvaneUI/HeadroomRing.h"

#include "TorvaneUI/FrameBudgetView.h"
#include "TorvaneUI/Numbers.h"

#include <algorithm>
#include <cmath>

namespace torvane::ui {

using namespace platform::ui;

namespace {
// The ring's arc from 135° (7:30) clockwise over `share` of the circle.
View arc(double share) { return Arc(135, 135 + 360 * share); }
}  // namespace

double HeadroomRing::fraction() const {
  double f = p99 / FrameBudgetView::budgetMs;
  // The NaN test comes first because clamp would pass NaN through. 25 ms gives 0.5, 80 ms gives 1.
  return std::isnan(f) ? 1.0 : std::clamp(f, 0.0, 1.0);
}

std::string HeadroomRing::accessibilityText() const {
  auto room = FrameBudgetView::Room::of(FrameBudgetView::budgetMs - p99);
  return FrameBudgetView::headroomText(p99) + " of 50 milliseconds. " + std::string(room.title()) + ".";
}

HeadroomRing::operator View() const {
  double headroom = FrameBudgetView::budgetMs - p99;
  auto room = FrameBudgetView::Room::of(headroom);
  Color ring = StatusBadge::color(room.tone());
  // At 25 ms this is 0.375 of the circle, 135° of arc. The floor keeps a sliver for the round caps
  // at 0 ms.
  double filled = sweep * std::max(fraction(), 0.001);

  View track = arc(sweep).stroke(ring.withOpacity(0.22), lineWidth).lineCap("round");
  View value = arc(filled)
                   .stroke(Paint::angular({ring.mixedWithBlack(0.15), ring}, UnitPoint::center(), 135, 135 + 360 * filled),
                           lineWidth)
                   .lineCap("round")
                   .animation("smooth(0.6)");
  // The digits carry no sign, so the unit tells the side: 53.5 ms reads "3.5" with "ms over".
  View centre =
      VStack(Align::center, 4,
             {HStack(Align::firstTextBaseline, 4,
                     {Text(numbers::decimal(std::fabs(headroom), 1))
                          .font(Font::system(64, Weight::bold, Design::rounded))
                          .contentTransition("numericText")
                          .animation("smooth(0.5)"),
                      Text(headroom >= 0 ? "ms" : "ms over")
                          .font(Font::title3.designed(Design::rounded))
                          .weight(Weight::semibold)
                          .foregroundStyle(Paint::secondary)})
                  .lineLimit(1)
                  .minimumScaleFactor(0.5),
              Label(std::string(room.title()), std::string(room.symbol())).font(Font::headline).foregroundStyle(ring)})
          .padding(Edge::horizontal, lineWidth * 1.5);
  View budget = Text("50 ms")
                    .font(Font::footnote)
                    .weight(Weight::semibold)
                    .foregroundStyle(Paint::secondary)
                    .frame(Frame{.maxHeight = infinity, .alignment = Align::bottom});
  return ZStack({track, value, centre, budget})
      .padding(lineWidth / 2)
      .aspectRatio(1, "fit")
      .accessibilityElement("ignore")
      .accessibilityLabel(accessibilityText());
}

}  // namespace torvane::ui
