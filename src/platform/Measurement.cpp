#include "platform/Measurement.h"

#include "platform/Checked.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace platform {

namespace {

constexpr const char* invalidText = "\u2014";

// `value` rounded (halves away from zero) as whole-number text; values beyond 64 bits are
// written without a fraction all the same.
std::string roundedText(double value) {
  if (auto n = checkedRound<std::int64_t>(value)) return std::to_string(*n);
  return fmt::format("{:.0f}", std::round(value));
}

}  // namespace

std::string roadDistanceText(const LengthMeasurement& length) {
  if (!std::isfinite(length.value)) return invalidText;
  const double value = std::max(length.value, 0.0);
  const std::string unit(symbol(length.unit));
  switch (length.unit) {
    case UnitLength::feet: {
      const auto fifties = checkedRound<std::int64_t>(value / 50);
      return (fifties ? std::to_string(*fifties * 50) : roundedText(value)) + " " + unit;
    }
    case UnitLength::miles:
      if (value < 10) {
        // printf's rounding of the binary value (1.25 mi is "1.2 mi").
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", value);
        return text + (" " + unit);
      }
      return roundedText(value) + " " + unit;
    case UnitLength::meters: return roundedText(value) + " " + unit;
  }
  return roundedText(value) + " " + unit;
}

std::string travelTimeText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return invalidText;
  const auto s = clampedTruncate<std::int64_t>(std::round(seconds));
  // Nearest minute, 30 s rounding up, never below one: (s + 30) / 60 without overflow.
  const std::int64_t minutes = std::max<std::int64_t>(1, s / 60 + (s % 60 >= 30 ? 1 : 0));
  if (minutes < 60) return std::to_string(minutes) + " min";
  const auto h = minutes / 60;
  const auto m = minutes % 60;
  if (m != 0) return std::to_string(h) + " hr " + std::to_string(m) + " min";
  return std::to_string(h) + " hr";
}

}  // namespace platform
