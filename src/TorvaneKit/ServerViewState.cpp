/*
 * Folds control events into the state that screens observe. Each event is dispatched on its
 * payload type at compile time, and the matching branch replaces the stored value through set.
 * Link events also govern the statistics history, which lasts only while the link stays connected.
 */
#include "TorvaneKit/ServerViewState.h"

#include <type_traits>

#include "platform/Clock.h"

namespace torvane {

std::optional<StatsEvent> ServerViewState::stats() const {
  if (statsHistory_.empty()) return std::nullopt;
  return statsHistory_.back().stats;
}

bool ServerViewState::apply(const ControlEvent& event) {
  return apply(event, platform::Clock::current().monotonic());
}

bool ServerViewState::apply(const ControlEvent& event, StatsSample::TimePoint at) {
  return std::visit(
      [&](const auto& payload) -> bool {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, ServerEvent>) {
          set(server_, std::optional<ServerEvent>(payload));
          // True means the event belonged here, not that a value changed.
          return true;
        } else if constexpr (std::is_same_v<T, LinkEvent>) {
          set(link_, payload);
          // Samples describe one connected link, so any other state empties them and stats() gives
          // nothing until the next report.
          if (payload.state != LinkState::connected) set(statsHistory_, std::vector<StatsSample>{});
          return true;
        } else if constexpr (std::is_same_v<T, EngineEvent>) {
          set(engine_, payload);
          return true;
        } else if constexpr (std::is_same_v<T, StatsEvent>) {
          set(statsHistory_, StatsSample::appending(payload, at, statsHistory_));
          return true;
        } else if constexpr (std::is_same_v<T, BenchmarkEvent>) {
          set(benchmark_, std::optional<BenchmarkEvent>(payload));
          return true;
        } else if constexpr (std::is_same_v<T, ShutdownRequestEvent>) {
          set(shutdownRequest_, std::optional<ShutdownRequestEvent>(payload));
          set(shutdownRequests_, shutdownRequests_ + 1);
          // The count rises even when the request equals the last one, which lets an observer tell
          // a repeat from no news.
          return true;
        } else {
          return false;
        }
      },
      event.payload);
}

void ServerViewState::serverStopped() {
  set(link_, LinkEvent::waiting);
  set(engine_, EngineEvent::none);
  set(statsHistory_, std::vector<StatsSample>{});
}

void ServerViewState::reset() {
  // Clears the link, engine and history first; shutdownRequests_ is left alone so the count never
  // runs backwards.
  serverStopped();
  set(server_, std::optional<ServerEvent>{});
  set(benchmark_, std::optional<BenchmarkEvent>{});
  set(shutdownRequest_, std::optional<ShutdownRequestEvent>{});
}

}  // namespace torvane
