/*
 * Maps a thermal word to a level, and a level to its title, note, symbol and colour. All are pure
 * functions with an answer for every input: words that are not recognised become fair, and
 * out-of-range levels get neutral or fair wording.
 */
#include "TorvaneUI/ThermalLevel.h"

namespace torvane::ui::thermalLevel {

ThermalLevel fromLabel(std::string_view word) {
  if (word == "nominal") return ThermalLevel::nominal;
  if (word == "serious") return ThermalLevel::serious;
  if (word == "critical") return ThermalLevel::critical;
  // What the server writes when it read no sensor: "Warm" would claim a reading.
  if (word == "unknown") return ThermalLevel::unknown;
  // "fair" itself has no test and lands here with the unrecognised words: "Serious" with a capital
  // gives fair, since the comparison is exact.
  return ThermalLevel::fair;
}

std::string_view title(ThermalLevel level) {
  switch (level) {
    case ThermalLevel::unknown: return "Unknown";
    case ThermalLevel::nominal: return "Normal";
    case ThermalLevel::fair: return "Warm";
    case ThermalLevel::serious: return "Hot";
    case ThermalLevel::critical: return "Critical";
  }
  return "Warm";
}

std::optional<std::string_view> note(ThermalLevel level) {
  // Must agree with tone below: these are also the two levels that get a warning colour.
  if (level == ThermalLevel::serious || level == ThermalLevel::critical) return "Throttling";
  return std::nullopt;
}

std::string_view symbol(ThermalLevel level) {
  switch (level) {
    case ThermalLevel::unknown: return "thermometer";
    case ThermalLevel::nominal: return "thermometer.low";
    case ThermalLevel::fair: return "thermometer.medium";
    case ThermalLevel::serious: return "thermometer.high";
    case ThermalLevel::critical: return "flame.fill";
  }
  return "thermometer.medium";
}

platform::ui::Color tone(ThermalLevel level) {
  switch (level) {
    case ThermalLevel::serious: return platform::ui::Color::orange;
    case ThermalLevel::critical: return platform::ui::Color::red;
    // Unknown shares the quiet colour with nominal and fair, so a missing sensor does not look
    // like a warning.
    default: return platform::ui::Color::secondary;
  }
}

}  // namespace torvane::ui::thermalLevel
