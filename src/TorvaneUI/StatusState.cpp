/*
 * Derives what the status displays show from one snapshot, without changing it. Two separate
 * ladders do the work: hero picks the phase of the large card, and summary picks a title, symbol
 * and tone. The headline and subtitle are built on summary, while servedStats is built on hero, so
 * a change to either ladder reaches the displays that depend on it. In both, the first matching
 * rule wins and a failed server outranks the engine and the link.
 */
#include "TorvaneUI/StatusState.h"

#include "TorvaneKit/EngineFailure.h"

namespace torvane::ui {

using Tone = StatusBadge::Tone;

std::string_view phoneTitle(LinkMedium medium) {
  if (medium == LinkMedium::tcp) return "Wi-Fi";
  return linkMedium::title(medium);
}

StatusState::Hero StatusState::hero() const {
  using Kind = Hero::Kind;
  if (runState.isFailed()) return {Kind::failed, {}, EngineEvent::none, runState.failure};
  const bool connected = link.state == LinkState::connected;
  // Must precede the switch: `recent` may still hold figures from before the benchmark, and the
  // ready case would show them as a live budget.
  if (connected && benchmarking && engine.state == EngineState::ready) return {Kind::benchmarking, {}, EngineEvent::none, {}};
  switch (engine.state) {
    case EngineState::none:
      // A connected zavod is not waited for: it is served nothing until a model is ready.
      return {hasPreparedModel && !connected ? Kind::waiting : Kind::noModel, {}, EngineEvent::none, {}};
    case EngineState::building:
    case EngineState::loading:
      return {Kind::progress, {}, engine, {}};
    case EngineState::ready:
      // The link is checked before `recent`, so old statistics are not shown as current once the
      // link is gone. With a link but no statistics yet, the link's kind chooses between
      // smallModel and idle.
      if (link.state != LinkState::connected) return {Kind::waiting, {}, EngineEvent::none, {}};
      if (recent) return {Kind::budget, *recent, EngineEvent::none, {}};
      return {link.isDrive() ? Kind::smallModel : Kind::idle, {}, EngineEvent::none, {}};
    case EngineState::failed:
      // In the person's words: the server's when it has them.
      return {Kind::failed, {}, EngineEvent::none, engine.reason.value_or(std::string(engineFailure::other))};
  }
  return {};
}

StatusState::Summary StatusState::summary() const {
  using K = ServerRunState::Kind;
  switch (runState.kind) {
    case K::stopped:
    case K::stopping: return {"Stopped", "stop.circle.fill", Tone::neutral};
    case K::starting: return {"Starting", "hourglass", Tone::info};
    case K::failed: return {"Stopped", "exclamationmark.octagon.fill", Tone::bad};
    case K::serving: break;
  }
  switch (engine.state) {
    case EngineState::building: return {"Preparing Model", "gearshape.2.fill", Tone::info};
    case EngineState::loading: return {"Loading Model", "arrow.down.circle.fill", Tone::info};
    case EngineState::failed: return {"Model Failed", "exclamationmark.triangle.fill", Tone::bad};
    case EngineState::none:
    case EngineState::ready: break;
  }
  // A denied permission explains why no link comes up, so it replaces "Waiting for Zavod" and
  // "Disconnected". An existing link proves the denial does not matter, and it is then ignored.
  if (localNetworkDenied && link.state != LinkState::connected) {
    return {"Local Network Off", "wifi.exclamationmark", Tone::bad};
  }
  switch (link.state) {
    case LinkState::waiting: return {"Waiting for Zavod", "cable.connector", Tone::neutral};
    case LinkState::disconnected: return {"Disconnected", "cable.connector.slash", Tone::warning};
    case LinkState::connected: break;
  }
  if (engine.state == EngineState::ready && benchmarking) return {"Benchmarking", "stopwatch.fill", Tone::warning};
  if (engine.state == EngineState::ready) {
    // An unknown medium counts as not slow. A slow one keeps the "Connected" title and changes
    // only the tone, from good to warning.
    const bool slow = linkMedium && linkMedium::isSlow(*linkMedium);
    return {"Connected", "car.fill", slow ? Tone::warning : Tone::good};
  }
  // What remains is a serving server with a connected link and an engine in state none.
  return {"No Model", "shippingbox.fill", Tone::warning};
}

std::string StatusState::headline() const {
  auto title = summary().title;
  // Matches the title's text, so renaming "Connected" in summary means changing it here too. Over
  // TCP this gives "Connected over Wi-Fi"; without a known medium the title stays bare.
  if (title == "Connected" && linkMedium) return "Connected over " + std::string(phoneTitle(*linkMedium));
  return title;
}

std::string StatusState::subtitle() const {
  auto text = headline();
  if (modelName) text += " · " + *modelName;
  return text;
}

// Goes through hero rather than testing `recent`, so the figures vanish in the same cases as the
// budget phase, a benchmark included.
std::optional<StatsEvent> StatusState::servedStats() const {
  const auto phase = hero();
  if (phase.kind == Hero::Kind::budget) return phase.stats;
  return std::nullopt;
}

}  // namespace torvane::ui
