/*
 * Judges and encodes the car's last reported state. The judgements work on the server's raw
 * strings and times: an age is derived first, then compared with one limit, while lock and engine
 * states come from words found in lowercased text. The JSON half writes the fields under their own
 * names and reads them back through a Reader, leaving out those without a value.
 */
#include "LarkspireShared/ElantraSnapshot.h"

#include "LarkspireShared/RecordCoding.h"
#include "platform/Checked.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace larkspire::shared {

using namespace coding;

namespace {

// The locale-independent full lowercase mapping.
std::string lowercased(const std::string& text) {
  std::string out;
  // The root locale keeps the result the same whatever language the device is set to, so the word
  // matches below don't depend on it.
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// In seconds, and shared by lastSeenText() and isOnline(), so the word "Awake" and the online
// state change at the same age. The limit itself already counts as asleep.
constexpr double onlineAgeLimit = 90;

}  // namespace

// Picks the unit by age, then cuts to whole units: 89.9 gives "89s", 90 gives 90 / 60 = 1.5 and so
// "1m", and 7300 gives "2h". NaN fails both comparisons and ends in the last branch.
std::string lastSeenText(double age) {
  std::optional<std::int64_t> whole;
  std::string word = "Asleep";
  std::string unit;
  if (age < onlineAgeLimit) {
    word = "Awake";
    whole = platform::checkedTruncate<std::int64_t>(age);
    unit = "s";
  } else if (age < 3600) {
    whole = platform::checkedTruncate<std::int64_t>(age / 60);
    unit = "m";
  } else {
    whole = platform::checkedTruncate<std::int64_t>(age / 3600);
    unit = "h";
  }
  // Without a countable age only the word is left, with no number or unit.
  if (!whole) return std::isnan(age) ? "Asleep" : word;
  return word + " \u00B7 " + std::to_string(*whole) + unit + " ago";
}

ElantraSnapshot::ElantraSnapshot(std::optional<double> lastSeen, std::optional<double> lastSeenAge,
                                 Text bootModeName, Text doorLock, Text engine, Text ign, Text hvSoc, Text odometer,
                                 Text ambientF, Text batt12vWarn, Text lat, Text lon, platform::Date updatedAt)
    : lastSeen(lastSeen),
      lastSeenAge(lastSeenAge),
      bootModeName(std::move(bootModeName)),
      doorLock(std::move(doorLock)),
      engine(std::move(engine)),
      ign(std::move(ign)),
      hvSoc(std::move(hvSoc)),
      odometer(std::move(odometer)),
      ambientF(std::move(ambientF)),
      batt12vWarn(std::move(batt12vWarn)),
      lat(std::move(lat)),
      lon(std::move(lon)),
      updatedAt(updatedAt) {}

std::optional<double> ElantraSnapshot::effectiveAge(platform::Date now) const {
  // lastSeen wins because its age keeps growing with `now`, while a stored lastSeenAge stands
  // still. The floor covers a server clock ahead of this one: lastSeen 1000 against a now of 990
  // gives 0, not -10.
  if (lastSeen) return std::max(0.0, now.since1970() - *lastSeen);
  return lastSeenAge;
}

bool ElantraSnapshot::isOnline(platform::Date now) const {
  auto age = effectiveAge(now);
  // A car with no known age counts as offline.
  return age && *age < onlineAgeLimit;
}

std::optional<bool> ElantraSnapshot::isLocked() const {
  if (!doorLock) return std::nullopt;
  std::string lock = lowercased(*doorLock);
  // "unlock" first: "unlocked" also contains "lock".
  if (contains(lock, "unlock")) return false;
  if (contains(lock, "lock")) return true;
  return std::nullopt;
}

bool ElantraSnapshot::isEngineRunning() const {
  // An absent field becomes an empty string, which matches none of the words below, so either
  // field alone can decide.
  std::string e = engine ? lowercased(*engine) : std::string();
  std::string i = ign ? lowercased(*ign) : std::string();
  // "1" must be the whole engine text, so "10" doesn't match by it; the words may stand anywhere
  // in the text.
  return contains(e, "run") || contains(e, "on") || e == "1" || contains(i, "on") || contains(i, "start");
}

Value ElantraSnapshot::toJson() const {
  // Checked before anything is built, since JSON has no form for NaN or infinity.
  // SharedStore::saveSnapshot() turns this exception into a SharedStoreError.
  for (const auto* number : {&lastSeen, &lastSeenAge}) {
    if (*number && !std::isfinite(**number)) throw std::invalid_argument("A car snapshot cannot hold a non-finite time");
  }
  Value json = Value::object();
  putOptional(json, "lastSeen", lastSeen);
  putOptional(json, "lastSeenAge", lastSeenAge);
  putOptional(json, "bootModeName", bootModeName);
  putOptional(json, "doorLock", doorLock);
  putOptional(json, "engine", engine);
  putOptional(json, "ign", ign);
  putOptional(json, "hvSoc", hvSoc);
  putOptional(json, "odometer", odometer);
  putOptional(json, "ambientF", ambientF);
  putOptional(json, "batt12vWarn", batt12vWarn);
  putOptional(json, "lat", lat);
  putOptional(json, "lon", lon);
  putDate(json, "updatedAt", updatedAt);
  return json;
}

std::string ElantraSnapshot::toJsonText() const { return platform::json::write(toJson()); }

ElantraSnapshot ElantraSnapshot::fromJson(const Value& json) {
  Reader r(json);
  r.expectObject();
  // Ten neighbouring arguments share the type Text, so the order here must follow the
  // constructor's; the compiler won't notice a swap.
  return ElantraSnapshot(r.optionalNumber("lastSeen"), r.optionalNumber("lastSeenAge"), r.optionalString("bootModeName"),
                         r.optionalString("doorLock"), r.optionalString("engine"), r.optionalString("ign"),
                         r.optionalString("hvSoc"), r.optionalString("odometer"), r.optionalString("ambientF"),
                         r.optionalString("batt12vWarn"), r.optionalString("lat"), r.optionalString("lon"),
                         date(r, "updatedAt"));
}

ElantraSnapshot ElantraSnapshot::fromJsonText(std::string_view text) { return fromJson(platform::json::parse(text)); }

std::size_t ElantraSnapshot::hashValue() const {
  // updatedAt counts here as it does in operator==, so the same car state captured at two times
  // makes two different snapshots.
  return Hasher()
      .add(lastSeen)
      .add(lastSeenAge)
      .add(bootModeName)
      .add(doorLock)
      .add(engine)
      .add(ign)
      .add(hvSoc)
      .add(odometer)
      .add(ambientF)
      .add(batt12vWarn)
      .add(lat)
      .add(lon)
      .add(updatedAt)
      .value();
}

}  // namespace larkspire::shared
