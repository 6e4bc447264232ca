#pragma once
// The kit's own colours and the colour of a server log line.
#include "platform/ui/Style.h"

#include <cstdint>
#include <string_view>

namespace torvane::ui {

// A colour from two 0xRRGGBB values, one for the light appearance (also when none is set) and
// one for the dark; the top byte is ignored and the colour is opaque. It stays dynamic: the
// renderer resolves it for the appearance it draws in.
platform::ui::Color color(std::uint32_t light, std::uint32_t dark);

struct LogTone {
  // Red for a line holding " ERROR ", else orange for one holding " WARNING", else primary.
  static platform::ui::Color color(std::string_view line);
};

}  // namespace torvane::ui
