/*
 * Turns guidance and route steps into views for the map banner and for step lists. The banner and
 * the step row both draw their symbol through the glyph conversion, so symbol lookup, arrival
 * colour and roundabout badge are decided in one place. The banner reads a single Guidance value,
 * and a missing upcoming step switches its glyph, distance and instruction together to the arrival
 * form. Small static helpers choose the optional texts and rows, and the view conversions lay out
 * what they return.
 */
#include "LarkspireCar/Navigate/TurnBanner.h"

#include "LarkspireCar/Navigation/RouteFormat.h"

#include <algorithm>

namespace larkspire::car {

// The floor applies below size 30: a glyph of 18 would give 5.4 and gets 9, while the banner's 38
// gives 11.4.
double ManeuverGlyph::badgeFontSize(double size) { return std::max(9.0, 0.3 * size); }

ManeuverGlyph::operator ui::View() const {
  const std::string name(symbol(kind));
  // A kind without a symbol still occupies size by size, so the text next to it stays aligned with
  // other rows.
  if (name.empty()) return ui::Rectangle().fill(ui::Color::clear).frame(size, size);
  // Arrival kinds ignore the tint, so a destination keeps its colour in a row that is not
  // highlighted.
  const ui::Color colour = isArrival(kind) ? Theme::engaged() : tint;
  ui::View glyph = ui::Image(name).font(ui::Font::system(size, ui::Weight::semibold)).foregroundStyle(colour);
  // The badge needs both a roundabout kind and an exit number; a number on another kind is
  // ignored.
  if (!isRoundabout(kind) || !roundaboutExit) return glyph;
  ui::View badge = ui::Text(std::to_string(*roundaboutExit))
                       .font(ui::Font::system(badgeFontSize(size), ui::Weight::bold, ui::Design::rounded))
                       .foregroundStyle(ui::Color::white)
                       .padding(3)
                       .background(ui::Circle().fill(tint))
                       .offset(5, 3)
                       .accessibilityLabel("exit " + std::to_string(*roundaboutExit));
  return glyph.overlay(badge, ui::Align::bottomTrailing);
}

std::string TurnBanner::signLine(const std::optional<RouteStep>& step) {
  // On arrival the banner passes in an empty step; the line is then blank but keeps its fixed
  // height of 15 there.
  if (!step) return {};
  if (step->sign.isEmpty()) return step->road;
  return step->sign.summary(2, 2);
}

bool TurnBanner::showsThenRow(const Guidance& guidance, bool rerouting) {
  // The test uses the whole length of the upcoming step, not the distance left to its turn, so
  // nearing the turn does not toggle the row. A step of 399 shows it, one of exactly 400 does not.
  return !rerouting && guidance.following && guidance.upcoming && guidance.upcoming->distance < thenRowLimit;
}

TurnBanner::operator ui::View() const {
  // This flag also guards the dereferences of upcoming below.
  const bool arriving = !guidance.upcoming;
  ui::View glyph = arriving ? ui::View(ManeuverGlyph{ManeuverKind::destination, std::nullopt, 38})
                            : ui::View(ManeuverGlyph{guidance.upcoming->kind, guidance.upcoming->roundaboutExit, 38});
  const std::string distance =
      RouteFormat::distance(arriving ? guidance.remainingDistance : guidance.distanceToTurn);
  // Rerouting takes precedence over arriving, but replaces the instruction only; glyph and
  // distance still come from the guidance held.
  const std::string instruction = rerouting  ? std::string("Rerouting\u2026")
                                  : arriving ? "Arrive at " + destinationName
                                             : guidance.upcoming->instruction;
  // Fixed-width digits stop the distance from shifting sideways as it counts down.
  ui::View text = ui::VStack(
      ui::Align::leading, 2,
      {
          ui::Text(distance)
              .font(ui::Font::system(32, ui::Weight::bold, ui::Design::rounded))
              .monospacedDigit()
              .foregroundStyle(Theme::pink())
              .contentTransition("numericText"),
          ui::Text(instruction)
              .font(ui::Font::system(18, ui::Weight::semibold))
              .foregroundStyle(rerouting ? ui::Paint(Theme::warning()) : ui::Paint::primary)
              .lineLimit(2)
              .accessibilityIdentifier("banner-instruction"),
          ui::Text(signLine(guidance.upcoming))
              .font(ui::Font::caption)
              .weight(ui::Weight::medium)
              .foregroundStyle(ui::Paint::secondary)
              .lineLimit(1)
              .frame(ui::Frame{.height = 15, .alignment = ui::Align::leading}),
      });
  std::vector<ui::View> rows{ui::HStack(ui::Align::center, 14,
                                        {glyph.frame(ui::Frame{.width = 52}), text, ui::Spacer(0)})};
  if (showsThenRow(guidance, rerouting)) {
    // showsThenRow has already established that following is set.
    const RouteStep& following = *guidance.following;
    const std::string label = following.roadLabel();
    const std::string followingSymbol(symbol(following.kind));
    // The leading padding of 66 is the 52 wide glyph column plus the 14 spacing of the row above,
    // so "Then" starts under the instruction.
    rows.push_back(ui::HStack(ui::Align::center, 8,
                              {
                                  ui::Text("Then")
                                      .font(ui::Font::caption)
                                      .weight(ui::Weight::semibold)
                                      .foregroundStyle(ui::Paint::secondary),
                                  ui::If(!followingSymbol.empty(),
                                         [&] {
                                           return ui::Image(followingSymbol)
                                               .font(ui::Font::caption)
                                               .weight(ui::Weight::bold);
                                         }),
                                  ui::Text(label.empty() ? following.instruction : label)
                                      .font(ui::Font::caption)
                                      .lineLimit(1),
                              })
                       .padding(ui::Edge::leading, 66)
                       .accessibilityIdentifier("banner-then"));
  }
  return glassCard(ui::VStack(ui::Align::leading, 8, std::move(rows)), Theme::radiusHero)
      .shadow(ui::Shadow{.color = ui::Color::black.withOpacity(0.25), .radius = 12, .x = 0, .y = 4})
      .accessibilityElement("combine")
      .accessibilityIdentifier("turn-banner");
}

std::optional<std::string> StepRow::detail(const RouteStep& step) {
  // When there is a sign, the road is no fallback: a summary that comes out empty gives no detail
  // line.
  std::string d = step.sign.isEmpty() ? step.road : step.sign.summary(2, 2);
  if (d.empty() || d == step.instruction) return std::nullopt;
  return d;
}

StepRow::operator ui::View() const {
  const ui::Color tint = highlighted ? Theme::pink() : ui::Color::secondary;
  const auto line = detail(step);
  std::vector<ui::View> column{ui::Text(step.instruction)
                                   .font(ui::Font::subheadline)
                                   .weight(highlighted ? ui::Weight::semibold : ui::Weight::regular)};
  if (line) column.push_back(ui::Text(*line).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary).lineLimit(1));
  // A step of length 0 has no distance worth showing, and neither has an arrival.
  const bool showsDistance = step.distance > 0 && !isArrival(step.kind);
  // The glyph's frame of 28 by 24 is larger than its size of 18, so instructions line up whatever
  // the width of the symbol.
  return ui::HStack(ui::Align::top, 12,
                    {
                        ui::View(ManeuverGlyph{step.kind, step.roundaboutExit, 18, tint}).frame(28, 24),
                        ui::VStack(ui::Align::leading, 2, std::move(column)),
                        ui::Spacer(8),
                        ui::If(showsDistance,
                               [&] {
                                 return ui::Text(RouteFormat::distance(step.distance))
                                     .font(ui::Font::caption)
                                     .weight(ui::Weight::medium)
                                     .monospacedDigit()
                                     .foregroundStyle(ui::Paint::secondary);
                               }),
                    })
      .padding(ui::Edge::vertical, 8);
}

}  // namespace larkspire::car
