/*
 * Reduces the server's state to a short text with a tone, and draws such a pair as a tinted pill.
 * The reduction asks the run state first, then the engine, then the link, and the first one with
 * something to report wins. The tone is the sole source of colour: one value tints both the dot
 * and, at 14% opacity, the capsule behind it.
 */
#include "TorvaneUI/StatusBadge.h"

namespace torvane::ui {

using namespace platform::ui;

platform::ui::Color StatusBadge::color(Tone tone) {
  switch (tone) {
    case Tone::neutral: return Color::secondary;
    case Tone::info: return Color::blue;
    case Tone::good: return Color::green;
    case Tone::warning: return Color::orange;
    case Tone::bad: return Color::red;
  }
  // The switch returns for each tone; this covers a value outside the enumeration.
  return Color::secondary;
}

std::pair<std::string, StatusBadge::Tone> StatusBadge::summary(const ServerRunState& runState, const LinkEvent& link,
                                                               const EngineEvent& engine) {
  using Kind = ServerRunState::Kind;
  switch (runState.kind) {
    case Kind::stopped: return {"Stopped", Tone::neutral};
    case Kind::starting: return {"Starting\u2026", Tone::info};
    case Kind::stopping: return {"Stopping\u2026", Tone::neutral};
    case Kind::failed: return {"Failed", Tone::bad};
    case Kind::serving: break;
  }
  // Reached only while serving. A model still loading hides the link: serving, loading and
  // connected gives "Loading model". None and ready both pass on to the link, so a missing model
  // is not reported here.
  switch (engine.state) {
    case EngineState::building: return {"Preparing model", Tone::info};
    case EngineState::loading: return {"Loading model", Tone::info};
    case EngineState::failed: return {"Model failed", Tone::bad};
    case EngineState::none:
    case EngineState::ready: break;
  }
  switch (link.state) {
    case LinkState::waiting: return {"Waiting for zavod", Tone::neutral};
    case LinkState::connected: return {"Zavod connected", Tone::good};
    case LinkState::disconnected: return {"Zavod disconnected", Tone::warning};
  }
  return {"Waiting for zavod", Tone::neutral};
}

StatusBadge::operator View() const {
  Color c = color(tone);
  std::vector<View> items{Circle().fill(c).frame(6, 6), Text(text)};
  if (showsProgress) items.push_back(ProgressView().progressViewStyle("circular").controlSize("small"));
  return HStack(Align::center, 6, std::move(items))
      .padding(Edge::horizontal, 8)
      .padding(Edge::vertical, 3)
      .background(c.withOpacity(0.14), Capsule())
      .accessibilityElement("combine");
}

}  // namespace torvane::ui
