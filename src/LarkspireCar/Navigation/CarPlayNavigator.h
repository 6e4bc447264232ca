#pragma once
// The navigation session on the car's CarPlay screen: the map template's bar buttons for each
// phase, the "Where to?" list of recent places with a search, trip previews with one route
// choice per alternative, the navigation session with one maneuver per step, travel estimates
// and maneuver states, and alerts. It changes routes and guidance only through the session's
// operations and mirrors the session's events. One per CarPlay connection; main loop only.
#include "LarkspireCar/App/CarPlayScenes.h"
#include "LarkspireCar/Navigation/NavigationController.h"
#include "platform/carplay/CarPlay.h"

#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {

class CarPlayNavigator final : public CarNavigator {
 public:
  // When the upcoming step is shorter than this (metres), the maneuver after it is shown too.
  static constexpr double thenThreshold = 400;
  // How long the search waits for a pause in typing.
  static constexpr std::chrono::milliseconds searchPause{300};

  // Becomes the map template's delegate and the session's observer; opens the navigation
  // session at once when the session is already guiding, else shows the idle buttons.
  CarPlayNavigator(NavigationController& nav, const std::shared_ptr<carplay::InterfaceController>& interfaceController,
                   std::shared_ptr<carplay::MapTemplate> map);
  ~CarPlayNavigator() override;

  // Stops observing the session and drops the CarPlay objects; finishes and cancels nothing.
  void disconnect() override;

  // One CarPlay maneuver for a step: instruction variants (the instruction, or "Arrive at"
  // and the name for an arrival; then the road label; then the capitalised phrase; repeats
  // dropped), the 30 x 30 symbol image, the previous step's estimates, type and junction, the
  // road and the exit number.
  static std::shared_ptr<carplay::Maneuver> maneuver(const RouteStep& step, const RouteStep* previous,
                                                     const std::optional<std::string>& arrivalName);
  // The CPManeuverType raw value of a step.
  static int maneuverType(const RouteStep& step);
  // The maneuver symbol in black for light and white for dark; none for a kind without one.
  static std::optional<carplay::SymbolImage> symbolImage(ManeuverKind kind);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The factory the CarPlay scene delegate uses.
CarNavigatorFactory carPlayNavigatorFactory(NavigationController& nav);

}  // namespace larkspire::car
