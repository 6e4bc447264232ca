#pragma once
// The tone vocabulary of the model-server screens, and the badge: a short state text on a pill
// tinted by its tone.
#include "platform/ui/View.h"

#include <string>

namespace torvane::ui {

struct StatusBadge {
  enum class Tone { neutral, info, good, warning, bad };
  // Secondary grey, blue, green, orange, red.
  static platform::ui::Color color(Tone tone);

  std::string text;
  Tone tone = Tone::neutral;
  bool showsProgress = false;  // a small spinner after the text

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
