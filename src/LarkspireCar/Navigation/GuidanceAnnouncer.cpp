/*
 * Decides from each guidance snapshot whether a voice cue is due and what it says. The set of
 * delivered keys carries over between snapshots, so a cue is not repeated until the set is
 * cleared. The late cue is tested first, so a snapshot already close to the turn skips the early
 * one.
 */
#include "LarkspireCar/Navigation/GuidanceAnnouncer.h"

#include "LarkspireCar/Navigation/RouteFormat.h"

#include <algorithm>
#include <cmath>

namespace larkspire::car {

std::optional<GuidanceAnnouncer::Moment> momentFromRawValue(std::string_view raw) {
  if (raw == "prepare") return GuidanceAnnouncer::Moment::prepare;
  if (raw == "immediate") return GuidanceAnnouncer::Moment::immediate;
  return std::nullopt;
}

double GuidanceAnnouncer::triggerDistance(double lead, double speed, Range within) {
  // NaN fails this comparison too and becomes 0.
  const double moving = speed > 0 ? speed : 0.0;
  // With the early cue's lead and range, 20 m/s gives 600 m and a standstill gives 150 m.
  return std::min(std::max(moving * lead, within.lower), within.upper);
}

std::optional<GuidanceAnnouncer::Cue> GuidanceAnnouncer::cue(const Guidance& guidance) {
  if (!guidance.upcoming) return std::nullopt;
  const double distance = guidance.distanceToTurn;
  if (!std::isfinite(distance)) return std::nullopt;
  const RouteStep& step = *guidance.upcoming;
  const std::string id = step.id.uuidString();
  const double immediate = triggerDistance(immediateLead, guidance.speed, immediateRange);
  const double prepare = triggerDistance(prepareLead, guidance.speed, prepareRange);
  // The distance is tested before the insert, so a cue that is not yet due is not marked as
  // delivered.
  if (distance <= immediate && delivered_.insert(id + "-i").second) {
    delivered_.insert(id + "-p");  // the early cue cannot follow the late one
    return Cue{Moment::immediate, step.spoken};
  }
  if (distance <= prepare && delivered_.insert(id + "-p").second) {
    // A step's own alert replaces the whole phrase, distance included.
    std::string phrase = !step.alert.empty()
                             ? step.alert
                             : "In " + RouteFormat::spokenDistance(distance) + ", " + step.spoken;
    return Cue{Moment::prepare, std::move(phrase)};
  }
  return std::nullopt;
}

}  // namespace larkspire::car
