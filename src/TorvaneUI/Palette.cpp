/*
 * Builds an adaptive colour from two values cut to 24 bits.
 */
#include "TorvaneUI/Palette.h"

namespace torvane::ui {

platform::ui::Color color(std::uint32_t light, std::uint32_t dark) {
  return platform::ui::Color::adaptive({}, light & 0xFFFFFFu, dark & 0xFFFFFFu);
}

}  // namespace torvane::ui
