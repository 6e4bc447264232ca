#pragma once
// The car's last known state, as the car server reported it, with the judgements the car screen
// and the car-action Live Activity show (online, locked, engine running).
#include "platform/Date.h"
#include "platform/Json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::shared {

struct ElantraSnapshot {
  using Text = std::optional<std::string>;

  ElantraSnapshot(std::optional<double> lastSeen, std::optional<double> lastSeenAge, Text bootModeName,
                  Text doorLock, Text engine, Text ign, Text hvSoc, Text odometer, Text ambientF, Text batt12vWarn,
                  Text lat, Text lon, platform::Date updatedAt);

  std::optional<double> lastSeen;     // when the car server last heard from the car, seconds since 1970
  std::optional<double> lastSeenAge;  // seconds since that contact, as the server reported them
  Text bootModeName;
  Text doorLock;
  Text engine;
  Text ign;
  Text hvSoc;
  Text odometer;
  Text ambientF;
  Text batt12vWarn;
  Text lat;
  Text lon;
  platform::Date updatedAt;  // when the app made this snapshot

  // Seconds since the car was last heard from: from lastSeen against `now` (never below 0)
  // when known, else lastSeenAge as stored.
  std::optional<double> effectiveAge(platform::Date now) const;
  std::optional<double> effectiveAge() const { return effectiveAge(platform::Date::now()); }
  // An age strictly below 90 seconds.
  bool isOnline(platform::Date now) const;
  bool isOnline() const { return isOnline(platform::Date::now()); }
  // false when doorLock mentions "unlock", true when it mentions "lock", else unknown.
  std::optional<bool> isLocked() const;
  bool isEngineRunning() const;

  // updatedAt always; each other key only when it has a value. Throws std::invalid_argument
  // for a lastSeen or lastSeenAge that is not finite.
  platform::json::Value toJson() const;
  std::string toJsonText() const;
  // Throws platform::json::DecodingError naming the offending key.
  static ElantraSnapshot fromJson(const platform::json::Value& json);
  static ElantraSnapshot fromJsonText(std::string_view text);

  std::size_t hashValue() const;
  friend bool operator==(const ElantraSnapshot&, const ElantraSnapshot&) = default;
};

// How long ago the car was last heard from, as the car screen and the widget say it: "Awake · 42s
// ago" below 90 s, "Asleep · 3m ago" below an hour, then "Asleep · 2h ago" (whole units, the
// fraction dropped). An age that is not a number, or too large to count, reads "Asleep" ("Awake"
// when it is below 90 s).
std::string lastSeenText(double age);

}  // namespace larkspire::shared

template <>
struct std::hash<larkspire::shared::ElantraSnapshot> {
  std::size_t operator()(const larkspire::shared::ElantraSnapshot& s) const { return s.hashValue(); }
};
