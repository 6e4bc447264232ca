/*
 * Turns metres, seconds and time points into the texts that navigation shows or speaks. Written
 * distances pass through measurement, which picks the unit, and then the platform's formatter;
 * spoken ones are worded here with their own rounding. Both change from feet to miles at a tenth
 * of a mile, about 161 m, so the two limits must stay equal.
 */
#include "LarkspireCar/Navigation/RouteFormat.h"

#include "platform/Checked.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace larkspire::car::RouteFormat {

namespace {

constexpr double metresPerMile = 1609.344;
constexpr double metresPerFoot = 0.3048;
constexpr const char* invalidText = "\u2014";

// printf-style formatting of one value.
template <class... Args>
std::string format(const char* pattern, Args... args) {
  // Texts that do not fit are measured by the first call and written by a second one into a string
  // of that size. The extra byte passed there is the string's own terminator.
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

// Feet in steps of 50, for lengths below a tenth of a mile.
std::int64_t feetInFifties(double metres) {
  // 100 m is 328 ft, or 6.56 steps, which rounds to 7 and gives 350. Lengths under 25 ft give 0.
  return platform::checkedRound<std::int64_t>(metres / metresPerFoot / 50).value_or(0) * 50;
}

}  // namespace

// The car writes its estimates with the same rounding (platform::roadDistanceText).
std::string distance(double metres) {
  // Checked here because measurement would turn a negative length into 0.
  if (!std::isfinite(metres) || metres < 0) return invalidText;
  return platform::roadDistanceText(measurement(metres));
}

std::string spokenDistance(double metres) {
  if (!std::isfinite(metres) || metres < 0) return "";
  const double miles = metres / metresPerMile;
  if (miles < 0.1) return std::to_string(feetInFifties(metres)) + " feet";
  if (std::fabs(miles - 0.25) < 0.03) return "a quarter mile";
  if (std::fabs(miles - 0.5) < 0.05) return "half a mile";
  if (std::fabs(miles - 0.75) < 0.05) return "three quarters of a mile";
  // Rounding comes before the whole-number test, so 2.44 gives "2.4 miles" while 0.97 becomes 1
  // and reads "1 mile".
  const double v = miles < 10 ? std::round(miles * 10) / 10 : std::round(miles);
  if (v != std::floor(v)) return format("%.1f miles", v);
  auto whole = platform::checkedTruncate<std::int64_t>(v);
  if (!whole) return format("%.0f miles", v);
  return std::to_string(*whole) + (*whole == 1 ? " mile" : " miles");
}

std::string duration(double seconds) { return platform::travelTimeText(seconds); }

std::string clock(std::chrono::system_clock::time_point date) {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!formatter) return {};
  // ICU's UDate is a double counting milliseconds since the Unix epoch.
  const auto millis = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(date.time_since_epoch());
  icu::UnicodeString text;
  formatter->format(static_cast<UDate>(millis.count()), text);
  std::string out;
  return text.toUTF8String(out);
}

platform::LengthMeasurement measurement(double metres) {
  const platform::LengthMeasurement length{std::max(metres, 0.0), platform::UnitLength::meters};
  const auto miles = length.converted(platform::UnitLength::miles);
  // 160 m is 0.0994 miles and comes back as feet; 161 m is just over 0.1 and stays in miles.
  if (miles.value < 0.1) return length.converted(platform::UnitLength::feet);
  return miles;
}

}  // namespace larkspire::car::RouteFormat
