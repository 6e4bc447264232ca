/*
 * Posts the phone's position over the live link again and again while the switch is on. The
 * location manager's delegate only stores the newest fix in latest_; a separate loop, started by
 * start(), picks it up, so uploads keep their own pace. The switch and changes of permission start
 * or stop sharing, and state_ carries the outcome to statusText(). Each loop holds a Run with the
 * alive flag and the generation it began with, which it checks after waiting and before it touches
 * the object again.
 */
#include "LarkspireCar/Location/PhoneLocationShare.h"

#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireKit/JSONValue.h"

#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Json.h"
#include "platform/SaveFailure.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace larkspire::car {

namespace {

using platform::location::Authorization;
using platform::location::Location;

// The body of one upload; the optional members are left out when their value is not valid.
struct Fix {
  platform::json::Value json;
  void toJson(platform::json::Value& out) const { out = json; }
};

std::optional<Fix> makeFix(const Location& fix, std::chrono::system_clock::time_point now) {
  const double ageMs = std::chrono::duration<double, std::milli>(now - fix.timestamp).count();
  // A negative accuracy marks the coordinates as unusable, and an old fix would mislead the
  // receiver. An age of exactly maximumAgeMs still passes.
  if (ageMs > PhoneLocationShare::maximumAgeMs || fix.horizontalAccuracy < 0) return std::nullopt;
  platform::json::Value json = platform::json::Value::object();
  json["latitude"] = fix.coordinate.latitude;
  json["longitude"] = fix.coordinate.longitude;
  json["horizontalAccuracy"] = fix.horizontalAccuracy;
  json["ageMs"] = platform::clampedTruncate<std::int64_t>(ageMs);
  json["timestamp"] = platform::clampedTruncate<std::int64_t>(
      std::chrono::duration<double, std::milli>(fix.timestamp.time_since_epoch()).count());
  // Altitude may rightly be negative, below sea level, so its accuracy decides whether it is
  // valid. Speed and course are judged by their own sign.
  if (fix.verticalAccuracy >= 0) json["altitude"] = fix.altitude;
  if (fix.verticalAccuracy >= 0) json["verticalAccuracy"] = fix.verticalAccuracy;
  if (fix.speed >= 0) json["speed"] = fix.speed;
  if (fix.speedAccuracy >= 0) json["speedAccuracy"] = fix.speedAccuracy;
  if (fix.course >= 0) json["bearing"] = fix.course;
  if (fix.courseAccuracy >= 0) json["bearingAccuracy"] = fix.courseAccuracy;
  return Fix{std::move(json)};
}

}  // namespace

PhoneLocationShare::PhoneLocationShare(LiveLink& live, platform::location::LocationManager& manager,
                                       platform::UserDefaults& defaults, bool backgroundUpdates)
    : live_(live),
      manager_(manager),
      defaults_(defaults),
      backgroundUpdates_(backgroundUpdates),
      enabled_(defaults.boolean(enabledKey).value_or(false)) {
  manager_.desiredAccuracy = platform::location::accuracyBestForNavigation;
  manager_.distanceFilter = platform::location::distanceFilterNone;
  manager_.activityType = platform::location::ActivityType::automotiveNavigation;
  // Without this the system could pause the updates while the car stands still.
  manager_.pausesLocationUpdatesAutomatically = false;
  // The delegate is in place before start() below, so the first fix and the answer to a permission
  // request are not missed. It captures `this`, which is why the destructor removes it.
  manager_.setDelegate({[this](const std::vector<Location>& fixes) {
                          if (!fixes.empty()) latest_ = fixes.back();
                        },
                        [this] { authorizationChanged(); }});
  if (enabled_) start();
}

PhoneLocationShare::~PhoneLocationShare() {
  *alive_ = false;
  manager_.setDelegate({});
  if (sender_) sender_.cancel();
}

std::optional<std::string> PhoneLocationShare::setEnabled(bool on) {
  try {
    // Saved before enabled_ changes: if saving throws, neither the switch nor the sharing is
    // touched and the caller gets the message.
    defaults_.set(enabledKey, on);
  } catch (const std::exception& e) {
    // A switch that could not be kept changes nothing: it flips back.
    return platform::saveFailure("the Share phone location setting", e, log_);
  }
  set(enabled_, on);
  if (on)
    start();
  else
    stop();
  return std::nullopt;
}

std::string PhoneLocationShare::statusText() const {
  switch (state_.kind) {
    case State::Kind::off:
      return "Off";
    case State::Kind::waitingForPermission:
      return "Waiting for location permission";
    case State::Kind::denied:
      // No position source was given: what gives the app one here.
      return std::string(noPositionText);
    case State::Kind::sharing:
      // The accuracy is stored after a successful upload, so this text covers the time until the
      // first one. Later an accuracy of 4.8 reads "±4 m".
      if (!lastAccuracy_) return "Starting\u2026";
      return fmt::format("Sharing \u00b7 \u00b1{} m", platform::clampedTruncate<std::int64_t>(*lastAccuracy_));
    case State::Kind::failing:
      return state_.failure;
  }
  return {};
}

void PhoneLocationShare::start() {
  switch (manager_.authorizationStatus()) {
    case Authorization::notDetermined:
      set(state_, State{State::Kind::waitingForPermission, {}});
      // Nothing starts yet. The answer arrives through the delegate, and authorizationChanged()
      // then calls start() again.
      manager_.requestWhenInUseAuthorization();
      return;
    case Authorization::restricted:
    case Authorization::denied:
      set(state_, State{State::Kind::denied, {}});
      return;
    case Authorization::authorizedWhenInUse:
    case Authorization::authorizedAlways:
      break;
  }
  if (backgroundUpdates_) {
    manager_.allowsBackgroundLocationUpdates = true;
    manager_.showsBackgroundLocationIndicator = true;
  }
  manager_.startUpdatingLocation();
  set(state_, State{State::Kind::sharing, {}});
  // Ends a previous loop, so that calling start() twice does not leave two running. It must come
  // before the Run is built: the counter goes from 4 to 5, the new loop carries 5 and the old one
  // is outdated.
  cancelLoop();
  sender_ = platform::Task::spawn([this, run = Run{alive_, generation_}]() -> platform::Async<void> {
    if (!run.stopped(*this)) co_await upload(run);
  });
}

void PhoneLocationShare::stop() {
  // Outdates the loop first, so that an upload still under way cannot replace the off state with
  // its result.
  cancelLoop();
  manager_.stopUpdatingLocation();
  set(state_, State{});
}

void PhoneLocationShare::cancelLoop() {
  if (sender_) sender_.cancel();
  sender_ = {};
  ++generation_;
}

void PhoneLocationShare::authorizationChanged() {
  // Only a start held up by permission is taken up again; a loop that is already sharing or
  // failing is not restarted.
  const bool asking = state_.kind == State::Kind::waitingForPermission || state_.kind == State::Kind::denied;
  if (enabled_ && asking) start();
}

platform::Async<void> PhoneLocationShare::upload(Run run) {
  for (;;) {
    if (run.stopped(*this)) co_return;
    co_await sendLatest(run);
    // The pause begins after the upload has ended, so a slow one is not overlapped by the next. A
    // cancelled sleep is swallowed, and the check at the top of the loop then ends it.
    try {
      co_await platform::sleep(uploadPause);
    } catch (const platform::CancellationError&) {
    }
  }
}

platform::Async<void> PhoneLocationShare::sendLatest(Run run) {
  // No fix yet, no client or a fix that makeFix() refuses: each skips this round and leaves the
  // state as it is.
  if (!latest_) co_return;
  auto client = live_.connection().client();
  if (!client) co_return;
  // Copied because the delegate may replace latest_ during the upload, and the accuracy stored
  // afterwards must belong to the fix that was sent.
  const Location fix = *latest_;
  auto body = makeFix(fix, platform::Clock::current().now());
  if (!body) co_return;
  std::optional<std::string> failure;
  try {
    co_await client->orreryPost<JSONValue>("companion/location", std::move(*body));
  } catch (const platform::CancellationError&) {
    co_return;
  } catch (const std::exception& e) {
    // Kept as text instead of being thrown on, so the loop lives and tries again after the pause;
    // a later success sets the state back to sharing.
    failure = SettingsStore::describe(e);
  }
  // A loop stopped or replaced while the upload was out drops its outcome.
  if (run.stopped(*this)) co_return;
  if (failure) {
    set(state_, State{State::Kind::failing, std::move(*failure)});
    co_return;
  }
  // The status text contains the accuracy, so a new value is announced even when the state stays
  // the same.
  if (lastAccuracy_ != fix.horizontalAccuracy) {
    lastAccuracy_ = fix.horizontalAccuracy;
    changed();
  }
  set(state_, State{State::Kind::sharing, {}});
}

// Builds the body through the same makeFix() as a real upload, without needing a connection; a
// refused fix gives nothing.
std::optional<std::string> PhoneLocationShare::uploadBody(const Location& fix,
                                                          std::chrono::system_clock::time_point now) {
  auto body = makeFix(fix, now);
  if (!body) return std::nullopt;
  return platform::json::write(body->json);
}

}  // namespace larkspire::car
