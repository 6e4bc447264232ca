/*
 * Holds the shared palette and the modifiers that give tool screens their background, cards and
 * hero rows. Each colour is a function-local static, made at its first call and then returned by
 * reference, so it does not depend on the initialization order of other files.
 */
#include "LarkspireCar/Tools/ToolsStyle.h"

#include <utility>
#include <vector>

namespace larkspire::car {

const ui::Color& ToolsColor::accent() {
  static const ui::Color c = Theme::pink();
  return c;
}
const ui::Color& ToolsColor::engaged() {
  static const ui::Color c = Theme::engaged();
  return c;
}
const ui::Color& ToolsColor::warning() {
  static const ui::Color c = Theme::warning();
  return c;
}
const ui::Color& ToolsColor::critical() {
  static const ui::Color c = Theme::critical();
  return c;
}
const ui::Color& ToolsColor::info() {
  static const ui::Color c = Theme::info();
  return c;
}

ui::Frame toolsFullWidth() {
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  wide.alignment = ui::Align::leading;
  return wide;
}

ui::View toolsBackground(ui::View content) {
  return content.scrollContentBackground("hidden").background(AppBackground());
}

ui::View toolsGlass(ui::View content, double radius, std::optional<ui::Color> tint) {
  std::vector<ui::View> layers{ui::RoundedRectangle(radius).fill(ui::Paint::glass)};
  // The tint is pushed after the glass so that it lies over it in the stack.
  if (tint) layers.push_back(ui::RoundedRectangle(radius).fill(tint->withOpacity(0.18)));
  // Padding and frame come before the background, so the glass also covers the 16 pt margin and
  // the full width.
  return content.padding(16).frame(toolsFullWidth()).background(ui::ZStack(std::move(layers)));
}

ui::View toolsHeroRow(ui::View card) {
  return card.listRowBackground(ui::Rectangle().fill(ui::Color::clear)).listRowInsets({.top = 4, .leading = 0, .bottom = 4, .trailing = 0});
}

}  // namespace larkspire::car
