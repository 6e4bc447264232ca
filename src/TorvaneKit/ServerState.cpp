/*
 * Builds the bounded statistics history and gives the preview server its canned answers, which
 * complete without waiting on anything.
 */
#include "TorvaneKit/ServerState.h"

#include <algorithm>

namespace torvane {

std::vector<StatsSample> StatsSample::appending(const StatsEvent& stats, TimePoint at,
                                                const std::vector<StatsSample>& history) {
  std::vector<StatsSample> next;
  // Leaves room for the new sample: from 120 held, the newest 119 are copied and the result is 120
  // again; an empty history gives one.
  const std::size_t kept = std::min(history.size(), historyLength - 1);
  next.reserve(kept + 1);
  next.insert(next.end(), history.end() - static_cast<std::ptrdiff_t>(kept), history.end());
  next.push_back({at, stats});
  return next;
}

PreviewServer::PreviewServer(LinkEvent link, EngineEvent engine) : link_(std::move(link)), engine_(std::move(engine)) {
  events_.finish();
}

platform::Async<ReplyEvent> PreviewServer::send(ControlCommand) { co_return ReplyEvent{std::nullopt, true, std::nullopt, {}}; }

platform::Async<void> PreviewServer::startIfNeeded() { co_return; }

}  // namespace torvane
