/*
 * Converts the device's configuration, patches, patch results and sentry events between JSON and
 * records. Reading goes through Reader, and its errors are not caught here, so one unreadable
 * member fails the whole record. Each toJson() of a record starts by replacing `out` with a fresh
 * object, so nothing it held before survives. readEvent() and readConfigValue() serve both the
 * single-value readers and the collection readers, which keeps their rules the same. The key
 * tables are tied to the CodingKeys enums by position, while the readers and writers spell their
 * keys out again, so a renamed key must change in both places.
 */
#include "LarkspireKit/LarkspireConfig.h"

#include "LarkspireKit/JsonFields.h"
#include "LarkspireKit/Text.h"

#include <array>
#include <utility>

namespace larkspire {

using platform::json::Reader;
using platform::json::Value;
using json::putOptional;

namespace {

// The web map that sentry event positions link to.
constexpr std::string_view mapService = "https://maps.google.com/";

// The position of the matching text is cast straight to the enum, so `keys` must follow the enum's
// order exactly. The match is case-sensitive: in configKeys "QuaybeamPort" is at 3 and gives
// quaybeamPort, while "quaybeamport" gives nullopt.
template <class Key, std::size_t N>
std::optional<Key> keyFor(const std::array<std::string_view, N>& keys, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == text) return static_cast<Key>(i);
  }
  return std::nullopt;
}

// Same order and length as LarkspireConfig::CodingKeys; keyText() indexes it without a bounds
// check.
constexpr std::array<std::string_view, 6> configKeys = {
    "LearnFromMyCorrections", "QuaybeamEnabled", "QuaybeamHost", "QuaybeamPort", "CorrectionsLoggedCount", "SentryDisabled"};
// Lacks "CorrectionsLoggedCount", so "SentryDisabled" is at 4 here but at 5 in configKeys. A key
// of one enum must not be cast to the other.
constexpr std::array<std::string_view, 5> patchKeys = {
    "LearnFromMyCorrections", "QuaybeamEnabled", "QuaybeamHost", "QuaybeamPort", "SentryDisabled"};
// In the order of SentinelEvent::CodingKeys. "peak_delta" is the one text that differs from its
// enumerator's name.
constexpr std::array<std::string_view, 7> eventKeys = {"eventId", "kind", "at", "peak_delta", "lat", "lon", "battery"};

ConfigValue readConfigValue(const Reader& r) {
  const Value& v = r.value();
  if (v.is_null()) return ConfigValue(nullptr);
  if (v.is_boolean()) return ConfigValue(v.get<bool>());
  // Tried before the double so that a large whole number keeps every digit: 9007199254740993 would
  // become 9007199254740992 as a double. A number such as 2.5 falls through to the next test.
  if (auto whole = Reader::integerOf<std::int64_t>(v)) return ConfigValue(*whole);
  if (v.is_number()) return ConfigValue(v.get<double>());
  if (v.is_string()) return ConfigValue(v.get<std::string>());
  r.fail("unsupported JSON scalar");
}

SentinelEvent readEvent(const Reader& r) {
  r.expectObject();
  SentinelEvent e;
  e.eventId = r.string("eventId");
  e.kind = r.string("kind");
  e.at = r.string("at");
  e.peakDelta = r.optionalNumber("peak_delta");
  e.lat = r.optionalNumber("lat");
  e.lon = r.optionalNumber("lon");
  e.battery = r.optionalInteger("battery");
  return e;
}

}  // namespace

std::string_view LarkspireConfig::keyText(CodingKeys key) { return configKeys[static_cast<std::size_t>(key)]; }
std::optional<LarkspireConfig::CodingKeys> LarkspireConfig::codingKey(std::string_view text) {
  return keyFor<CodingKeys>(configKeys, text);
}
std::string_view ConfigPatch::keyText(CodingKeys key) { return patchKeys[static_cast<std::size_t>(key)]; }
std::optional<ConfigPatch::CodingKeys> ConfigPatch::codingKey(std::string_view text) {
  return keyFor<CodingKeys>(patchKeys, text);
}
std::string_view SentinelEvent::keyText(CodingKeys key) { return eventKeys[static_cast<std::size_t>(key)]; }
std::optional<SentinelEvent::CodingKeys> SentinelEvent::codingKey(std::string_view text) {
  return keyFor<CodingKeys>(eventKeys, text);
}

LarkspireConfig LarkspireConfig::fromJson(const Value& value) {
  Reader r(value);
  r.expectObject();
  LarkspireConfig c;
  c.learnFromMyCorrections = r.boolean("LearnFromMyCorrections");
  c.quaybeamEnabled = r.boolean("QuaybeamEnabled");
  c.quaybeamHost = r.string("QuaybeamHost");
  c.quaybeamPort = r.integer("QuaybeamPort");
  c.correctionsLoggedCount = r.integer("CorrectionsLoggedCount");
  c.sentryDisabled = r.boolean("SentryDisabled");
  return c;
}

void LarkspireConfig::toJson(Value& out) const {
  out = Value::object();
  out["LearnFromMyCorrections"] = learnFromMyCorrections;
  out["QuaybeamEnabled"] = quaybeamEnabled;
  out["QuaybeamHost"] = quaybeamHost;
  out["QuaybeamPort"] = quaybeamPort;
  out["CorrectionsLoggedCount"] = correctionsLoggedCount;
  out["SentryDisabled"] = sentryDisabled;
}

// An empty patch still writes {} and not null, because `out` is made an object first. Presence
// decides, not the value: sentryDisabled set to false is written as false, while an unset one is
// left out.
void ConfigPatch::toJson(Value& out) const {
  out = Value::object();
  putOptional(out, "LearnFromMyCorrections", learnFromMyCorrections);
  putOptional(out, "QuaybeamEnabled", quaybeamEnabled);
  putOptional(out, "QuaybeamHost", quaybeamHost);
  putOptional(out, "QuaybeamPort", quaybeamPort);
  putOptional(out, "SentryDisabled", sentryDisabled);
}

ConfigValue ConfigValue::fromJson(const Value& value) { return readConfigValue(Reader(value)); }

void ConfigValue::toJson(Value& out) const {
  // Assigns whichever alternative is held, so a whole number stays a JSON integer and the null
  // case writes JSON null.
  std::visit([&out](const auto& v) { out = v; }, value);
}

ConfigPatchResult ConfigPatchResult::fromJson(const Value& value) {
  Reader r(value);
  r.expectObject();
  ConfigPatchResult result;
  Reader applied = r.field("applied");
  applied.expectObject();
  // Walks the raw object because its keys are setting names supplied by the device. Each member's
  // reader gets the path extended by its key, so that a failure can point at the setting, as in
  // ".QuaybeamPort" after the path of "applied".
  for (auto it = applied.value().begin(); it != applied.value().end(); ++it) {
    Reader member(it.value(), applied.path() + "." + it.key());
    result.applied.insert_or_assign(it.key(), readConfigValue(member));
  }
  for (const Reader& element : r.field("rejected").asArray()) result.rejected.push_back(element.asString());
  return result;
}

void ConfigPatchResult::toJson(Value& out) const {
  out = Value::object();
  // Set to an object before the loop so that an empty `applied` is written as {} and not null.
  Value& a = out["applied"] = Value::object();
  for (const auto& [key, v] : applied) v.toJson(a[key]);
  out["rejected"] = rejected;
}

SentinelEvent SentinelEvent::fromJson(const Value& value) { return readEvent(Reader(value)); }

void SentinelEvent::toJson(Value& out) const {
  out = Value::object();
  out["eventId"] = eventId;
  out["kind"] = kind;
  out["at"] = at;
  putOptional(out, "peak_delta", peakDelta);
  putOptional(out, "lat", lat);
  putOptional(out, "lon", lon);
  putOptional(out, "battery", battery);
}

std::optional<std::string> SentinelEvent::mapURL() const {
  // Tests presence, not the number, so a coordinate of 0 still gives a link.
  if (!lat || !lon) return std::nullopt;
  return std::string(mapService) + "?q=" + text::doubleDescription(*lat) + "," + text::doubleDescription(*lon);
}

EventsResponse EventsResponse::fromJson(const Value& value) {
  Reader r(value);
  r.expectObject();
  EventsResponse response;
  for (const Reader& element : r.field("events").asArray()) response.events.push_back(readEvent(element));
  // Taken as reported and not compared with the list: two events with a count of 5 are accepted,
  // so use events.size() for the number actually held.
  response.count = r.integer("count");
  return response;
}

void EventsResponse::toJson(Value& out) const {
  out = Value::object();
  Value& list = out["events"] = Value::array();
  for (const auto& event : events) {
    // Appends a null first, then lets the event fill that slot in place through back().
    list.push_back(Value());
    event.toJson(list.back());
  }
  out["count"] = count;
}

}  // namespace larkspire
