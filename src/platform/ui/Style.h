#pragma once
// Look tokens of the view tree: colours (with light and dark variants), paints (colours,
// hierarchical styles, materials, gradients), fonts and layout values. They are recorded as
// named values; renderers map them to their own forms.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

enum class ColorScheme { light, dark };

struct Rgba {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Rgba&) const = default;
};

// A colour: a system colour known by name ("red", "primary", "white", "clear"...), or an
// sRGB colour given as 0xRRGGBB for light and dark appearance, possibly with a name of its own
// ("pink" for the app palette's pink). `opacity` multiplies the colour's alpha.
struct Color {
  std::string name;
  std::optional<std::uint32_t> light;
  std::optional<std::uint32_t> dark;
  double alpha = 1;  // alpha of the colour itself (Color::hex)
  double opacity = 1;
  double shade = 0;  // share mixed toward black in a perceptual space (OKLab), 0 to 1

  // An adaptive colour: `light` in the light and unspecified appearance, `dark` in dark.
  // Only the low 24 bits of each value count.
  static Color adaptive(std::string name, std::uint32_t light, std::uint32_t dark);
  // A fixed sRGB colour; only the low 24 bits count.
  static Color hex(std::uint32_t rgb, double alpha = 1.0);
  static Color system(std::string name);

  Color withOpacity(double o) const;
  // The colour mixed `share` (0 to 1) of the way toward black in OKLab.
  Color mixedWithBlack(double share) const;
  // The colour's components in the given appearance; nullopt for a system colour (which the
  // renderer resolves).
  std::optional<Rgba> resolved(ColorScheme scheme) const;
  // "pink", "pink@0.16", "#FF8FC7", "red".
  std::string describe() const;
  bool operator==(const Color&) const = default;

  static const Color primary, secondary, red, orange, yellow, green, mint, teal, cyan, blue,
      indigo, purple, pink, brown, gray, white, black, clear, accent;
};

struct UnitPoint {
  double x = 0.5, y = 0.5;
  bool operator==(const UnitPoint&) const = default;
  static constexpr UnitPoint top() { return {0.5, 0}; }
  static constexpr UnitPoint bottom() { return {0.5, 1}; }
  static constexpr UnitPoint leading() { return {0, 0.5}; }
  static constexpr UnitPoint trailing() { return {1, 0.5}; }
  static constexpr UnitPoint center() { return {0.5, 0.5}; }
};

// What a shape or text is filled with.
struct Paint {
  enum class Kind {
    color,           // colors[0]
    hierarchical,    // name: primary, secondary, tertiary, quaternary
    material,        // name: ultraThin, thin, regular, thick, glass, glassClear
    linearGradient,  // colors from start to end
    radialGradient,  // colors from center, startRadius to endRadius
    colorGradient,   // the platform's standard gradient of colors[0] (`.gradient`)
    angularGradient, // colors around `start` from startAngle to endAngle (degrees clockwise
                     // from 3 o'clock), the first before, the last after
  };
  Kind kind = Kind::color;
  std::string name;
  std::vector<Color> colors;
  UnitPoint start = UnitPoint::top();
  UnitPoint end = UnitPoint::bottom();
  double startRadius = 0, endRadius = 0;
  double startAngle = 0, endAngle = 360;
  double opacity = 1;

  Paint() = default;
  Paint(Color c);  // NOLINT: a colour is a paint
  static Paint hierarchicalStyle(std::string level);
  static Paint materialStyle(std::string name);
  static Paint linear(std::vector<Color> colors, UnitPoint start = UnitPoint::top(),
                      UnitPoint end = UnitPoint::bottom());
  static Paint radial(std::vector<Color> colors, UnitPoint center, double startRadius,
                      double endRadius);
  static Paint gradientOf(Color c);
  static Paint angular(std::vector<Color> colors, UnitPoint center, double startAngle,
                       double endAngle);

  Paint withOpacity(double o) const;
  std::string describe() const;
  bool operator==(const Paint&) const = default;

  static const Paint primary, secondary, tertiary, quaternary;
  static const Paint ultraThinMaterial, thinMaterial, regularMaterial, thickMaterial,
      glass, glassClear;
};

// Text styles and fonts. Weight and design may be part of the font or separate modifiers.
struct Font {
  std::string style;  // largeTitle, title, title2, title3, headline, subheadline, body,
                      // callout, footnote, caption, caption2, or "system" with a size
  double size = 0;
  std::string weight;  // "" = the style's own
  std::string design;  // "", rounded, monospaced, serif
  bool monospacedDigit = false;

  static Font system(double size, std::string weight = {}, std::string design = {});
  Font weighted(std::string w) const;
  Font designed(std::string d) const;
  std::string describe() const;
  bool operator==(const Font&) const = default;

  static const Font largeTitle, title, title2, title3, headline, subheadline, body, callout,
      footnote, caption, caption2;
};

namespace Weight {
inline constexpr const char* ultraLight = "ultraLight";
inline constexpr const char* thin = "thin";
inline constexpr const char* light = "light";
inline constexpr const char* regular = "regular";
inline constexpr const char* medium = "medium";
inline constexpr const char* semibold = "semibold";
inline constexpr const char* bold = "bold";
inline constexpr const char* heavy = "heavy";
inline constexpr const char* black = "black";
}  // namespace Weight

namespace Design {
inline constexpr const char* rounded = "rounded";
inline constexpr const char* monospaced = "monospaced";
inline constexpr const char* serif = "serif";
}  // namespace Design

// Alignments are names: leading, center, trailing, top, bottom, topLeading, topTrailing,
// bottomLeading, bottomTrailing, firstTextBaseline, lastTextBaseline.
namespace Align {
inline constexpr const char* leading = "leading";
inline constexpr const char* center = "center";
inline constexpr const char* trailing = "trailing";
inline constexpr const char* top = "top";
inline constexpr const char* bottom = "bottom";
inline constexpr const char* topLeading = "topLeading";
inline constexpr const char* topTrailing = "topTrailing";
inline constexpr const char* bottomLeading = "bottomLeading";
inline constexpr const char* bottomTrailing = "bottomTrailing";
inline constexpr const char* firstTextBaseline = "firstTextBaseline";
inline constexpr const char* lastTextBaseline = "lastTextBaseline";
}  // namespace Align

inline constexpr double infinity = std::numeric_limits<double>::infinity();

// Edge sets for padding and safe areas.
enum Edge : unsigned {
  top = 1,
  leading = 2,
  bottom = 4,
  trailing = 8,
  horizontal = leading | trailing,
  vertical = top | bottom,
  all = horizontal | vertical,
};

struct Insets {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
  bool operator==(const Insets&) const = default;
};

struct Frame {
  std::optional<double> width{}, height{}, minWidth{}, maxWidth{}, minHeight{}, maxHeight{};
  std::string alignment = Align::center;
  bool operator==(const Frame&) const = default;
};

struct Shadow {
  Color color = Color::system("black").withOpacity(0.33);
  double radius = 0, x = 0, y = 0;
  bool operator==(const Shadow&) const = default;
};

}  // namespace platform::ui
