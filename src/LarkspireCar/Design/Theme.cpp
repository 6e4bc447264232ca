/*
 * Makes the shared colours, gradient and spring of the app, and composes the background, card,
 * caption and tile from them. The palette functions hand out references to objects that live until
 * the program ends, so callers may keep them. GlanceTile::view() stacks its rows and passes them
 * to glassCard, so a change to the card's padding or border also changes the tiles.
 */
#include "LarkspireCar/Design/Theme.h"

#include <sstream>

namespace larkspire::car {

// The name is left empty, where the palette's own adaptive colours each carry one.
ui::Color colorLightDark(std::uint32_t light, std::uint32_t dark) {
  return ui::Color::adaptive({}, light & 0xFFFFFFu, dark & 0xFFFFFFu);
}

// Opacity comes from `alpha` alone: 0x80FF8FC7 and 0xFF8FC7 give the same colour.
ui::Color colorHex(std::uint32_t rgb, double alpha) { return ui::Color::hex(rgb & 0xFFFFFFu, alpha); }

// Default stream formatting keeps six significant digits and drops trailing zeros, so 0 prints as
// "0", where std::to_string would give "0.000000".
std::string Spring::describe() const {
  std::ostringstream out;
  out << "spring(response: " << response << ", dampingFraction: " << dampingFraction
      << ", blendDuration: " << blendDuration << ")";
  return out.str();
}

// Function-local statics: built once on first use, thread-safe, then shared.
const ui::Color& Theme::pink() {
  static const ui::Color c = ui::Color::adaptive("pink", 0xE03E7E, 0xFF5C99);
  return c;
}
const ui::Color& Theme::pinkSoft() {
  // Calling pink() here builds that colour first if nothing has used it yet, so the order of first
  // use does not matter.
  static const ui::Color c = pink().withOpacity(0.16);
  return c;
}
const ui::Color& Theme::engaged() {
  static const ui::Color c = ui::Color::adaptive("engaged", 0x13A84B, 0x2CE66B);
  return c;
}
const ui::Color& Theme::warning() {
  static const ui::Color c = ui::Color::adaptive("warning", 0xDF6208, 0xFF7A1A);
  return c;
}
const ui::Color& Theme::critical() {
  static const ui::Color c = ui::Color::adaptive("critical", 0xDC1E32, 0xFF2438);
  return c;
}
const ui::Color& Theme::info() {
  static const ui::Color c = ui::Color::adaptive("info", 0x1A7AE8, 0x4DA3FF);
  return c;
}
const ui::Color& Theme::canvasTop() {
  static const ui::Color c = ui::Color::adaptive("canvasTop", 0xEEF1F8, 0x0D1224);
  return c;
}
const ui::Color& Theme::canvasBottom() {
  static const ui::Color c = ui::Color::adaptive("canvasBottom", 0xE6EAF4, 0x080B16);
  return c;
}
const ui::Paint& Theme::brandGradient() {
  // Both stops are fixed colours, so the gradient is the same in light and dark appearance.
  static const ui::Paint p = ui::Paint::linear({colorHex(0xFF8FC7), colorHex(0xFF3D8B)});
  return p;
}
const Spring& Theme::spring() {
  static const Spring s{0.36, 0.78, 0};
  return s;
}

// The canvas gradient comes first because later layers lie on top; placed last, it would cover
// both glows. The glows fade to clear, which lets the canvas show through. Unit points scale with
// the screen: on 400 by 800 points the pink centre is at (340, 40) and the blue one at (40, 480).
ui::View AppBackground() {
  return ui::ZStack({
             ui::Rectangle().fill(ui::Paint::linear({Theme::canvasTop(), Theme::canvasBottom()})),
             ui::Rectangle().fill(ui::Paint::radial({Theme::pink().withOpacity(0.14), ui::Color::clear},
                                                    ui::UnitPoint{0.85, 0.05}, 10, 420)),
             ui::Rectangle().fill(ui::Paint::radial({Theme::info().withOpacity(0.08), ui::Color::clear},
                                                    ui::UnitPoint{0.1, 0.6}, 10, 380)),
         })
      .ignoresSafeArea();
}

ui::View glassCard(ui::View content, double radius, std::optional<ui::Color> tint) {
  std::vector<ui::View> layers{ui::RoundedRectangle(radius).fill(ui::Paint::ultraThinMaterial)};
  // The tint lies over the material but behind the content, since both layers go into the
  // background.
  if (tint) layers.push_back(ui::RoundedRectangle(radius).fill(tint->withOpacity(0.1)));
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  wide.alignment = ui::Align::leading;
  // The order matters: padding and the full-width frame come before the background, so the
  // material and border enclose them. A background set first would cover the bare content only.
  return content.padding(16)
      .frame(wide)
      .background(ui::ZStack(std::move(layers)))
      .overlay(ui::RoundedRectangle(radius).strokeBorder(
          ui::Paint::linear({ui::Color::white.withOpacity(0.24), ui::Color::white.withOpacity(0.06)}), 1));
}

ui::View sectionCaption(ui::View content) {
  return content.font(ui::Font::system(11, ui::Weight::semibold))
      .textCase("uppercase")
      .tracking(0.7)
      .foregroundStyle(ui::Paint::tertiary);
}

// The value can shrink from 30 to 15 points before it no longer fits its line.
ui::View GlanceTile::view() const {
  // A long value ("19 hr 57 min" in half a tile) shrinks to keep its line inside the tile.
  std::vector<ui::View> valueRow{ui::Text(value)
                                     .font(ui::Font::system(30, ui::Weight::bold, ui::Design::rounded))
                                     .monospacedDigit()
                                     .foregroundStyle(tint)
                                     .lineLimit(1)
                                     .minimumScaleFactor(0.5)};
  if (unit)
    valueRow.push_back(ui::Text(*unit)
                           .font(ui::Font::subheadline)
                           .weight(ui::Weight::semibold)
                           .foregroundStyle(ui::Paint::secondary));
  std::vector<ui::View> rows{
      ui::Text(title).font(ui::Font::caption).weight(ui::Weight::semibold).foregroundStyle(ui::Paint::secondary),
      ui::HStack(ui::Align::firstTextBaseline, 3, std::move(valueRow)),
  };
  // The row is added only when there is a detail, so a tile without one has no blank line or extra
  // spacing.
  if (detail)
    rows.push_back(ui::Text(*detail).font(ui::Font::caption).foregroundStyle(ui::Paint::tertiary).lineLimit(1));
  // No tint is passed on: the tile's `tint` colours the value alone, and the card stays plain.
  return glassCard(ui::VStack(ui::Align::leading, 4, std::move(rows)), Theme::radiusTile);
}

}  // namespace larkspire::car
