/*
 * Scales a byte count by thousands to the largest fitting unit and rounds only afterwards; the
 * rate and the view both go through the same function, so their texts agree.
 */
#include "TorvaneUI/ByteCount.h"

#include "TorvaneUI/Numbers.h"
#include "platform/Checked.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace torvane::ui {

std::string ByteCount::string(std::int64_t bytes) {
  static constexpr std::array<const char*, 6> units{"bytes", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t index = 0;
  while (std::fabs(value) >= 1000 && index < units.size() - 1) {
    value /= 1000;
    ++index;
  }
  if (index == 0) return std::to_string(bytes) + " bytes";
  double shown = std::round(value * 10) / 10;
  // Rounding can reach the next unit: 999,960 bytes scale to 999.96 KB, which rounds to 1000 and
  // so becomes "1 MB". At PB there is no further unit to move to.
  if (std::fabs(shown) >= 1000 && index < units.size() - 1) {
    shown = std::round(shown / 1000 * 10) / 10;
    ++index;
  }
  bool whole = shown == std::round(shown);
  return numbers::decimalHalfUp(shown, whole ? 0 : 1) + " " + units[index];
}

std::string ByteCount::rate(double bytesPerSecond) {
  double r = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0;
  return string(platform::clampedTruncate<std::int64_t>(std::round(r))) + "/s";
}

ByteCount::operator platform::ui::View() const {
  return platform::ui::Text(bytes ? string(*bytes) : std::string());
}

}  // namespace torvane::ui
