// What the navigation session tells others: the navigation JSON of the Skelvane pages and the
// destination sent to the device.
#include "LarkspireCar/Navigation/NavigationController.h"

#include "LarkspireKit/JSONValue.h"
#include "platform/Checked.h"
#include "platform/JsonDecode.h"

#include <cmath>

namespace larkspire::car {

namespace {

// Rounded half away from zero; none when not finite or out of the integer range.
std::optional<std::int64_t> rounded(double value) {
  // The finite check works after rounding because NaN and infinities pass through std::round
  // unchanged. The 9.0e15 bound stays below 2^53, where doubles still hold whole numbers exactly,
  // so the cast is exact and cannot overflow.
  const double r = std::round(value);
  if (!std::isfinite(r) || std::abs(r) > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

}  // namespace

// --- Skelvane pages ---

NavigationController::SinkToken NavigationController::attachSkelvane(Sink sink) {
  const auto token = nextSinkToken_++;
  attachSkelvane(token, std::move(sink));
  return token;
}

// Attaches under a token the caller already holds, replacing the sink stored there. The counter
// moves past that token so the other overload cannot hand it out again: with the counter at 3,
// attaching token 7 sets it to 8.
void NavigationController::attachSkelvane(SinkToken token, Sink sink) {
  nextSinkToken_ = std::max(nextSinkToken_, token + 1);
  auto& stored = skelvaneSinks_[token] = std::move(sink);
  // A new sink gets the current state at once instead of waiting for the next push.
  if (stored) stored(skelvaneJSON());
}

void NavigationController::detachSkelvane(SinkToken token) { skelvaneSinks_.erase(token); }

void NavigationController::pushSkelvane() {
  const auto json = skelvaneJSON();
  // Going through a copy keeps the iteration valid while the map changes. The lookup before each
  // call skips a sink that an earlier one detached in this round; a sink attached meanwhile is not
  // in the copy but got its state on attaching.
  auto sinks = skelvaneSinks_;  // a sink may attach or detach others
  for (auto& [token, sink] : sinks)
    if (sink && skelvaneSinks_.contains(token)) sink(json);
}

std::string NavigationController::skelvaneJSON() const {
  // The text is the JSON literal null, so pages can parse the answer even when no guidance runs.
  if (phase_ != Phase::guiding || !guidance_) return "null";
  return navigationJSON(*guidance_, destination_ ? &*destination_ : nullptr, isRerouting_);
}

std::string NavigationController::navigationJSON(const Guidance& g, const NavPlace* destination, bool rerouting) {
  // No upcoming maneuver means the last step is being driven, so the fields below describe the
  // destination instead of a turn.
  const bool arriving = !g.upcoming.has_value();
  const std::string name = destination ? destination->name : "";
  const auto distance = rounded(arriving ? g.remainingDistance : g.distanceToTurn);
  // Seconds become whole minutes, to the nearest: 89 s gives 1, 90 s gives 2 and 29 s gives 0.
  const auto eta = rounded(g.remainingTime / 60);
  const auto remaining = rounded(g.remainingDistance);
  const auto arrival = std::chrono::duration_cast<std::chrono::seconds>(g.arrival.time_since_epoch()).count();
  // A value the engine cannot give for a real route is sent as nothing rather than as a lie.
  if (!distance || !eta || !remaining) return "null";
  platform::json::Value object = platform::json::Value::object();
  object["maneuver"] = arriving ? std::string("arrive") : std::string(phrase(g.upcoming->kind));
  object["road"] = arriving ? name : g.upcoming->roadLabel();
  object["distanceM"] = *distance;
  object["etaMin"] = *eta;
  object["arrivalWall"] = static_cast<std::int64_t>(arrival);
  object["instruction"] = arriving ? "Arrive at " + (destination ? destination->name : std::string("destination"))
                                   : g.upcoming->instruction;
  object["type"] = arriving ? 4 : static_cast<int>(rawValue(g.upcoming->kind));
  object["remainingM"] = *remaining;
  // The key is present only while rerouting; readers must take its absence as false.
  if (rerouting) object["rerouting"] = true;
  try {
    return platform::json::write(object);
  } catch (const std::exception&) {
    return "null";
  }
}

// --- The device's destination ---

void NavigationController::syncZavodDestination(std::optional<NavPlace> place) {
  // Cancelled before the client checks, so an older destination's push is dropped even when no new
  // one can start.
  zavodSyncTask_.cancel();
  if (!deviceClient_) return;
  auto client = deviceClient_();
  if (!client) return;
  // The task owns copies of the logger, client and place and does not capture the controller, so
  // it reads none of its state while it runs.
  zavodSyncTask_ = platform::Task::spawn(
      [log = log_, client = std::move(*client), place = std::move(place)]() -> platform::Async<void> {
        try {
          co_await pushZavodDestination(client, place, true);
        } catch (const ZavodError& e) {
          // The device keeps what it had until the next start or end of guidance.
          log.info("The zavod's destination was not updated: {}", e.description());
        } catch (const std::exception&) {
        }
      });
}

// Reads the device's current revision, then posts the selection or clearing with that revision. A
// missing or non-string revision ends the push quietly with nothing sent.
platform::Async<void> NavigationController::pushZavodDestination(ZavodClient client, std::optional<NavPlace> place,
                                                                 bool retryOnConflict) {
  const auto status = co_await client.orreryGet<JSONValue>("navigation/status");
  auto member = status["revision"];
  if (!member) co_return;
  auto revision = member->string();
  if (!revision) co_return;

  platform::json::Value body = platform::json::Value::object();
  body["revision"] = *revision;
  body["action"] = place ? "select" : "clear";
  if (place) {
    platform::json::Value destination = platform::json::Value::object();
    destination["name"] = place->name;
    destination["latitude"] = place->latitude;
    destination["longitude"] = place->longitude;
    body["destination"] = std::move(destination);
  }
  std::string text;
  try {
    text = platform::json::write(body);
  } catch (const std::exception& e) {
    // Rethrown as a ZavodError so that syncZavodDestination logs it; its handler for other
    // exceptions is silent.
    throw ZavodError::decoding(std::string("encode: ") + e.what());
  }
  auto request = client.request(std::string(ZavodClient::orreryRoot) + "navigation/action", "POST");
  request.timeout = std::chrono::seconds(20);
  request.deadline = request.timeout;
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(text);
  // C++ does not allow co_await inside a catch handler, so the handler only notes the conflict and
  // the retry runs after it.
  bool conflict = false;
  try {
    co_await client.perform(std::move(request));
  } catch (const ZavodError& e) {
    // Only an HTTP 409 on the first attempt is retried; other failures, and a second 409, go to
    // the caller.
    if (e.kind() != ZavodError::Case::http || e.status() != 409 || !retryOnConflict) throw;
    conflict = true;
  }
  // Starts again from the status read, because the retry needs a fresh revision. Passing false
  // limits the push to two posts.
  if (conflict) co_await pushZavodDestination(std::move(client), std::move(place), false);
}

}  // namespace larkspire::car
