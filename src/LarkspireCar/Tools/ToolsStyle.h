#pragma once
// The look every tool screen shares: the tools palette, the screen background and the glass
// surface of summary cards and of the hub's tiles.
#include "LarkspireCar/Design/Theme.h"
#include "platform/ui/View.h"

#include <optional>

namespace larkspire::car {

// Copies of the design system's colours, light and dark.
struct ToolsColor {
  static const ui::Color& accent();    // Theme::pink
  static const ui::Color& engaged();   // Theme::engaged
  static const ui::Color& warning();   // Theme::warning
  static const ui::Color& critical();  // Theme::critical
  static const ui::Color& info();      // Theme::info
};

// A frame as wide as offered, its content at the leading edge.
ui::Frame toolsFullWidth();

// `content` without the scroll-content background of a list or form, on AppBackground().
ui::View toolsBackground(ui::View content);

// `content` padded by 16 pt, as wide as offered with the content at the leading edge, on
// regular glass in a rounded rectangle of `radius` with continuous corners; with a tint, the
// glass tinted with it at 0.18 of its opacity.
ui::View toolsGlass(ui::View content, double radius = Theme::radiusCard, std::optional<ui::Color> tint = std::nullopt);

// A screen's hero card as its list row: no row background, 4 pt above and below, none at the
// sides, so the card is as wide as the list's sections.
ui::View toolsHeroRow(ui::View card);

}  // namespace larkspire::car
