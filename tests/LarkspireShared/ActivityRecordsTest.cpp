/*
 * Fixes the JSON text, strict decoding, equality and hashing of the drive and car activity
 * records. Each record gets the same treatment: a bare value and a full one are written, compared
 * with exact text and read back, then malformed input must fail with a message that names the
 * culprit. The bare helpers supply the smallest valid state, which the tests copy and alter one
 * field at a time. Expected texts are compared as strings, so a change in key order or number
 * format fails here.
 */
#include "LarkspireShared/DriveActivity.h"
#include "LarkspireShared/ElantraActivity.h"
#include "platform/JsonDecode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using larkspire::shared::DriveActivityAttributes;
using larkspire::shared::ElantraActivityAttributes;
using platform::Date;
using platform::json::DecodingError;
using DriveState = DriveActivityAttributes::ContentState;
using CarState = ElantraActivityAttributes::ContentState;

// The message of the DecodingError that decoding `json` throws, or "" when it decodes.
template <class Record>
std::string decodingFailure(const std::string& json) {
  // Only a DecodingError is caught. Any other exception leaves the helper and fails the test that
  // called it.
  try {
    Record::fromJsonText(json);
  } catch (const DecodingError& e) {
    return e.what();
  }
  return "";
}

// Sets just the two required fields, speed and mode; the rest are absent rather than empty.
DriveState bareDriveState() {
  return DriveState(42, std::nullopt, "engaged", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// Optional fields that are unset must not appear as null. The slash in the road name must also
// come out unescaped.
TEST(DriveActivity, AbsentFieldsLeaveNoKeysAndKeysFollowTheFieldOrder) {
  EXPECT_EQ(bareDriveState().toJsonText(), R"({"speedMph":42,"mode":"engaged"})");
  DriveState full(61, 65, "manual", "Take over", "Turn left", "Main St/5th", "0.3 mi", 20);
  EXPECT_EQ(full.toJsonText(),
            R"({"speedMph":61,"setMph":65,"mode":"manual","alert":"Take over","maneuver":"Turn left",)"
            R"("road":"Main St/5th","distanceText":"0.3 mi","torvaneFps":20})");
  EXPECT_EQ(DriveState::fromJsonText(full.toJsonText()), full);
}

// Key order does not matter on reading, unknown keys are skipped, and null in an optional field
// reads as absent. Writing the record again therefore drops the "setMph" key instead of repeating
// the null.
TEST(DriveActivity, DecodingMinimalNullAndExtraKeys) {
  DriveState minimal = DriveState::fromJsonText(R"({"mode":"engaged","speedMph":42})");
  EXPECT_EQ(minimal, bareDriveState());
  EXPECT_EQ(DriveState::fromJsonText(minimal.toJsonText()), minimal);
  DriveState nullSet = DriveState::fromJsonText(R"({"speedMph":42,"setMph":null,"mode":"engaged","extra":[1]})");
  EXPECT_EQ(nullSet.setMph, std::nullopt);
  EXPECT_EQ(nullSet.toJsonText(), R"({"speedMph":42,"mode":"engaged"})");
}

// Whole-number fields take neither text nor 42.5, nor 1e30, which is whole but far beyond any
// 64-bit integer. An optional field may be missing, but with the wrong type it still fails. The
// last two rows have no key to blame, so they look for a word about the input as a whole.
TEST(DriveActivity, MalformedStatesFailNamingTheKey) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"speedMph":42})", "mode"},
      {R"({"speedMph":"42","mode":"engaged"})", "speedMph"},
      {R"({"speedMph":null,"mode":"engaged"})", "speedMph"},
      {R"({"speedMph":42.5,"mode":"engaged"})", "speedMph"},
      {R"({"speedMph":42,"mode":7})", "mode"},
      {R"({"speedMph":42,"mode":"m","setMph":"65"})", "setMph"},
      {R"({"speedMph":42,"mode":"m","alert":false})", "alert"},
      {R"({"speedMph":42,"mode":"m","torvaneFps":1e30})", "torvaneFps"},
      {R"([42,"engaged"])", "object"},
      {R"({"speedMph":42,"mode":"m")", "invalid JSON"},
  };
  for (const auto& [json, key] : cases) {
    std::string failure = decodingFailure<DriveState>(json);
    // JSON that decodes by mistake gives an empty failure text, in which no key can be found, so
    // that case fails here as well.
    EXPECT_NE(failure.find(key), std::string::npos) << json << " -> " << failure;
  }
}

// An unset optional and one holding "" or 0 are different states, and the JSON keeps them apart by
// writing the key.
TEST(DriveActivity, AbsentDiffersFromEmptyAndZero) {
  DriveState a = bareDriveState();
  DriveState b = a;
  b.alert = "";
  EXPECT_NE(a, b);
  EXPECT_EQ(b.toJsonText(), R"({"speedMph":42,"mode":"engaged","alert":""})");
  DriveState c = a;
  c.torvaneFps = 0;
  EXPECT_NE(a, c);
  // Unequal values may share a hash in general; this pins down that torvaneFps takes part in it.
  EXPECT_NE(a.hashValue(), c.hashValue());
  DriveState d = bareDriveState();
  // The second value is built separately, so equal contents, not a shared copy, must give the
  // equal hash.
  EXPECT_EQ(std::hash<DriveState>{}(a), std::hash<DriveState>{}(d));
}

// 978307200 is the start of 2001 (UTC) in Unix seconds, so one day later must be written as 86400.
// A date as text is refused.
TEST(DriveActivity, AttributesCountSecondsSince2001) {
  DriveActivityAttributes attributes(Date::fromSince1970(978307200.0 + 86400.0));
  EXPECT_EQ(attributes.toJsonText(), R"({"startedAt":86400})");
  // A quarter has an exact binary form, so plain equality is fair here.
  EXPECT_EQ(DriveActivityAttributes::fromJsonText(R"({"startedAt":86400.25})").startedAt.sinceReferenceDate, 86400.25);
  EXPECT_NE(decodingFailure<DriveActivityAttributes>("{}").find("startedAt"), std::string::npos);
  EXPECT_NE(decodingFailure<DriveActivityAttributes>(R"({"startedAt":"2001-01-02"})").find("startedAt"),
            std::string::npos);
}

// Online, engine and status text are the required fields; lock, charge, temperature and expiry are
// left unset.
CarState bareCarState() {
  return CarState(true, std::nullopt, false, std::nullopt, std::nullopt, "Idle", std::nullopt);
}

// A required false is still written, as "engineOn" shows; only unset optionals lose their keys.
// Charge and temperature are text, so "81%" keeps its sign.
TEST(ElantraActivity, AbsentFieldsLeaveNoKeysAndKeysFollowTheFieldOrder) {
  EXPECT_EQ(bareCarState().toJsonText(), R"({"online":true,"engineOn":false,"statusText":"Idle"})");
  CarState full(true, true, true, "81%", "40", "Running", Date{1000.5});
  EXPECT_EQ(full.toJsonText(),
            R"({"online":true,"locked":true,"engineOn":true,"hvSoc":"81%","ambientF":"40",)"
            R"("statusText":"Running","expiresAt":1000.5})");
  EXPECT_EQ(CarState::fromJsonText(full.toJsonText()), full);
}

TEST(ElantraActivity, DecodingMinimalNullAndExtraKeys) {
  CarState minimal = CarState::fromJsonText(R"({"statusText":"Idle","engineOn":false,"online":true,"x":{}})");
  EXPECT_EQ(minimal, bareCarState());
  CarState nulls =
      CarState::fromJsonText(R"({"online":true,"locked":null,"engineOn":false,"statusText":"Idle","expiresAt":null})");
  EXPECT_EQ(nulls, bareCarState());
  EXPECT_EQ(nulls.toJsonText(), bareCarState().toJsonText());
}

// Booleans are strict: neither the text "true" nor the number 1 passes. Null is an error in a
// required field such as "engineOn", though an optional one accepts it.
TEST(ElantraActivity, MalformedRecordsFailNamingTheKey) {
  const std::pair<const char*, const char*> states[] = {
      {R"({"online":true,"engineOn":false})", "statusText"},
      {R"({"online":"true","engineOn":false,"statusText":"s"})", "online"},
      {R"({"online":1,"engineOn":false,"statusText":"s"})", "online"},
      {R"({"online":true,"engineOn":null,"statusText":"s"})", "engineOn"},
      {R"({"online":true,"engineOn":false,"statusText":"s","locked":"yes"})", "locked"},
      {R"({"online":true,"engineOn":false,"statusText":"s","expiresAt":"soon"})", "expiresAt"},
  };
  for (const auto& [json, key] : states) {
    std::string failure = decodingFailure<CarState>(json);
    EXPECT_NE(failure.find(key), std::string::npos) << json << " -> " << failure;
  }
  // Each text holds one of the two required keys, so the message has to name the other.
  EXPECT_NE(decodingFailure<ElantraActivityAttributes>(R"({"startedAt":1})").find("actionLabel"), std::string::npos);
  EXPECT_NE(decodingFailure<ElantraActivityAttributes>(R"({"actionLabel":"Remote Start"})").find("startedAt"),
            std::string::npos);
}

TEST(ElantraActivity, AttributesRoundTrip) {
  ElantraActivityAttributes attributes("Remote Start", Date{86400});
  EXPECT_EQ(attributes.toJsonText(), R"({"actionLabel":"Remote Start","startedAt":86400})");
  auto back = ElantraActivityAttributes::fromJsonText(attributes.toJsonText());
  EXPECT_EQ(back.actionLabel, "Remote Start");
  EXPECT_EQ(back.startedAt, attributes.startedAt);
}

// Lock has three states: locked, unlocked and unknown. Unknown must not turn into unlocked, so
// false is written out while an unset lock leaves no key.
TEST(ElantraActivity, AbsentLockDiffersFromUnlockedAndExpiryCounts) {
  CarState absent = bareCarState();
  CarState unlocked = absent;
  unlocked.locked = false;
  EXPECT_NE(absent, unlocked);
  EXPECT_EQ(unlocked.toJsonText(), R"({"online":true,"locked":false,"engineOn":false,"statusText":"Idle"})");
  CarState early = absent;
  early.expiresAt = Date{100};
  CarState late = absent;
  // A difference of one millisecond is enough to make two states unequal.
  late.expiresAt = Date{100.001};
  EXPECT_NE(early, late);
  EXPECT_EQ(early, CarState::fromJsonText(early.toJsonText()));
  // Hashes agree after a round trip only if the expiry survives the text unchanged.
  EXPECT_EQ(std::hash<CarState>{}(early), std::hash<CarState>{}(CarState::fromJsonText(early.toJsonText())));
}

}  // namespace
