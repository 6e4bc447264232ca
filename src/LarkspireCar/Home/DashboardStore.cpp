/*
 * Fetches the dashboard's data in coroutines and sorts each outcome into a value to store, an
 * error text to show or a cancellation that leaves the fields alone. Statistics arrive both from
 * polling and from setIgnored, and a shared request counter decides which answer may replace
 * which. Because the fields can be emptied while a request is waiting, setIgnored compares the
 * connection's generation before and after its wait.
 */
#include "LarkspireCar/Home/DashboardStore.h"

#include "LarkspireCar/Settings/RequestOutcome.h"
#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireKit/DriveStatsPath.h"
#include "LarkspireKit/ZavodError.h"

#include "platform/JsonDecode.h"
#include "platform/Task.h"
#include "platform/TaskGroup.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

namespace larkspire::car {

namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using platform::Async;
using platform::asChild;

constexpr auto vitalsInterval = 5s;
constexpr auto statsInterval = 60s;
constexpr auto statsIntervalWhileAnalysing = 5s;
constexpr auto softwareInterval = 30s;

// Sleeps, ignoring the failure of a cancelled sleep (the loop sees the cancellation at its top).
Async<void> pause(platform::Duration interval) {
  try {
    co_await platform::sleep(interval);
  } catch (const std::exception&) {
  }
}

std::string currentZoneName() {
  // createDefault hands over a new object that the caller must delete, hence the unique_ptr. The
  // ID is a name such as "Europe/Paris", held by ICU as UTF-16 and converted to UTF-8 for the
  // request path.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  icu::UnicodeString id;
  zone->getID(id);
  std::string name;
  id.toUTF8String(name);
  return name;
}

}  // namespace

void IgnoreBody::toJson(platform::json::Value& out) const {
  out["routeId"] = routeId;
  out["ignored"] = ignored;
}

DashboardStore::DashboardStore(ZavodConnection& connection) : connection_(connection) {}

std::string DashboardStore::statsPath(std::string_view zone) { return driveStatsPath(zone); }

std::string DashboardStore::statsPath() { return statsPath(currentZoneName()); }

bool DashboardStore::configured() const { return connection_.client().has_value(); }

// Statistics that carry no unit preference count as not metric too.
bool DashboardStore::isMetric() const { return stats_ && stats_->isMetric.value_or(false); }

std::optional<HomeAPI::Drive> DashboardStore::drive(const std::string& routeId) const {
  if (!stats_) return std::nullopt;
  if (stats_->recentDrives) {
    for (const auto& d : *stats_->recentDrives)
      if (d.routeId == routeId) return d;
  }
  if (stats_->lastDrive && stats_->lastDrive->routeId == routeId) return stats_->lastDrive;
  return std::nullopt;
}

// The statistics counters keep their values on purpose of order: numbers only grow, so the next
// request is numbered above the one last shown and its answer is accepted.
void DashboardStore::forgetDevice() {
  stats_.reset();
  statsError_.reset();
  monitor_.reset();
  monitorError_.reset();
  monitorUpdated_.reset();
  model_.reset();
  modelError_.reset();
  software_.reset();
  softwareError_.reset();
  deviceState_.reset();
  weather_.reset();
  ignoring_.clear();
  // Must be emptied together with the busy set. A setIgnored still waiting sees the new generation
  // and returns without calling endIgnoring, so a count left at 1 would keep that route busy after
  // every later request.
  ignoreRequests_.clear();
  acceptedIgnore_.clear();
  toast_.reset();
  changed();
}

// Only the texts change; replies already held stay in place. Drive state and weather have no error
// text to set.
void DashboardStore::notConfigured() {
  const std::string text = SettingsStore::describe(ZavodError::notConfigured());
  set(monitorError_, std::optional(text));
  set(statsError_, std::optional(text));
  set(softwareError_, std::optional(text));
  set(modelError_, std::optional(text));
}

// --- Polling ---

Async<void> DashboardStore::run() {
  co_await (asChild(vitalsLoop()) && asChild(statsLoop()) && asChild(softwareLoop()));
}

Async<void> DashboardStore::vitalsLoop() {
  for (unsigned pass = 0; !(co_await platform::isCancelled()); ++pass) {
    // Passes 0, 2, 4 and so on include the model, so it is read at once and then in every second
    // pass. The counter's highest value is odd, so wrapping to 0 keeps the alternation.
    co_await refreshVitals(pass % 2 == 0);
    // The pause begins when the requests have finished, so a pass starts every 5 s plus the time
    // they took, and passes of this loop never overlap.
    co_await pause(vitalsInterval);
  }
}

Async<void> DashboardStore::statsLoop() {
  while (!(co_await platform::isCancelled())) {
    co_await refreshStats();
    co_await refreshWeather();
    // Read after the refresh, so a reply that reports a running analysis already shortens the next
    // pause. When the refresh failed, the statistics still held decide; with none, the long pause
    // applies.
    const bool analysing = stats_ && stats_->analysis && stats_->analysis->running.value_or(false);
    co_await pause(analysing ? statsIntervalWhileAnalysing : statsInterval);
  }
}

Async<void> DashboardStore::softwareLoop() {
  while (!(co_await platform::isCancelled())) {
    co_await refreshSoftware();
    co_await pause(softwareInterval);
  }
}

// --- Refreshes ---

Async<void> DashboardStore::refreshVitals(bool includeModel) {
  auto client = connection_.client();
  if (!client) {
    notConfigured();
    co_return;
  }
  auto monitor = co_await attemptRequest(client->orreryGet<HomeAPI::Monitor>("system/monitor"));
  if (monitor.value) {
    monitor_ = std::move(monitor.value);
    changed();
    set(monitorUpdated_, std::optional(platform::Date::now()));
    set(monitorError_, std::nullopt);
  } else if (monitor.cancelled) {
    // A cancelled monitor request ends the pass before the drive state and the model are asked
    // for. A real failure only records its text and goes on to them.
    co_return;
  } else {
    set(monitorError_, monitor.error);
  }

  auto state = co_await attemptRequest(client->orreryGet<HomeAPI::DeviceState>("device/state"));
  // A real failure stores an empty value, so the drive state disappears instead of going stale,
  // unlike the monitor and the model, which keep their last reply. A cancellation leaves it as it
  // was.
  if (state.value || !state.cancelled) {
    deviceState_ = std::move(state.value);
    changed();
  }

  if (!includeModel) co_return;
  auto model = co_await attemptRequest(client->orreryGet<HomeAPI::ModelStatus>("models/status"));
  if (model.value) {
    model_ = std::move(model.value);
    changed();
    set(modelError_, std::nullopt);
  } else if (!model.cancelled) {
    set(modelError_, model.error);
  }
}

Async<void> DashboardStore::refreshStats() {
  auto client = connection_.client();
  if (!client) {
    notConfigured();
    co_return;
  }
  // Numbered before the wait, so the number reflects the order of sending and not the order in
  // which answers arrive.
  const std::uint64_t request = ++statsRequests_;
  auto reply = co_await attemptRequest(client->orreryGet<HomeAPI::DriveStats>(statsPath()));
  if (reply.value) {
    storeStats(request, std::move(*reply.value));
  } else if (!reply.cancelled && request >= statsShown_) {
    // A failure older than the statistics on show says nothing about them.
    set(statsError_, reply.error);
  }
}

void DashboardStore::storeStats(std::uint64_t request, HomeAPI::DriveStats reply) {
  // A reply to a request sent before the one whose answer is shown is older than what is
  // shown: a poll sent before an exclusion must not undo the exclusion's newer statistics.
  if (request < statsShown_) return;
  // If poll 7 and exclusion 8 are both in flight and 8 is answered first, this becomes 8 and the
  // late answer to 7 stops at the test above. If 7 is answered first, both are stored in turn.
  statsShown_ = request;
  stats_ = std::move(reply);
  changed();
  set(statsError_, std::nullopt);
}

Async<void> DashboardStore::refreshWeather() {
  auto client = connection_.client();
  if (!client) co_return;
  auto reply = co_await attemptRequest(client->orreryGet<HomeAPI::Weather>("weather"));
  // A failure keeps the last weather and is not reported, as the store has no field for a weather
  // error.
  if (reply.value) {
    weather_ = std::move(reply.value);
    changed();
  }
}

Async<void> DashboardStore::refreshSoftware() {
  auto client = connection_.client();
  if (!client) {
    notConfigured();
    co_return;
  }
  auto reply = co_await attemptRequest(client->orreryGet<HomeAPI::Software>("software/status?history=0"));
  if (reply.value) {
    software_ = std::move(reply.value);
    changed();
    set(softwareError_, std::nullopt);
  } else if (!reply.cancelled) {
    set(softwareError_, reply.error);
  }
}

Async<void> DashboardStore::refreshAll() {
  // This can overlap the polling loops. For the statistics the request numbers settle which reply
  // stays; for the other sources the reply that arrives last does.
  co_await (asChild(refreshVitals(true)) && asChild(refreshStats()) && asChild(refreshSoftware()) &&
            asChild(refreshWeather()));
}

// --- Exclusion ---

void DashboardStore::beginIgnoring(const std::string& routeId) {
  // A route without a count starts from 0, so its first request makes it 1.
  ++ignoreRequests_[routeId];
  ignoring_.insert(routeId);
  changed();
}

void DashboardStore::endIgnoring(const std::string& routeId) {
  // Overlapping requests for one drive keep it busy until the last of them has ended.
  auto it = ignoreRequests_.find(routeId);
  // With two requests running, the first to end takes the count from 2 to 1 and returns here; the
  // second takes it to 0 and goes on to free the route.
  if (it != ignoreRequests_.end() && --it->second > 0) return;
  if (it != ignoreRequests_.end()) ignoreRequests_.erase(it);
  ignoring_.erase(routeId);
  changed();
}

Async<bool> DashboardStore::setIgnored(std::string routeId, bool ignored) {
  auto client = connection_.client();
  if (!client) {
    set(toast_, std::optional(SettingsStore::describe(ZavodError::notConfigured())));
    co_return false;
  }
  beginIgnoring(routeId);
  // Noted before the wait, because forgetDevice may run during it. Calling endIgnoring after such
  // a change could use up the count of a newer request for the same route.
  const std::uint64_t device = connection_.generation();
  // Drawn from the same counter as the polls, since this reply carries a full set of statistics as
  // well.
  const std::uint64_t request = ++statsRequests_;
  auto reply = co_await attemptRequest(
      client->orreryPost<HomeAPI::DriveStats>("drives/ignore", IgnoreBody{.routeId = routeId, .ignored = ignored}));
  // Asked of a device no longer in use: its answer, and its place in `ignoring`, are gone.
  if (connection_.generation() != device) co_return false;
  bool accepted = false;
  if (reply.value) {
    // Recorded even when storeStats then drops the statistics as older than those shown: the
    // device accepted the change either way.
    acceptedIgnore_[routeId] = ignored;
    storeStats(request, std::move(*reply.value));
    set(toast_, std::optional<std::string>(ignored ? "Drive excluded from stats" : "Drive included in stats"));
    accepted = true;
  } else if (reply.zavodError && reply.zavodError->kind() == ZavodError::Case::http &&
             reply.zavodError->status() == 400) {
    set(toast_, std::optional<std::string>("Orrery hasn't analysed this drive yet."));
  } else if (!reply.cancelled) {
    set(toast_, reply.error);
  }
  // Success, failure and cancellation all come through here while the device is the same, so the
  // busy mark set by beginIgnoring is taken off whichever way the request went.
  endIgnoring(routeId);
  co_return accepted;
}

std::optional<bool> DashboardStore::acceptedIgnore(const std::string& routeId) const {
  auto it = acceptedIgnore_.find(routeId);
  return it == acceptedIgnore_.end() ? std::nullopt : std::optional<bool>(it->second);
}

}  // namespace larkspire::car
