/*
 * Finds out which of three hosts answers and points the connection at it. refresh() keeps searches
 * from overlapping or following too closely and repeats one when the device setting changed
 * meanwhile; search() probes the candidates together and picks by preference. The live feed is
 * restarted only when the outcome differs from the route in use.
 */
#include "LarkspireCar/Drive/RouteFinder.h"

#include "platform/Clock.h"
#include "platform/Task.h"

#include <array>
#include <memory>

namespace larkspire::car {

namespace {

// Indexed by the numeric value of Path, so the order here must match the enumerators.
constexpr std::array<std::string_view, 3> rawValues = {"USB-C (Torvane cable)", "NetBird", "Zavod hotspot"};

}  // namespace

std::string_view RouteFinder::rawValue(Path path) { return rawValues[static_cast<std::size_t>(path)]; }

std::optional<RouteFinder::Path> RouteFinder::pathFrom(std::string_view raw) {
  for (std::size_t i = 0; i < rawValues.size(); ++i)
    if (rawValues[i] == raw) return static_cast<Path>(i);
  return std::nullopt;
}

RouteFinder::RouteFinder(LiveLink& live, RouteHosts hosts)
    : live_(live), hosts_(std::move(hosts)), follower_(live.connection(), [this] { deviceChanged(); }) {}

void RouteFinder::deviceChanged() {
  // refresh() would return at once during a search, so the change is only noted and the running
  // loop searches again.
  if (checking_) {
    searchAgain_ = true;
    return;
  }
  platform::Task::spawn([this, alive = alive_]() -> platform::Async<void> {
    if (*alive) co_await refresh(true);
  });
}

RouteFinder::~RouteFinder() { *alive_ = false; }

std::optional<std::string> RouteFinder::path() const {
  if (!path_) return std::nullopt;
  return std::string(rawValue(*path_));
}

platform::Async<void> RouteFinder::refresh(bool force) {
  ZavodConnection& connection = live_.connection();
  if (!connection.isConfigured() || checking_) co_return;
  const auto now = platform::Clock::current().now();
  // The min() test comes first because subtracting that value from now would overflow. A gap of
  // exactly minimumInterval is still too short.
  if (!force && lastRun_ != std::chrono::system_clock::time_point::min() && now - lastRun_ <= minimumInterval)
    co_return;
  lastRun_ = now;
  set(checking_, true);
  auto alive = alive_;
  do {
    // Cleared before the search, so a change that arrives during it is not lost.
    searchAgain_ = false;
    try {
      co_await search();
    } catch (...) {
      // Cancelled while waiting for the probes: the route stays as it was.
    }
  } while (*alive && searchAgain_ && connection.isConfigured());
  if (*alive) set(checking_, false);
}

platform::Async<void> RouteFinder::search() {
  ZavodConnection& connection = live_.connection();
  const std::uint64_t generation = connection.generation();
  // The order is the preference: if both the saved host and the hotspot answer, the saved one is
  // chosen.
  const std::array<std::pair<Path, std::string>, 3> candidates = {
      std::pair{Path::usb, hosts_.usb}, std::pair{Path::saved, connection.host()},
      std::pair{Path::hotspot, hosts_.hotspot}};

  // One probe each, all at once; the answers are read by position, not by arrival.
  auto answered = std::make_shared<std::array<bool, 3>>();
  std::array<platform::Task, 3> probes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto client = connection.client(candidates[i].second, std::chrono::duration_cast<platform::Duration>(probeTimeout));
    if (!client) continue;
    // The probe holds answered but not this, so it may finish after the finder is gone. A failure
    // leaves its slot false.
    probes[i] = platform::Task::spawn([client = std::move(*client), answered, i]() -> platform::Async<void> {
      try {
        co_await client.status();
        (*answered)[i] = true;
      } catch (...) {
      }
    });
  }
  auto alive = alive_;
  // Every probe is awaited before the choice, so a slow preferred host still wins over a quick
  // later one.
  for (const auto& probe : probes) co_await probe.join();
  // Answers to the setting before say nothing about the one now, which is searched again.
  if (!*alive || connection.generation() != generation) co_return;

  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < candidates.size() && !chosen; ++i)
    if ((*answered)[i]) chosen = i;
  // With no answer only the shown path is cleared; the route host and the feed stay as they are.
  if (!chosen) {
    set(path_, std::nullopt);
    co_return;
  }
  const Path path = candidates[*chosen].first;
  std::optional<std::string> routeHost;
  if (path != Path::saved) routeHost = candidates[*chosen].second;
  // An unchanged result stops here, since a restart would drop the open feed.
  if (connection.routeHost() == routeHost && path_ == path) co_return;
  // Set before the restart, which asks the connection for a client straight away.
  connection.setRouteHost(std::move(routeHost));
  set(path_, path);
  live_.restart();
}

}  // namespace larkspire::car
