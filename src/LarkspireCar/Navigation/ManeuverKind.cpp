/*
 * Turns maneuver numbers into kinds, and kinds into a symbol name and a phrase. A kind's number
 * doubles as its index into one table, so the enum values, the row order and maneuverKindCount
 * have to change together. Numbers from outside pass a range check before they become a kind, and
 * the text lookups rely on that instead of checking again.
 */
#include "LarkspireCar/Navigation/ManeuverKind.h"

namespace larkspire::car {

namespace {

// The views point at string literals, which live for the whole run, so they can be handed out
// without copying.
struct KindText {
  std::string_view symbol;
  std::string_view phrase;
};

// Indexed by raw value.
constexpr std::array<KindText, maneuverKindCount> kindTexts{{
    {"", "continue"},                             // none
    {"location.fill", "head out"},                // start
    {"location.fill", "head out"},                // startRight
    {"location.fill", "head out"},                // startLeft
    {"flag.checkered", "arrive"},                 // destination
    {"flag.checkered", "arrive"},                 // destinationRight
    {"flag.checkered", "arrive"},                 // destinationLeft
    {"arrow.up", "continue"},                     // becomes
    {"arrow.up", "continue"},                     // continue
    {"arrow.up.right", "bear right"},             // slightRight
    {"arrow.turn.up.right", "turn right"},        // right
    {"arrow.turn.right.down", "sharp right"},     // sharpRight
    {"arrow.uturn.right", "make a U-turn"},       // uturnRight
    {"arrow.uturn.left", "make a U-turn"},        // uturnLeft
    {"arrow.turn.left.down", "sharp left"},       // sharpLeft
    {"arrow.turn.up.left", "turn left"},          // left
    {"arrow.up.left", "bear left"},               // slightLeft
    {"arrow.up", "take the ramp"},                // rampStraight
    {"arrow.up.right", "ramp on the right"},      // rampRight
    {"arrow.up.left", "ramp on the left"},        // rampLeft
    {"arrow.up.right", "exit right"},             // exitRight
    {"arrow.up.left", "exit left"},               // exitLeft
    {"arrow.up", "continue"},                     // stayStraight
    {"arrow.up.right", "keep right"},             // stayRight
    {"arrow.up.left", "keep left"},               // stayLeft
    {"arrow.triangle.merge", "merge"},            // merge
    {"arrow.clockwise", "roundabout"},            // roundaboutEnter
    {"arrow.clockwise", "exit the roundabout"},   // roundaboutExit
    {"ferry", "board the ferry"},                 // ferryEnter
    {"ferry", "leave the ferry"},                 // ferryExit
    {"tram", "continue"},                         // transit
    {"tram", "continue"},                         // transitTransfer
    {"tram", "continue"},                         // transitRemainOn
    {"tram", "continue"},                         // transitConnectionStart
    {"tram", "continue"},                         // transitConnectionTransfer
    {"tram", "continue"},                         // transitConnectionDestination
    {"tram", "continue"},                         // postTransitConnectionDestination
    {"arrow.triangle.merge", "merge"},            // mergeRight
    {"arrow.triangle.merge", "merge"},            // mergeLeft
    {"arrow.up.arrow.down", "continue"},          // elevatorEnter
    {"figure.stairs", "continue"},                // stepsEnter
    {"arrow.up.right.circle", "continue"},        // escalatorEnter
    {"building.2", "continue"},                   // buildingEnter
    {"building.2", "continue"},                   // buildingExit
}};

// Indexes without a bounds check, so `kind` must be one of the enumerators. For example, `right`
// is 10 and picks the row with "turn right". A row left out of the table would still compile: the
// later rows would shift up and the last would have empty texts.
const KindText& textsOf(ManeuverKind kind) { return kindTexts[static_cast<std::size_t>(rawValue(kind))]; }

}  // namespace

// The array is built on the first call and shared by reference afterwards; initialisation of a
// local static is thread-safe.
const std::array<ManeuverKind, maneuverKindCount>& allManeuverKinds() {
  static const auto kinds = [] {
    std::array<ManeuverKind, maneuverKindCount> all{};
    // Casting the index works because the enum values run from 0 to 43 without gaps.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<ManeuverKind>(i);
    return all;
  }();
  return kinds;
}

std::optional<ManeuverKind> maneuverKindFromRawValue(std::int64_t raw) {
  // The count is cast to a signed type so that the comparison stays signed. 43 passes and 44 gives
  // nullopt.
  if (raw < 0 || raw >= static_cast<std::int64_t>(maneuverKindCount)) return std::nullopt;
  return static_cast<ManeuverKind>(raw);
}

// A caller cannot tell a missing or unknown code from a real 0: all three end as `none`, with an
// empty symbol and the phrase "continue".
ManeuverKind maneuverKind(std::optional<std::int64_t> code) {
  if (!code) return ManeuverKind::none;
  return maneuverKindFromRawValue(*code).value_or(ManeuverKind::none);
}

// Several kinds share a symbol, so it cannot be mapped back to a kind: "arrow.up.right" stands for
// slightRight, rampRight, exitRight and stayRight.
std::string_view symbol(ManeuverKind kind) { return textsOf(kind).symbol; }

// Some phrases drop the side: destinationLeft and destinationRight both give "arrive".
std::string_view phrase(ManeuverKind kind) { return textsOf(kind).phrase; }

}  // namespace larkspire::car
