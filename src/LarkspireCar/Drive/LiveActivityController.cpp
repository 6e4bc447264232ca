/*
 * Turns lines of the live feed into the content of one drive activity and sends that content on
 * only when it differs from the last. In frame() a line can drop out at several points: activities
 * disabled, car parked, too soon after the last evaluated line, unreadable, or nothing new to
 * show. What is left updates the activity named by activity_, or requests one when there is none.
 * lastPush_ and lastState_ carry the progress from line to line, and end() forgets the activity
 * and its last state together.
 */
#include "LarkspireCar/Drive/LiveActivityController.h"

#include "platform/Checked.h"
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/JsonDecode.h"
#include "platform/activity/ActivityManager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace larkspire::car {

namespace {

constexpr double mphPerMetrePerSecond = 2.23694;

// The six keys a frame reads; a missing or null key is empty.
struct Frame {
  std::optional<double> v, set;
  std::optional<bool> en, act, gas, steerPressed;
};

std::optional<Frame> decodeFrame(std::string_view json) {
  platform::json::Value document;
  try {
    document = platform::json::parse(json);
  } catch (const platform::json::DecodingError&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  // One value of the wrong type clears ok and the whole frame is refused, while a missing or null
  // key leaves ok as it is. get() runs only while ok holds, so it never converts a wrong type.
  bool ok = true;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = document.find(key);
    if (it == document.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) ok = false;
    return ok ? std::optional(it->get<double>()) : std::nullopt;
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = document.find(key);
    if (it == document.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) ok = false;
    return ok ? std::optional(it->get<bool>()) : std::nullopt;
  };
  // Braced values are evaluated left to right and matched by position, so this order must follow
  // the fields of Frame.
  Frame frame{number("v"), number("set"), flag("en"), flag("act"), flag("gas"), flag("steerPressed")};
  if (!ok) return std::nullopt;
  return frame;
}

platform::Date after(std::chrono::seconds d) {
  return platform::Date::from(platform::Clock::current().now() + d);
}

}  // namespace

LiveActivityController::LiveActivityController(GuidanceSource guidance) : guidance_(std::move(guidance)) {
  // The first active activity is taken over, so that frame() updates it instead of requesting a
  // second one.
  for (const auto& a : platform::activity::ActivityManager::current().activities(activityKind)) {
    if (a.state != platform::activity::ActivityState::active) continue;
    activity_ = a.id;
    break;
  }
}

std::optional<LiveActivityController::ContentState> LiveActivityController::stateFor(
    std::string_view json, const std::optional<Guidance>& guidance) {
  auto frame = decodeFrame(json);
  if (!frame) return std::nullopt;
  // A missing speed counts as 0. 13.4 m/s gives 29.97 and shows as 30.
  auto speed = platform::checkedRound<std::int64_t>(frame->v.value_or(0) * mphPerMetrePerSecond);
  if (!speed) return std::nullopt;
  std::optional<std::int64_t> setMph;
  // A set speed of 0.5 m/s or less counts as none and leaves setMph empty, which is not an error;
  // one too large for the integer refuses the line.
  if (frame->set.value_or(0) > 0.5) {
    setMph = platform::checkedRound<std::int64_t>(*frame->set * mphPerMetrePerSecond);
    if (!setMph) return std::nullopt;
  }
  // Pedal or steering input overrides only while en or act is true: act with gas gives "override",
  // gas alone gives "manual".
  const bool engaged = frame->en.value_or(false) || frame->act.value_or(false);
  const bool overriding = engaged && (frame->gas.value_or(false) || frame->steerPressed.value_or(false));
  std::string mode = overriding ? "override" : engaged ? "engaged" : "manual";

  std::optional<std::string> maneuver, road, distanceText;
  if (guidance && guidance->upcoming) {
    const RouteStep& step = *guidance->upcoming;
    maneuver = step.instruction;
    if (!step.sign.exitNumbers.empty()) road = "Exit " + step.sign.exitNumbers.front();
    distanceText = miles(guidance->distanceToTurn);
  }
  return ContentState(*speed, setMph, std::move(mode), std::nullopt, std::move(maneuver), std::move(road),
                      std::move(distanceText), std::nullopt);
}

void LiveActivityController::frame(std::string_view json, bool onroad) {
  auto& manager = platform::activity::ActivityManager::current();
  if (!manager.areActivitiesEnabled()) return;
  // Tested before the interval, so a park ends the activity even within a second of the last push.
  if (!onroad) {
    end();
    return;
  }
  const auto now = platform::Clock::current().now();
  if (lastPush_ && now - *lastPush_ < minimumInterval) return;
  auto state = stateFor(json, guidance_ ? guidance_() : std::nullopt);
  if (!state) return;
  // Only a readable line starts the interval; after an unreadable one the next line is tried at
  // once. An unchanged state starts it too.
  lastPush_ = now;
  if (state == lastState_) return;
  lastState_ = state;

  platform::activity::ActivityContent content{state->toJsonText(), after(staleAfter), 0};
  if (activity_) {
    manager.update(*activity_, std::move(content));
    return;
  }
  try {
    activity_ = manager.request(std::string(activityKind),
                                shared::DriveActivityAttributes(platform::Date::from(now)).toJsonText(),
                                std::move(content));
  } catch (const platform::activity::ActivityError&) {
    // Refused: tried again once the state changes.
  }
}

void LiveActivityController::end() {
  if (!activity_) return;
  // activity_ is emptied first, so the further parked lines that reach end() return at once.
  // Without the reset of lastState_, a new drive that opens with the same state would request no
  // activity.
  const std::string id = *std::exchange(activity_, std::nullopt);
  lastState_.reset();
  platform::activity::ActivityManager::current().end(id, std::nullopt,
                                                     platform::activity::DismissalPolicy::after(after(dismissAfter)));
}

std::string LiveActivityController::miles(double meters) {
  const double miles = meters / 1609.344;
  // Below a tenth of a mile the distance is given in steps of 50 ft: 100 m is 0.06 mi, 100 *
  // 3.28084 / 50 = 6.56 rounds to 7, and 7 * 50 gives "350 ft".
  if (miles < 0.1) {
    const auto feet = platform::checkedRound<std::int64_t>(meters * 3.28084 / 50).value_or(0) * 50;
    return fmt::format("{} ft", feet);
  }
  return fmt::format("{:.1f} mi", miles);
}

}  // namespace larkspire::car
