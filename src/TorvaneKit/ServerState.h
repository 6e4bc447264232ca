#pragma once
// How the app's model-server stores see a server: the control surface they drive it through
// (`ServerControlling`), whether the app's server runs (`ServerRunState`), one received
// statistics report (`StatsSample`) and a server with canned answers for previews
// (`PreviewServer`). Main thread only.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "TorvaneKit/ControlCommand.h"
#include "TorvaneKit/ControlEvent.h"
#include "TorvaneKit/ReplyEvent.h"
#include "TorvaneKit/StatsEvent.h"
#include "TorvaneKit/StatusEvents.h"
#include "platform/Async.h"
#include "platform/AsyncStream.h"
#include "platform/Observable.h"

namespace torvane {

// The surface through which the app's stores drive a model server. Observers are told (through
// Observable) whenever `link()` or `engine()` may have changed.
class ServerControlling : public platform::Observable {
 public:
  ~ServerControlling() override = default;
  // The server's current link to the zavod.
  virtual const LinkEvent& link() const = 0;
  // The server's current engine state.
  virtual const EngineEvent& engine() const = 0;
  // The model-related events (catalogue, inventory, downloads, imports, hello, replies); one
  // consumer, which reads it from its start for as long as it lives.
  virtual platform::AsyncStream<ControlEvent> modelEvents() const = 0;
  // Runs one command. A refusal is a reply with ok false; a command that cannot be delivered
  // at all throws (what() is the sentence to show).
  virtual platform::Async<ReplyEvent> send(ControlCommand command) = 0;
  // Brings the server up unless it is serving; throws the failure sentence when it ends failed.
  virtual platform::Async<void> startIfNeeded() = 0;
};

// Whether the app's server runs. `failure` is the sentence shown to the user, set only for
// `failed`.
struct ServerRunState {
  enum class Kind { failed, stopped, starting, serving, stopping };
  Kind kind = Kind::stopped;
  std::string failure;

  static ServerRunState failed(std::string text) { return {Kind::failed, std::move(text)}; }
  static ServerRunState stopped() { return {Kind::stopped, {}}; }
  static ServerRunState starting() { return {Kind::starting, {}}; }
  static ServerRunState serving() { return {Kind::serving, {}}; }
  static ServerRunState stopping() { return {Kind::stopping, {}}; }

  bool isFailed() const { return kind == Kind::failed; }
  bool isServing() const { return kind == Kind::serving; }
  bool operator==(const ServerRunState&) const = default;
};

// One statistics report as the app received it. `at` is read on the monotonic clock
// (platform::Clock::current().monotonic()), so a step of the wall clock never reorders a
// history; charts place samples relative to the newest or to the current monotonic time.
struct StatsSample {
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint at;
  StatsEvent stats;

  // The most samples a history keeps.
  static constexpr std::size_t historyLength = 120;

  // Identity for lists and charts: two samples with the same time are the same item.
  TimePoint id() const { return at; }
  bool operator==(const StatsSample&) const = default;

  // A copy of `history` (oldest first) with the new sample last and the oldest ones dropped
  // beyond historyLength.
  static std::vector<StatsSample> appending(const StatsEvent& stats, TimePoint at,
                                            const std::vector<StatsSample>& history);
};

// A server without a server: for previews and for a model store shown without a live one.
// Every command succeeds with an empty reply; its model events end at once.
class PreviewServer final : public ServerControlling {
 public:
  explicit PreviewServer(LinkEvent link = LinkEvent::waiting, EngineEvent engine = EngineEvent::none);

  const LinkEvent& link() const override { return link_; }
  const EngineEvent& engine() const override { return engine_; }
  void setLink(LinkEvent link) { set(link_, std::move(link)); }
  void setEngine(EngineEvent engine) { set(engine_, std::move(engine)); }

  platform::AsyncStream<ControlEvent> modelEvents() const override { return events_; }
  platform::Async<ReplyEvent> send(ControlCommand command) override;
  platform::Async<void> startIfNeeded() override;

 private:
  LinkEvent link_;
  EngineEvent engine_;
  platform::AsyncStream<ControlEvent> events_;
};

}  // namespace torvane
