#pragma once
// When a maneuver is announced by voice, and what is said: an early cue some distance before it
// and a late one just before it, each at most once per maneuver, at distances that grow with
// speed.
#include "LarkspireCar/Navigation/Guidance.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace larkspire::car {

class GuidanceAnnouncer {
 public:
  enum class Moment { prepare, immediate };

  // A closed range of metres.
  struct Range {
    double lower;
    double upper;
  };

  struct Cue {
    Moment moment;
    std::string phrase;
  };

  static constexpr double prepareLead = 30;   // seconds
  static constexpr double immediateLead = 5;  // seconds
  static constexpr Range prepareRange{150, 1600};
  static constexpr Range immediateRange{30, 200};

  // speed × lead clamped into `within`; a negative or unknown speed counts as 0.
  static double triggerDistance(double lead, double speed, Range within);

  // The cue for this snapshot, if one is due and was not handed out before.
  std::optional<Cue> cue(const Guidance& guidance);

  // Forgets every cue handed out.
  void reset() { delivered_.clear(); }

 private:
  std::set<std::string> delivered_;  // step id + "-p" or "-i"
};

constexpr std::string_view rawValue(GuidanceAnnouncer::Moment moment) {
  return moment == GuidanceAnnouncer::Moment::prepare ? "prepare" : "immediate";
}
std::optional<GuidanceAnnouncer::Moment> momentFromRawValue(std::string_view raw);

}  // namespace larkspire::car
