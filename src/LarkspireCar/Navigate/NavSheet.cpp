/*
 * Turns a detent, a running drag offset and the available height into the panel's frame, and feeds
 * the gestures back into the bindings the owner holds. Rendering and the end of a drag use the
 * same height rule, so a released sheet settles at one of the heights it was compared with. While
 * a drag runs, the offset and the measured space change but the detent does not; it is written on
 * release or by a tap on the handle.
 */
#include "LarkspireCar/Navigate/NavSheet.h"

#include "LarkspireCar/Design/Theme.h"

#include <algorithm>
#include <cmath>

namespace larkspire::car {

// The return after the switch serves a value outside the enumerators. With no default label in the
// switch, a compiler can still warn when a detent is added and not handled.
std::string_view NavSheetDetents::name(NavSheetDetent detent) {
  switch (detent) {
    case NavSheetDetent::peek: return "peek";
    case NavSheetDetent::half: return "half";
    case NavSheetDetent::full: return "full";
  }
  return "peek";
}

// With 760 available and a peek of 112, half is 364.8 and full is 752. With 100 available, half
// (48) and full (92) are both raised to 112, so the three detents coincide. The result can exceed
// the available height; shownHeight() does the capping.
double NavSheetDetents::height(NavSheetDetent detent, double available, double peek) {
  switch (detent) {
    case NavSheetDetent::peek: return peek;
    case NavSheetDetent::half: return std::max(peek, 0.48 * available);
    case NavSheetDetent::full: return std::max(peek, available - 8);
  }
  return peek;
}

NavSheetDetent NavSheetDetents::nearest(double target, double available, double peek) {
  NavSheetDetent best = NavSheetDetent::peek;
  // Starting from peek and replacing it on a strictly smaller gap is what lets the earlier detent
  // win a tie. With 760 available and a peek of 112, a target of 560 has gaps of 448, 195.2 and
  // 192, so full is chosen. A NaN target fails each comparison and leaves peek.
  double bestGap = std::abs(height(best, available, peek) - target);
  for (NavSheetDetent d : allCases) {
    double gap = std::abs(height(d, available, peek) - target);
    if (gap < bestGap) {
      best = d;
      bestGap = gap;
    }
  }
  return best;
}

NavSheetDetent NavSheetDetents::next(NavSheetDetent detent) {
  switch (detent) {
    case NavSheetDetent::peek: return NavSheetDetent::half;
    case NavSheetDetent::half: return NavSheetDetent::full;
    case NavSheetDetent::full: return NavSheetDetent::peek;
  }
  return NavSheetDetent::peek;
}

double NavSheetDetents::shownHeight(double resting, double dragOffset, double peek, double available) {
  // The cap is applied last, so the available height wins even when it is below 0.8 of the peek.
  // From a resting 112 in 760, a downward drag of 50 gives 62 and is held at 89.6; an upward drag
  // of 700 gives 812 and is held at 760.
  return std::min(available, std::max(resting - dragOffset, 0.8 * peek));
}

bool NavSheetDetents::contentVisible(NavSheetDetent detent, double dragOffset) {
  // An upward drag from peek has a negative offset, so the content appears as soon as the sheet
  // starts to grow, before the release changes the detent.
  return !(detent == NavSheetDetent::peek && dragOffset >= 0);
}

NavSheetDetent NavSheetDetents::released(NavSheetDetent from, double predictedEnd, double available, double peek) {
  // Translations are positive downward, hence the subtraction. From half in 760 with a peek of
  // 112, a predicted end of -200 aims at 564.8 and lands on full, while +150 aims at 214.8 and
  // lands on peek.
  return nearest(height(from, available, peek) - predictedEnd, available, peek);
}

NavSheet::operator ui::View() const {
  // The bindings are read once here, so the height, the content's visibility and the choice of
  // frame below agree with one another.
  const NavSheetDetent now = detent.get();
  const double offset = dragOffset.get();
  const double space = std::max(0.0, available.get());
  const double resting = NavSheetDetents::height(now, space, peekHeight);
  const double shown = NavSheetDetents::shownHeight(resting, offset, peekHeight, space);
  const bool contentShows = NavSheetDetents::contentVisible(now, offset);

  // The gesture handlers run after this conversion has returned, so they hold copies of the
  // bindings and of the peek height and do not refer to the sheet itself.
  auto binding = detent;
  auto drag = dragOffset;
  auto room = available;
  const double peek = peekHeight;
  // The whole row, its space above and below the capsule too, is the tap's.
  ui::View handle = ui::VStack(ui::Align::center, 0,
                               {ui::HStack({ui::Capsule().fill(ui::Paint::secondary.withOpacity(0.5)).frame(38, 5)})
                                    .frame(ui::Frame{.maxWidth = ui::infinity})
                                    .padding(ui::Edge::top, 8)
                                    .padding(ui::Edge::bottom, 2)})
                        .contentShape(ui::Rectangle())
                        .onTapGesture([binding] { binding.set(NavSheetDetents::next(binding.get())); })
                        .accessibilityLabel("Resize panel")
                        .accessibilityAddTraits("button")
                        .accessibilityIdentifier("sheet-handle");
  ui::View headerArea =
      ui::VStack(ui::Align::center, 10, {handle, header})
          .padding(ui::Edge::horizontal, 16)
          .padding(ui::Edge::bottom, 10)
          .contentShape(ui::Rectangle())
          .onDrag(
              [drag, room](const ui::DragValue& value) {
                drag.set(value.translation);
                // A space of zero or less is not stored, so the last usable height stays in force
                // for the detent arithmetic.
                if (value.spaceHeight > 0) room.set(value.spaceHeight);
              },
              [binding, drag, room, peek](const ui::DragValue& value) {
                if (value.spaceHeight > 0) room.set(value.spaceHeight);
                // The order matters: the space is updated first so the choice uses the newest
                // height, and the offset is cleared last. Were it cleared before the detent is
                // set, a render between the two writes would show the old resting height.
                binding.set(NavSheetDetents::released(binding.get(), value.predictedEndTranslation, room.get(), peek));
                drag.set(0);
              },
              6)
          .accessibilityIdentifier("sheet-header");
  // Hidden content is made transparent and stays in the stack, so the panel has the same structure
  // at peek as at the other detents.
  ui::View body = ui::ScrollView({ui::View(content).padding(ui::Edge::horizontal, 16).padding(ui::Edge::bottom, 16)})
                      .opacity(contentShows ? 1 : 0)
                      .accessibilityIdentifier("sheet-content");
  ui::View shape = ui::RoundedRectangle(Theme::radiusHero);
  ui::View background =
      ui::RoundedRectangle(Theme::radiusHero)
          .fill(ui::Paint::regularMaterial)
          .overlay(ui::RoundedRectangle(Theme::radiusHero)
                       .strokeBorder(ui::Paint::linear({ui::Color::white.withOpacity(0.24),
                                                        ui::Color::white.withOpacity(0.04)}),
                                     1))
          .shadow(ui::Shadow{.color = ui::Color::black.withOpacity(0.25), .radius = 18, .x = 0, .y = -2});
  // At full, at rest, the sheet fills its space but 8 points, however tall that space is now
  // (its owner may keep room above it); otherwise it is as tall as the detent's rule says.
  const bool fills = now == NavSheetDetent::full && offset == 0;
  ui::View panel =
      ui::VStack(ui::Align::center, 0, {headerArea, body})
          .frame(fills ? ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity, .alignment = ui::Align::top}
                       : ui::Frame{.height = shown, .maxWidth = ui::infinity, .alignment = ui::Align::top})
          .background(background)
          .clipShape(shape);
  // The filling frame needs its 8 points added here. A fixed height at full already has them taken
  // off by the detent's rule.
  if (fills) panel = panel.padding(ui::Edge::top, 8);
  // The outer frame takes the whole space and pins the panel to its bottom, so a change of height
  // moves the top edge. The spring is given while the offset is zero, which covers the settling
  // after a release, and not while a drag moves the panel.
  return panel
      .frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity, .alignment = ui::Align::bottom})
      .animation(offset == 0 ? Theme::spring().describe() : std::string())
      .accessibilityIdentifier("nav-sheet");
}

}  // namespace larkspire::car
