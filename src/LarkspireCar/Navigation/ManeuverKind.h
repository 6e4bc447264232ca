#pragma once
// The kind of a maneuver, numbered exactly as the Valhalla routing engine numbers its
// maneuver types.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace larkspire::car {

enum class ManeuverKind : std::int64_t {
  none = 0,
  start = 1,
  startRight = 2,
  startLeft = 3,
  destination = 4,
  destinationRight = 5,
  destinationLeft = 6,
  becomes = 7,
  continue_ = 8,  // "continue" is a C++ keyword
  slightRight = 9,
  right = 10,
  sharpRight = 11,
  uturnRight = 12,
  uturnLeft = 13,
  sharpLeft = 14,
  left = 15,
  slightLeft = 16,
  rampStraight = 17,
  rampRight = 18,
  rampLeft = 19,
  exitRight = 20,
  exitLeft = 21,
  stayStraight = 22,
  stayRight = 23,
  stayLeft = 24,
  merge = 25,
  roundaboutEnter = 26,
  roundaboutExit = 27,
  ferryEnter = 28,
  ferryExit = 29,
  transit = 30,
  transitTransfer = 31,
  transitRemainOn = 32,
  transitConnectionStart = 33,
  transitConnectionTransfer = 34,
  transitConnectionDestination = 35,
  postTransitConnectionDestination = 36,
  mergeRight = 37,
  mergeLeft = 38,
  elevatorEnter = 39,
  stepsEnter = 40,
  escalatorEnter = 41,
  buildingEnter = 42,
  buildingExit = 43,
};

inline constexpr std::size_t maneuverKindCount = 44;

// Every kind in raw-value order.
const std::array<ManeuverKind, maneuverKindCount>& allManeuverKinds();

constexpr std::int64_t rawValue(ManeuverKind kind) { return static_cast<std::int64_t>(kind); }

// The plain raw-value lookup: nullopt for numbers other than 0 to 43.
std::optional<ManeuverKind> maneuverKindFromRawValue(std::int64_t raw);

// The kind for a Valhalla maneuver type; an absent or unknown code gives `none`.
ManeuverKind maneuverKind(std::optional<std::int64_t> code);

// The system symbol image that draws the maneuver; empty for `none`.
std::string_view symbol(ManeuverKind kind);
// The lower-case verb phrase used when the maneuver is announced or described.
std::string_view phrase(ManeuverKind kind);

// Ramps, exits, stays and merges.
constexpr bool isInterchange(ManeuverKind kind) {
  auto raw = rawValue(kind);
  return (raw >= 17 && raw <= 25) || raw == 37 || raw == 38;
}
constexpr bool isRoundabout(ManeuverKind kind) {
  return kind == ManeuverKind::roundaboutEnter || kind == ManeuverKind::roundaboutExit;
}
constexpr bool isArrival(ManeuverKind kind) {
  auto raw = rawValue(kind);
  return raw >= 4 && raw <= 6;
}

}  // namespace larkspire::car
