#pragma once
// The maneuver views: the glyph of one maneuver kind (with a roundabout's exit badge), the turn
// banner that floats over the map while guiding, and one row of a list of route steps. All three
// are pure functions of what they are given.
#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Navigation/Guidance.h"
#include "LarkspireCar/Navigation/ManeuverKind.h"
#include "LarkspireCar/Navigation/RoutePlan.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct ManeuverGlyph {
  ManeuverKind kind;
  std::optional<std::int64_t> roundaboutExit;
  double size = 20;
  ui::Color tint = Theme::pink();

  // The exit badge's font size: 0.3 x size, at least 9.
  static double badgeFontSize(double size);
  operator ui::View() const;  // NOLINT
};

struct TurnBanner {
  Guidance guidance;
  std::string destinationName;
  bool rerouting = false;

  static constexpr double thenRowLimit = 400;  // metres: the upcoming step is shorter than this

  // The sign line: empty without a step; the step's road when its sign is empty; else the sign
  // with two branches and two towards.
  static std::string signLine(const std::optional<RouteStep>& step);
  // Whether the "Then" row shows under the banner's text.
  static bool showsThenRow(const Guidance& guidance, bool rerouting);
  operator ui::View() const;  // NOLINT
};

struct StepRow {
  RouteStep step;
  bool highlighted = false;

  // The detail line: the road without a sign, else the sign; none when empty or the same text
  // as the instruction.
  static std::optional<std::string> detail(const RouteStep& step);
  operator ui::View() const;  // NOLINT
};

}  // namespace larkspire::car
