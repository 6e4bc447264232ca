#pragma once
// The app's live picture of one model server: its own state, the zavod's link, the engine, a
// short statistics history, the last benchmark progress and the zavod's shutdown requests,
// folded from the server's control events. Events about models and replies are declined and
// go on to the model store. Main thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "TorvaneKit/ControlEvent.h"
#include "TorvaneKit/ServerState.h"
#include "platform/Observable.h"

namespace torvane {

class ServerViewState final : public platform::Observable {
 public:
  ServerViewState() = default;

  const std::optional<ServerEvent>& server() const { return server_; }
  const LinkEvent& link() const { return link_; }
  const EngineEvent& engine() const { return engine_; }
  // Oldest first, at most StatsSample::historyLength.
  const std::vector<StatsSample>& statsHistory() const { return statsHistory_; }
  const std::optional<BenchmarkEvent>& benchmark() const { return benchmark_; }
  const std::optional<ShutdownRequestEvent>& shutdownRequest() const { return shutdownRequest_; }
  // How many shutdown requests arrived since creation, so a screen can react to each one.
  std::int64_t shutdownRequests() const { return shutdownRequests_; }
  // The statistics of the newest sample.
  std::optional<StatsEvent> stats() const;

  // Folds one event; false when it is not this state's (hello, models, imports, replies).
  // `at` stamps a statistics sample.
  bool apply(const ControlEvent& event, StatsSample::TimePoint at);
  bool apply(const ControlEvent& event);
  // Link, engine and history back to idle; the last server report, benchmark and shutdown
  // request stay readable.
  void serverStopped();
  // serverStopped(), and the server report, benchmark and shutdown request cleared (the count
  // stays).
  void reset();

 private:
  std::optional<ServerEvent> server_;
  LinkEvent link_ = LinkEvent::waiting;
  EngineEvent engine_ = EngineEvent::none;
  std::vector<StatsSample> statsHistory_;
  std::optional<BenchmarkEvent> benchmark_;
  std::optional<ShutdownRequestEvent> shutdownRequest_;
  std::int64_t shutdownRequests_ = 0;
};

}  // namespace torvane
