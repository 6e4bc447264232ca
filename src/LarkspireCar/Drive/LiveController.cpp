#include "LarkspireCar/Drive/LiveController.h"

#include "LarkspireKit/ZavodError.h"

#include <utility>

namespace larkspire::car {

using namespace std::chrono_literals;

std::optional<int> FrameRate::add(std::chrono::system_clock::time_point now) {
  ++count;
  if (now - windowStart < 1s) return std::nullopt;
  windowStart = now;
  return std::exchange(count, 0);
}

LiveController::LiveController(platform::UserDefaults& defaults)
    : connection_(defaults), frameRate_{0, platform::Clock::current().now()} {}

LiveController::~LiveController() {
  *alive_ = false;
  if (task_) task_.cancel();
}

LiveLink::SinkToken LiveController::attach(Sink sink) {
  SinkToken token = nextToken_++;
  attach(token, std::move(sink));
  return token;
}

void LiveController::attach(SinkToken token, Sink sink) {
  nextToken_ = std::max(nextToken_, token + 1);
  sinks_[token] = std::move(sink);
  startIfNeeded();
}

void LiveController::detach(SinkToken token) {
  sinks_.erase(token);
  if (!sinks_.empty()) return;
  stopFeed();
  setLink({});
}

void LiveController::restart() {
  stopFeed();
  startIfNeeded();
}

void LiveController::stopFeed() {
  if (task_) task_.cancel();
  task_ = {};
  ++generation_;
}

void LiveController::startIfNeeded() {
  if (task_ || sinks_.empty()) return;
  // The first cycle's state holds from the moment the feed starts, not only once its task first
  // runs: a window drawn in between (the page served with the web view that attached) says what
  // is true, never the idle state the feed has just left.
  setLink(connection_.client() ? LinkState{.kind = LinkState::Kind::connecting}
                               : LinkState{.kind = LinkState::Kind::failed, .failure = std::string(notConfiguredText)});
  task_ = platform::Task::spawn([this, alive = alive_, generation = generation_]() -> platform::Async<void> {
    if (!*alive) co_return;
    co_await run(generation);
  });
}

platform::Async<void> LiveController::run(std::uint64_t generation) {
  // Checked after every suspension before `this` is touched again: a stopped loop (or one whose
  // controller is gone) changes nothing more, whatever its request did meanwhile.
  auto alive = alive_;
  auto stale = [&] { return !*alive || !current(generation); };
  for (;;) {
    if (stale()) co_return;
    if (auto client = connection_.client()) {
      setLink({.kind = LinkState::Kind::connecting});
      std::exception_ptr failure;
      try {
        LiveFeed feed = client->live();
        bool first = true;
        while (auto line = co_await feed.next()) {
          if (stale()) co_return;
          deliver(*line, generation, std::exchange(first, false));
          if (stale()) co_return;  // a sink detached the last sink
        }
      } catch (const platform::CancellationError&) {
        co_return;
      } catch (...) {
        failure = std::current_exception();
      }
      if (stale()) co_return;
      if (!failure) {
        setLink({.kind = LinkState::Kind::failed, .failure = std::string(feedEndedText)});
      } else {
        setLink({.kind = LinkState::Kind::failed, .failure = describe(failure)});
        if (auto* routes = handOffs_.routes)
          platform::Task::spawn([routes]() -> platform::Async<void> { co_await routes->refresh(false); });
      }
    } else {
      setLink({.kind = LinkState::Kind::failed, .failure = std::string(notConfiguredText)});
    }
    try {
      co_await platform::sleep(retryPause);
    } catch (const platform::CancellationError&) {
      // The next cycle's check ends the loop.
    }
  }
}

void LiveController::deliver(const LiveLine& line, std::uint64_t generation, bool firstOfFeed) {
  const LinkState live{.kind = LinkState::Kind::live, .onroad = line.onroad};
  if (link_ != live) {
    const bool wasDriving = link_.kind == LinkState::Kind::live && link_.onroad;
    if (wasDriving && !line.onroad && handOffs_.parked) handOffs_.parked();
    if (line.onroad && handOffs_.driving) handOffs_.driving();
    setLink(live);
  }
  // Over a copy: a sink may attach or detach; one detached meanwhile is skipped.
  const auto sinks = sinks_;
  for (const auto& [token, sink] : sinks)
    if (sinks_.count(token) != 0) sink(line.json);
  if (!current(generation)) return;
  if (handOffs_.frame) handOffs_.frame(line.json, line.onroad);

  const auto now = platform::Clock::current().now();
  if (firstOfFeed) frameRate_.restart(now);
  else if (auto rate = frameRate_.add(now)) set(fps_, *rate);
}

std::string LiveController::describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZavodError& e) {
    switch (e.kind()) {
      case ZavodError::Case::http:
        return e.status() == 401 ? "Token rejected (401)" : "HTTP " + std::to_string(e.status());
      case ZavodError::Case::transport:
        return e.text();
      case ZavodError::Case::notConfigured:
        return "Not configured";
      default:
        return e.what();
    }
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "The operation couldn't be completed.";
  }
}

}  // namespace larkspire::car
