/*
 * Builds the colours, paints and fonts of the view tree and turns them into short texts. Factories
 * fill plain values and modifiers return changed copies, so the shared named constants are never
 * altered. A colour with RGB values is computed in resolved(), which picks the appearance, darkens
 * by the shade and combines alpha with opacity; a colour known only by name stays unresolved.
 * Paint::describe() assembles its text from those of its colours.
 */
#include "platform/ui/Style.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// Drops the top byte, so 0xFF112233 becomes 0x112233 and describe() prints exactly six digits.
std::uint32_t rgb24(std::uint32_t v) { return v & 0xFFFFFFu; }

// The g format drops trailing zeros and keeps six significant digits: 90.0 gives "90", 0.50 gives
// "0.5".
std::string number(double v) { return fmt::format("{:g}", v); }
}  // namespace

Color Color::adaptive(std::string name, std::uint32_t light, std::uint32_t dark) {
  Color c;
  c.name = std::move(name);
  c.light = rgb24(light);
  c.dark = rgb24(dark);
  return c;
}

Color Color::hex(std::uint32_t rgb, double alpha) {
  Color c;
  c.light = c.dark = rgb24(rgb);
  c.alpha = alpha;
  return c;
}

// Leaves light and dark unset, which is what makes resolved() return nullopt.
Color Color::system(std::string name) {
  Color c;
  c.name = std::move(name);
  return c;
}

// Multiplies rather than replaces: 0.5 applied twice gives 0.25. The colour's own alpha stays
// separate until resolved().
Color Color::withOpacity(double o) const {
  Color c = *this;
  c.opacity *= o;
  return c;
}

Color Color::mixedWithBlack(double share) const {
  Color c = *this;
  // NaN is tested first because clamp would let it through. The share replaces an earlier one: 0.2
  // followed by 0.3 leaves 0.3.
  c.shade = std::clamp(std::isnan(share) ? 0.0 : share, 0.0, 1.0);
  return c;
}

namespace {
// The sRGB transfer curve, with toGamma as its inverse, for channels from 0 to 1. Scaling has to
// happen on the linear values, between the two calls.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double toGamma(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Mixing toward black in OKLab keeps the hue and scales lightness and chroma by (1 - share),
// so the colour in linear sRGB scales by (1 - share) cubed.
Rgba shaded(Rgba c, double share) {
  // An unshaded colour returns untouched, without the rounding of a trip through both curves.
  if (share <= 0) return c;
  // A share of 0.5 gives k = 0.125, so a white channel of 1.0 ends near 0.389 after toGamma. Alpha
  // is not scaled.
  double k = std::pow(1 - share, 3);
  c.red = toGamma(toLinear(c.red) * k);
  c.green = toGamma(toLinear(c.green) * k);
  c.blue = toGamma(toLinear(c.blue) * k);
  return c;
}
}  // namespace

std::optional<Rgba> Color::resolved(ColorScheme scheme) const {
  std::optional<std::uint32_t> v = scheme == ColorScheme::dark ? dark : light;
  if (!v) return std::nullopt;
  // 0xFF8000 splits into red 1.0, green 128/255 (about 0.502) and blue 0. An alpha of 0.5 with
  // opacity 0.5 comes out as 0.25.
  return shaded(Rgba{((*v >> 16) & 0xFF) / 255.0, ((*v >> 8) & 0xFF) / 255.0, (*v & 0xFF) / 255.0,
                     alpha * opacity},
                shade);
}

// A name wins over the RGB values, and without a name only the light value is shown. Alpha, shade
// and opacity follow in that order when they differ from their defaults: 0xFF8000 with alpha 0.5,
// shade 0.2 and opacity 0.3 reads "#FF8000/0.5-20%@0.3".
std::string Color::describe() const {
  std::string s = !name.empty() ? name
                  : light      ? fmt::format("#{:06X}", *light)
                               : std::string("clear");
  if (alpha != 1) s += fmt::format("/{}", number(alpha));
  if (shade != 0) s += fmt::format("-{}%", number(shade * 100));
  if (opacity != 1) s += "@" + number(opacity);
  return s;
}

const Color Color::primary = Color::system("primary");
const Color Color::secondary = Color::system("secondary");
const Color Color::red = Color::system("red");
const Color Color::orange = Color::system("orange");
const Color Color::yellow = Color::system("yellow");
const Color Color::green = Color::system("green");
const Color Color::mint = Color::system("mint");
const Color Color::teal = Color::system("teal");
const Color Color::cyan = Color::system("cyan");
const Color Color::blue = Color::system("blue");
const Color Color::indigo = Color::system("indigo");
const Color Color::purple = Color::system("purple");
const Color Color::pink = Color::system("pink");
const Color Color::brown = Color::system("brown");
const Color Color::gray = Color::system("gray");
const Color Color::white = Color::system("white");
const Color Color::black = Color::system("black");
const Color Color::clear = Color::system("clear");
// Its text is "accentColor", unlike the other constants, whose names match their members.
const Color Color::accent = Color::system("accentColor");

Paint::Paint(Color c) : kind(Kind::color), colors{std::move(c)} {}

Paint Paint::hierarchicalStyle(std::string level) {
  Paint p;
  p.kind = Kind::hierarchical;
  p.name = std::move(level);
  return p;
}

Paint Paint::materialStyle(std::string name) {
  Paint p;
  p.kind = Kind::material;
  p.name = std::move(name);
  return p;
}

Paint Paint::linear(std::vector<Color> colors, UnitPoint start, UnitPoint end) {
  Paint p;
  p.kind = Kind::linearGradient;
  p.colors = std::move(colors);
  p.start = start;
  p.end = end;
  return p;
}

Paint Paint::radial(std::vector<Color> colors, UnitPoint center, double startRadius,
                    double endRadius) {
  Paint p;
  p.kind = Kind::radialGradient;
  p.colors = std::move(colors);
  // The center is kept in start, while end keeps its default and has no part in a radial paint.
  p.start = center;
  p.startRadius = startRadius;
  p.endRadius = endRadius;
  return p;
}

Paint Paint::gradientOf(Color c) {
  Paint p;
  p.kind = Kind::colorGradient;
  p.colors = {std::move(c)};
  return p;
}

Paint Paint::angular(std::vector<Color> colors, UnitPoint center, double startAngle,
                     double endAngle) {
  Paint p;
  p.kind = Kind::angularGradient;
  p.colors = std::move(colors);
  p.start = center;
  p.startAngle = startAngle;
  p.endAngle = endAngle;
  return p;
}

Paint Paint::withOpacity(double o) const {
  Paint p = *this;
  p.opacity *= o;
  return p;
}

// Gradient points and radii are left out, so paints that differ only there give the same text
// though operator== tells them apart.
std::string Paint::describe() const {
  auto list = [this] {
    std::string s;
    // A colour's text is never empty, so the arrow is skipped just for the first: red and blue
    // give "red→blue".
    for (const Color& c : colors) s += (s.empty() ? "" : "→") + c.describe();
    return s;
  };
  std::string s;
  switch (kind) {
    // A default-constructed Paint has this kind with no colours, hence the check before colors[0].
    case Kind::color: s = colors.empty() ? "clear" : colors[0].describe(); break;
    case Kind::hierarchical: s = name; break;
    case Kind::material: s = name + " material"; break;
    case Kind::linearGradient: s = "linear(" + list() + ")"; break;
    case Kind::radialGradient: s = "radial(" + list() + ")"; break;
    case Kind::colorGradient: s = list() + ".gradient"; break;
    case Kind::angularGradient:
      s = "angular(" + list() + " " + number(startAngle) + "°→" + number(endAngle) + "°)";
      break;
  }
  if (opacity != 1) s += "@" + number(opacity);
  return s;
}

const Paint Paint::primary = Paint::hierarchicalStyle("primary");
const Paint Paint::secondary = Paint::hierarchicalStyle("secondary");
const Paint Paint::tertiary = Paint::hierarchicalStyle("tertiary");
const Paint Paint::quaternary = Paint::hierarchicalStyle("quaternary");
const Paint Paint::ultraThinMaterial = Paint::materialStyle("ultraThin");
const Paint Paint::thinMaterial = Paint::materialStyle("thin");
const Paint Paint::regularMaterial = Paint::materialStyle("regular");
const Paint Paint::thickMaterial = Paint::materialStyle("thick");
const Paint Paint::glass = Paint::materialStyle("glass");
const Paint Paint::glassClear = Paint::materialStyle("glassClear");

Font Font::system(double size, std::string weight, std::string design) {
  Font f;
  f.style = "system";
  f.size = size;
  f.weight = std::move(weight);
  f.design = std::move(design);
  return f;
}

// Replaces any earlier weight; an empty string goes back to the style's own.
Font Font::weighted(std::string w) const {
  Font f = *this;
  f.weight = std::move(w);
  return f;
}

Font Font::designed(std::string d) const {
  Font f = *this;
  f.design = std::move(d);
  return f;
}

std::string Font::describe() const {
  // Size is printed for the "system" style alone: size 17 with weight "bold" reads "system(17)
  // bold". Named styles keep size 0, which is not shown.
  std::string s = style == "system" ? fmt::format("system({})", number(size)) : style;
  if (!weight.empty()) s += " " + weight;
  if (!design.empty()) s += " " + design;
  if (monospacedDigit) s += " monospacedDigit";
  return s;
}

namespace {
Font textStyle(const char* name) {
  Font f;
  f.style = name;
  return f;
}
}  // namespace

const Font Font::largeTitle = textStyle("largeTitle");
const Font Font::title = textStyle("title");
const Font Font::title2 = textStyle("title2");
const Font Font::title3 = textStyle("title3");
const Font Font::headline = textStyle("headline");
const Font Font::subheadline = textStyle("subheadline");
const Font Font::body = textStyle("body");
const Font Font::callout = textStyle("callout");
const Font Font::footnote = textStyle("footnote");
const Font Font::caption = textStyle("caption");
const Font Font::caption2 = textStyle("caption2");

}  // namespace platform::ui
