#include "TorvaneUI/Palette.h"

namespace torvane::ui {

platform::ui::Color color(std::uint32_t light, std::uint32_t dark) {
  return platform::ui::Color::adaptive({}, light & 0xFFFFFFu, dark & 0xFFFFFFu);
}

platform::ui::Color LogTone::color(std::string_view line) {
  if (line.find(" ERROR ") != std::string_view::npos) return platform::ui::Color::red;
  if (line.find(" WARNING") != std::string_view::npos) return platform::ui::Color::orange;
  return platform::ui::Color::primary;
}

}  // namespace torvane::ui
