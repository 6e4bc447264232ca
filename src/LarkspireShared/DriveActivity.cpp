/*
 * Turns the state and the attributes of a drive activity into JSON and back, and hashes the state.
 * For each type one toJson and fromJson pair settles the keys, and the text versions only add
 * writing or parsing around it. In the state, speed and mode are plain values, while the other
 * fields may be absent.
 */
#include "LarkspireShared/DriveActivity.h"

#include "LarkspireShared/RecordCoding.h"

namespace larkspire::shared {

using namespace coding;
using State = DriveActivityAttributes::ContentState;

// Four optional strings stand side by side here, so swapping two of them at a call still compiles.
State::ContentState(std::int64_t speedMph, std::optional<std::int64_t> setMph, std::string mode,
                    std::optional<std::string> alert, std::optional<std::string> maneuver,
                    std::optional<std::string> road, std::optional<std::string> distanceText,
                    std::optional<std::int64_t> torvaneFps)
    : speedMph(speedMph),
      setMph(setMph),
      mode(std::move(mode)),
      alert(std::move(alert)),
      maneuver(std::move(maneuver)),
      road(std::move(road)),
      distanceText(std::move(distanceText)),
      torvaneFps(torvaneFps) {}

// Each key must be spelled as in fromJson; a field missing from either side is lost on the round
// trip.
Value State::toJson() const {
  Value json = Value::object();
  json["speedMph"] = speedMph;
  putOptional(json, "setMph", setMph);
  json["mode"] = mode;
  putOptional(json, "alert", alert);
  putOptional(json, "maneuver", maneuver);
  putOptional(json, "road", road);
  putOptional(json, "distanceText", distanceText);
  putOptional(json, "torvaneFps", torvaneFps);
  return json;
}

std::string State::toJsonText() const { return platform::json::write(toJson()); }

State State::fromJson(const Value& json) {
  Reader r(json);
  r.expectObject();
  // The arguments are positional and must follow the constructor's order, not that of the JSON
  // keys.
  return State(r.integer("speedMph"), r.optionalInteger("setMph"), r.string("mode"), r.optionalString("alert"),
               r.optionalString("maneuver"), r.optionalString("road"), r.optionalString("distanceText"),
               r.optionalInteger("torvaneFps"));
}

State State::fromJsonText(std::string_view text) { return fromJson(platform::json::parse(text)); }

// Takes in all eight fields, so two states that differ only in, say, torvaneFps feed the hasher
// differently.
std::size_t State::hashValue() const {
  return Hasher()
      .add(speedMph)
      .add(setMph)
      .add(mode)
      .add(alert)
      .add(maneuver)
      .add(road)
      .add(distanceText)
      .add(torvaneFps)
      .value();
}

Value DriveActivityAttributes::toJson() const {
  Value json = Value::object();
  putDate(json, "startedAt", startedAt);
  return json;
}

std::string DriveActivityAttributes::toJsonText() const { return platform::json::write(toJson()); }

DriveActivityAttributes DriveActivityAttributes::fromJson(const Value& json) {
  Reader r(json);
  r.expectObject();
  // date() reads back what putDate() wrote, so the two have to stay a pair.
  return DriveActivityAttributes(date(r, "startedAt"));
}

DriveActivityAttributes DriveActivityAttributes::fromJsonText(std::string_view text) {
  return fromJson(platform::json::parse(text));
}

}  // namespace larkspire::shared
