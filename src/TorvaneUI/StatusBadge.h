#pragma once
// The tone vocabulary of the model-server screens, and the badge: a short state text on a pill
// tinted by its tone.
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/StatusEvents.h"
#include "platform/ui/View.h"

#include <string>
#include <utility>

namespace torvane::ui {

struct StatusBadge {
  enum class Tone { neutral, info, good, warning, bad };
  // Secondary grey, blue, green, orange, red.
  static platform::ui::Color color(Tone tone);
  // The server's state in a few words: by the run state, then (while serving) by the engine,
  // then by the link.
  static std::pair<std::string, Tone> summary(const ServerRunState& runState, const LinkEvent& link,
                                              const EngineEvent& engine);

  std::string text;
  Tone tone = Tone::neutral;
  bool showsProgress = false;  // a small spinner after the text

  operator platform::ui::View() const;  // NOLINT: a view value
};

}  // namespace torvane::ui
