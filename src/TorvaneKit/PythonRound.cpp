#include "TorvaneKit/PythonRound.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace torvane {

namespace {
// Large enough for any double in fixed notation with up to `maxPlaces` decimals.
constexpr int maxPlaces = 400;
constexpr std::size_t bufferSize = 310 + maxPlaces + 8;
}  // namespace

std::string formatFixed(double value, int places) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (places < 0) places = 0;
  if (places > maxPlaces) places = maxPlaces;
  char buffer[bufferSize];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
  if (result.ec != std::errc()) return {};
  return std::string(buffer, result.ptr);
}

double pythonRound(double value, std::int64_t places) {
  if (!std::isfinite(value)) return value;
  // A negative count is treated as 0 places; no caller passes one.
  int count = places < 0 ? 0 : (places > maxPlaces ? maxPlaces : static_cast<int>(places));
  std::string text = formatFixed(value, count);
  if (text.empty()) return value;
  double back = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), back);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return value;
  return back;
}

}  // namespace torvane
