#pragma once
// The kit's own colours.
#include "platform/ui/Style.h"

#include <cstdint>

namespace torvane::ui {

// A colour from two 0xRRGGBB values, one for the light appearance (also when none is set) and
// one for the dark; the top byte is ignored and the colour is opaque. It stays dynamic: the
// renderer resolves it for the appearance it draws in.
platform::ui::Color color(std::uint32_t light, std::uint32_t dark);

}  // namespace torvane::ui
