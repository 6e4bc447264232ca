#pragma once
// The status strip docked to the model server's tab bar on every tab but Status: the summary's
// symbol and title, and at the right the served headroom (or the model's name).
#include <string>

#include "TorvaneUI/StatusState.h"
#include "platform/ui/View.h"

namespace torvane::ui {

struct StatusAccessory {
  StatusState state;
  bool inlinePlacement = false;  // beside the minimised tab bar: narrower margins

  // The headroom under the frame budget while frames are served, else the model's name.
  static std::string detail(const StatusState& state);

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
