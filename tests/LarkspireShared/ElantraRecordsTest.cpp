/*
 * Covers the car snapshot and the car configuration: the age, lock and engine answers derived from
 * a snapshot, and the strict JSON form of both records. The derived answers are checked by tables
 * that start from a snapshot with nothing but its update time and fill in the fields under test.
 * Age is tested against a time passed in, and once through an installed virtual clock, so no
 * result depends on the real time. A snapshot tolerates absent optional fields, while a
 * configuration needs all of its keys.
 */
#include "LarkspireShared/ElantraConfig.h"
#include "LarkspireShared/ElantraSnapshot.h"
#include "platform/Clock.h"
#include "platform/JsonDecode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

namespace {

using larkspire::shared::ElantraConfig;
using larkspire::shared::ElantraSnapshot;
using platform::Date;
using platform::json::DecodingError;

// lastSeen counts seconds from 1970, whereas a Date counts from 2001, so the same moment is kept
// in both forms. As a Date it is 1800000000 - 978307200 = 821692800.
constexpr double now1970 = 1'800'000'000.0;
const Date now = Date::fromSince1970(now1970);

// The update time is the one required field; the twelve before it are unset.
ElantraSnapshot snapshot() {
  return ElantraSnapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         Date{86400});
}

// A car is online while its age is below 90 seconds, with 90 itself already offline, and an
// unknown age means offline. Only an age worked out from lastSeen is clamped at 0: a stored age of
// -5 stays -5 and counts as online.
TEST(ElantraSnapshot, EffectiveAgeAndOnlineTable) {
  struct Case {
    std::optional<double> lastSeen;  // relative to now
    std::optional<double> lastSeenAge;
    std::optional<double> age;
    bool online;
  };
  const Case cases[] = {
      {-30, std::nullopt, 30, true},
      {-89.9, std::nullopt, 89.9, true},
      {-90, std::nullopt, 90, false},
      {10, std::nullopt, 0, true},        // in the future: clamped at 0
      {-30, 500, 30, true},               // lastSeen wins over lastSeenAge
      {-200, 5, 200, false},
      {std::nullopt, 89.5, 89.5, true},
      {std::nullopt, 90, 90, false},
      {std::nullopt, -5, -5, true},        // stored age is taken as is
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ElantraSnapshot s = snapshot();
    // Turns the row's offset into a Unix time: -30 becomes 1799999970, which is 30 seconds old at
    // the fixed moment.
    if (c.lastSeen) s.lastSeen = now1970 + *c.lastSeen;
    s.lastSeenAge = c.lastSeenAge;
    auto age = s.effectiveAge(now);
    // Both must be present or both absent before either is dereferenced below.
    ASSERT_EQ(age.has_value(), c.age.has_value());
    if (age) {
      // Doubles near 1.8e9 lie about 2.4e-7 apart, so an age such as 89.9 comes out slightly off
      // and needs the tolerance.
      EXPECT_NEAR(*age, *c.age, 1e-6);
    }
    EXPECT_EQ(s.isOnline(now), c.online) << (c.lastSeen ? *c.lastSeen : -1) << " " << (c.lastSeenAge ? *c.lastSeenAge : -1);
  }
}

// Matching ignores case and looks inside the text, as "doors locked" shows. Since "unlocked" also
// contains "lock", the unlocked test has to win over the locked one. Text with neither word gives
// no answer rather than a guess.
TEST(ElantraSnapshot, LockTable) {
  const std::pair<std::optional<std::string>, std::optional<bool>> cases[] = {
      {"Unlocked", false}, {"Locked", true},  {"Locking", true},      {"Open", std::nullopt},
      {std::nullopt, std::nullopt},           {"UNLOCK", false},     {"", std::nullopt},
      {"doors locked", true},                 {"LOC\u212A", true},  // KELVIN SIGN lowercases to "k"
  };
  for (const auto& [doorLock, locked] : cases) {
    ElantraSnapshot s = snapshot();
    s.doorLock = doorLock;
    EXPECT_EQ(s.isLocked(), locked) << doorLock.value_or("(none)");
  }
}

// Either field can make the engine count as running: "off" with "Start" does, and so does "RUN"
// with "OFF". The value "1" counts for the engine alone, not for the ignition, and only as the
// whole text, so " 1" and "11" fail. Fullwidth letters are not folded to plain ones.
TEST(ElantraSnapshot, EngineTable) {
  struct Case {
    std::optional<std::string> engine;
    std::optional<std::string> ign;
    bool running;
  };
  const Case cases[] = {
      {"Running", std::nullopt, true}, {"ON", std::nullopt, true},  {"1", std::nullopt, true},
      {" 1", std::nullopt, false},     {"0", "ACC", false},         {"off", "Start", true},
      {std::nullopt, "1", false},      {std::nullopt, std::nullopt, false},
      {"Stopped", "On", true},         {"idle", "Off", false},      {"11", std::nullopt, false},
      {"RUN", "OFF", true},            {"\xef\xbc\xaf\xef\xbc\xae", std::nullopt, false},  // fullwidth "ON"
  };
  for (const auto& c : cases) {
    ElantraSnapshot s = snapshot();
    s.engine = c.engine;
    s.ign = c.ign;
    EXPECT_EQ(s.isEngineRunning(), c.running) << c.engine.value_or("(none)") << " / " << c.ign.value_or("(none)");
  }
}

TEST(ElantraSnapshot, JsonFormAndRoundTrip) {
  EXPECT_EQ(snapshot().toJsonText(), R"({"updatedAt":86400})");
  ElantraSnapshot bare = ElantraSnapshot::fromJsonText(R"({"updatedAt":86400})");
  EXPECT_EQ(bare, snapshot());

  // Two time scales meet in one record: lastSeen is in Unix seconds and updatedAt in seconds since
  // 2001. Readings such as the odometer are text, so "12,345" keeps its comma.
  ElantraSnapshot full(1.7e9 + 0.25, 12.5, "Normal", "Locked", "Off", "Off", "80", "12,345", "41", "OK", "37.1",
                       "-122.2", Date{800000000.123});
  const std::string text = full.toJsonText();
  EXPECT_EQ(text,
            R"({"lastSeen":1700000000.25,"lastSeenAge":12.5,"bootModeName":"Normal","doorLock":"Locked",)"
            R"("engine":"Off","ign":"Off","hvSoc":"80","odometer":"12,345","ambientF":"41","batt12vWarn":"OK",)"
            R"("lat":"37.1","lon":"-122.2","updatedAt":800000000.123})");
  // 800000000.123 has no exact binary form, so this holds only if the text carries enough digits
  // to give back the same double.
  EXPECT_EQ(ElantraSnapshot::fromJsonText(text), full);
  EXPECT_EQ(ElantraSnapshot::fromJsonText(text).hashValue(), full.hashValue());

  // Escaped slashes and nulls are read; unknown keys ignored.
  ElantraSnapshot odd = ElantraSnapshot::fromJsonText(R"({"lat":"1\/2","lon":null,"new":true,"updatedAt":0})");
  EXPECT_EQ(odd.lat, "1/2");
  EXPECT_EQ(odd.lon, std::nullopt);

  // A newer update time alone makes a snapshot different, even with the same readings.
  ElantraSnapshot later = full;
  later.updatedAt = Date{800000001};
  EXPECT_NE(later, full);
}

// Being optional does not loosen a field's type: a latitude given as the number 37.1 fails because
// the field holds text. The update time can be neither missing nor null.
TEST(ElantraSnapshot, MalformedJsonFails) {
  for (const char* json : {R"({})", R"({"updatedAt":"2001-01-02T00:00:00Z"})", R"({"updatedAt":null})",
                           R"({"updatedAt":0,"lastSeen":"1700000000"})", R"({"updatedAt":0,"doorLock":1})",
                           R"({"updatedAt":0,"lat":37.1})", "[]", ""}) {
    EXPECT_THROW(ElantraSnapshot::fromJsonText(json), DecodingError) << json;
  }
}

// JSON has no form for infinity or NaN, so writing has to throw instead of producing text that
// could not be read back.
TEST(ElantraSnapshot, NonFiniteTimesCannotBeWritten) {
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    ElantraSnapshot a = snapshot();
    a.lastSeen = bad;
    EXPECT_THROW(a.toJsonText(), std::invalid_argument);
    ElantraSnapshot b = snapshot();
    // The minus sign adds negative infinity to the values covered.
    b.lastSeenAge = -bad;
    EXPECT_THROW(b.toJsonText(), std::invalid_argument);
  }
}

TEST(ElantraConfig, DefaultsAreEmptyAddressesAndTheWakeTexts) {
  ElantraConfig config;
  EXPECT_EQ(config.baseURL, "");
  EXPECT_EQ(config.uiToken, "");
  EXPECT_EQ(config.wakeSmsNumber, "");
  EXPECT_EQ(config.wakeSmsBody, "WAKE");
  EXPECT_EQ(config.wakeShortcutName, "Wake Elantra");
  // Empty fields are written too, which strict reading relies on, since it needs each of the five
  // keys.
  EXPECT_EQ(config.toJsonText(),
            R"({"baseURL":"","uiToken":"","wakeSmsNumber":"","wakeSmsBody":"WAKE","wakeShortcutName":"Wake Elantra"})");
}

TEST(ElantraConfig, JsonRoundTripAndStrictReading) {
  ElantraConfig config("http://127.0.0.1:8080/car", "tok/en", "+15550100", "WAKE UP", "Wake");
  EXPECT_EQ(config.toJsonText(),
            R"({"baseURL":"http://127.0.0.1:8080/car","uiToken":"tok/en","wakeSmsNumber":"+15550100",)"
            R"("wakeSmsBody":"WAKE UP","wakeShortcutName":"Wake"})");
  EXPECT_EQ(ElantraConfig::fromJsonText(config.toJsonText()), config);
  EXPECT_EQ(ElantraConfig::fromJsonText(config.toJsonText()).hashValue(), config.hashValue());
  ElantraConfig other = config;
  other.wakeSmsBody = "WAKE";
  EXPECT_NE(other, config);

  // The first row lacks only the shortcut name. It must fail rather than take the default, so
  // defaults come from the constructor and never from reading.
  const char* bad[] = {
      R"({"baseURL":"","uiToken":"","wakeSmsNumber":"","wakeSmsBody":"WAKE"})",
      R"({"baseURL":"","uiToken":null,"wakeSmsNumber":"","wakeSmsBody":"WAKE","wakeShortcutName":"W"})",
      R"({"baseURL":1,"uiToken":"","wakeSmsNumber":"","wakeSmsBody":"WAKE","wakeShortcutName":"W"})",
      "{}",
  };
  for (const char* json : bad) EXPECT_THROW(ElantraConfig::fromJsonText(json), DecodingError) << json;
}

// Called without a time, the age has to follow the clock installed at that moment. The same
// snapshot is asked twice, 30 and 90 seconds after it was last seen, and goes from online to
// offline without being changed.
TEST(ElantraSnapshot, AgeReadsTheCurrentClockAtEveryCall) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  ElantraSnapshot s = snapshot();
  s.lastSeen = 1'700'000'000.0;
  platform::VirtualClock soon(system_clock::time_point(seconds(1'700'000'030)));
  {
    // The inner block ends this installation before the second clock is installed below.
    platform::ScopedClock installed(soon);
    EXPECT_NEAR(*s.effectiveAge(), 30, 1e-6);
    EXPECT_TRUE(s.isOnline());
  }
  platform::VirtualClock later(system_clock::time_point(seconds(1'700'000'090)));
  platform::ScopedClock installed(later);
  EXPECT_NEAR(*s.effectiveAge(), 90, 1e-6);
  EXPECT_FALSE(s.isOnline());
}

}  // namespace
