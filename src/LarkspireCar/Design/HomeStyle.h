#pragma once
// The dashboard kit's colours: copies of the palette's colours of the same role.
#include "LarkspireCar/Design/Theme.h"

namespace larkspire::car {

struct HomeStyle {
  static const ui::Color& pink() { return Theme::pink(); }
  static const ui::Color& engaged() { return Theme::engaged(); }
  static const ui::Color& warning() { return Theme::warning(); }
};

}  // namespace larkspire::car
