#pragma once
// The app-wide look: the palette (adaptive colours for light and dark appearance), the brand
// gradient, corner radii and the standard spring; the full-screen background, the frosted card
// modifier, the section caption style and the small statistic tile.
#include "platform/ui/View.h"

#include <cstdint>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

// An adaptive colour: `light` in the light and unspecified appearance, `dark` in dark. Only the
// low 24 bits (0xRRGGBB) count; alpha is 1.
ui::Color colorLightDark(std::uint32_t light, std::uint32_t dark);
// A fixed sRGB colour from 0xRRGGBB (the top byte is ignored) with an opacity.
ui::Color colorHex(std::uint32_t rgb, double alpha = 1.0);

// A spring animation: response, damping fraction and blend duration.
struct Spring {
  double response = 0;
  double dampingFraction = 0;
  double blendDuration = 0;
  // The form views record it in: "spring(response: 0.36, dampingFraction: 0.78, blendDuration: 0)".
  std::string describe() const;
  bool operator==(const Spring&) const = default;
};

struct Theme {
  static const ui::Color& pink();
  static const ui::Color& pinkSoft();
  static const ui::Color& engaged();
  static const ui::Color& warning();
  static const ui::Color& critical();
  static const ui::Color& info();
  static const ui::Color& canvasTop();
  static const ui::Color& canvasBottom();
  static const ui::Paint& brandGradient();
  static constexpr double radiusHero = 24;
  static constexpr double radiusCard = 20;
  static constexpr double radiusTile = 15;
  static const Spring& spring();
};

// The full-screen background: the canvas gradient with a pink glow near the top right and a
// blue one on the left, under every safe area.
ui::View AppBackground();

// A frosted card around `content`: 16 pt padding, full width with leading content, an
// ultra-thin material rounded rectangle (with a tint layer at opacity 0.1 when given) and a
// 1 pt inner border fading from white 0.24 to white 0.06.
ui::View glassCard(ui::View content, double radius = 20, std::optional<ui::Color> tint = std::nullopt);

// The section-header text style: system 11 pt semibold, uppercase, tracking 0.7, tertiary.
ui::View sectionCaption(ui::View content);

// A small statistic tile: a title over a large value with an optional unit and detail line.
struct GlanceTile {
  std::string title;
  std::string value;
  std::optional<std::string> unit;
  std::optional<std::string> detail;
  ui::Color tint = ui::Color::primary;

  ui::View view() const;
};

}  // namespace larkspire::car
