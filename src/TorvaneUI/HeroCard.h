#pragma once
// The large card at the top of the model server's Status screen: the one thing to know about
// the server now, with the action that fits it. It shows one part, chosen by the snapshot's
// hero: live headroom, build or load progress, a failure, the small model driving, ready,
// waiting for the zavod, local network off, or no model.
#include "TorvaneUI/StatusState.h"
#include "platform/ui/View.h"

#include <functional>

namespace torvane::ui {

// What the status views' buttons do; each does nothing unless given.
struct StatusActions {
  std::function<void()> useDefault;      // "Get …" of the no-model part
  std::function<void()> openModels;      // "Browse Models"
  std::function<void()> retry;           // "Try Again" of the failed part
  std::function<void()> openSettings;    // "Open Settings" while local network access is off
  std::function<void()> refreshCatalog;  // "Try Again" while the catalogue is unavailable
};

struct HeroCard {
  StatusState state;
  bool compact = false;
  StatusActions actions = {};

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
