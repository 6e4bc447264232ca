/*
 * Chooses a step's label, using the road name when an interchange has no sign.
 */
#include "LarkspireCar/Navigation/RoutePlan.h"

namespace larkspire::car {

std::string RouteStep::roadLabel() const {
  if (isInterchange(kind) && !sign.isEmpty()) return sign.summary(1, 1);
  return road;
}

}  // namespace larkspire::car
