/*
 * Carries the car-action activity's two records, the fixed attributes and the replaceable state,
 * to JSON and back. Encoding builds an object in toJson() and prints it; decoding parses the text
 * and pulls each key through a Reader, which first insists on an object. Each key is spelled once
 * per direction, so a rename must be made in both.
 */
#include "LarkspireShared/ElantraActivity.h"

#include "LarkspireShared/RecordCoding.h"

namespace larkspire::shared {

using namespace coding;
using State = ElantraActivityAttributes::ContentState;

State::ContentState(bool online, std::optional<bool> locked, bool engineOn, std::optional<std::string> hvSoc,
                    std::optional<std::string> ambientF, std::string statusText,
                    std::optional<platform::Date> expiresAt)
    : online(online),
      locked(locked),
      engineOn(engineOn),
      hvSoc(std::move(hvSoc)),
      ambientF(std::move(ambientF)),
      statusText(std::move(statusText)),
      expiresAt(expiresAt) {}

Value State::toJson() const {
  Value json = Value::object();
  json["online"] = online;
  // An unknown lock leaves no key, which keeps it apart from a stored false, meaning unlocked.
  putOptional(json, "locked", locked);
  json["engineOn"] = engineOn;
  putOptional(json, "hvSoc", hvSoc);
  putOptional(json, "ambientF", ambientF);
  json["statusText"] = statusText;
  putOptionalDate(json, "expiresAt", expiresAt);
  return json;
}

std::string State::toJsonText() const { return platform::json::write(toJson()); }

State State::fromJson(const Value& json) {
  Reader r(json);
  r.expectObject();
  // The arguments are positional, and hvSoc and ambientF share a type, so swapping them would
  // still compile.
  return State(r.boolean("online"), r.optionalBoolean("locked"), r.boolean("engineOn"), r.optionalString("hvSoc"),
               r.optionalString("ambientF"), r.string("statusText"), optionalDate(r, "expiresAt"));
}

State State::fromJsonText(std::string_view text) { return fromJson(platform::json::parse(text)); }

std::size_t State::hashValue() const {
  // Covers the same fields as operator==, so equal states hash alike.
  return Hasher().add(online).add(locked).add(engineOn).add(hvSoc).add(ambientF).add(statusText).add(expiresAt).value();
}

Value ElantraActivityAttributes::toJson() const {
  Value json = Value::object();
  json["actionLabel"] = actionLabel;
  putDate(json, "startedAt", startedAt);
  return json;
}

std::string ElantraActivityAttributes::toJsonText() const { return platform::json::write(toJson()); }

ElantraActivityAttributes ElantraActivityAttributes::fromJson(const Value& json) {
  Reader r(json);
  r.expectObject();
  return ElantraActivityAttributes(r.string("actionLabel"), date(r, "startedAt"));
}

ElantraActivityAttributes ElantraActivityAttributes::fromJsonText(std::string_view text) {
  return fromJson(platform::json::parse(text));
}

}  // namespace larkspire::shared
