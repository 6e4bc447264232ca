#pragma once
// Drives the drive Live Activity from the live feed: every line is handed in; at most one line
// a second is evaluated into speed, cruise set speed, assistance mode and, while a route is
// guided, the next maneuver; the activity is requested, updated only when what it shows
// changes, and ended at the park (leaving the screen a minute later). Main loop only.
#include "LarkspireCar/Navigation/Guidance.h"
#include "LarkspireShared/DriveActivity.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

class LiveActivityController {
 public:
  using ContentState = shared::DriveActivityAttributes::ContentState;
  // The guidance of the route being guided, if any.
  using GuidanceSource = std::function<std::optional<Guidance>()>;

  // The kind under which the activity manager lists drive activities.
  static constexpr std::string_view activityKind = shared::DriveActivityAttributes::kind;
  static constexpr std::chrono::seconds minimumInterval{1};
  static constexpr std::chrono::seconds staleAfter{30};
  static constexpr std::chrono::seconds dismissAfter{60};

  // Adopts a drive activity that is already running.
  explicit LiveActivityController(GuidanceSource guidance = {});

  // One line of the live feed with its onroad flag.
  void frame(std::string_view json, bool onroad);
  // Ends the running activity, if any.
  void end();

  // What a line shows, or nullopt when it is not a readable frame (not a JSON object, a key of
  // the wrong type, or a speed beyond the integers).
  static std::optional<ContentState> stateFor(std::string_view json, const std::optional<Guidance>& guidance);
  // A distance in metres as the activity shows it: "350 ft", "1.2 mi".
  static std::string miles(double meters);

 private:
  GuidanceSource guidance_;
  std::optional<std::string> activity_;
  std::optional<std::chrono::system_clock::time_point> lastPush_;
  std::optional<ContentState> lastState_;
};

}  // namespace larkspire::car
