// The device's /v1 records: status, control, configuration and events.
#include "LarkspireKit/DeviceStatus.h"
#include "LarkspireKit/LarkspireConfig.h"

#include "platform/JsonDecode.h"

#include <gtest/gtest.h>

namespace larkspire {
namespace {

using platform::json::DecodingError;

// Exceptions from parsing and from fromJson both pass straight to the caller, which the
// EXPECT_THROW checks rely on.
template <class T>
T read(std::string_view text) {
  return T::fromJson(platform::json::parse(text));
}

// Sorting the keys keeps the expected texts independent of the order in which toJson adds its
// members.
template <class T>
std::string written(const T& record) {
  platform::json::Value out;
  record.toJson(out);
  return platform::json::write(out, {.sortedKeys = true});
}

// The slc and lateral objects are present but empty, which is enough for their records to read as
// default values.
constexpr const char* minimalStatus =
    R"({"sentinel":{"state":"idle"},"corrections_logged":3,"slc":{},"lateral":{},)"
    R"("learn_from_corrections":true,"events":2})";

TEST(DeviceStatusRecord, MinimalReplyReadsWithEveryOptionalAbsent) {
  auto s = read<DeviceStatus>(minimalStatus);
  EXPECT_EQ(s.sentinel.state, "idle");
  // These are optionals, so the expression asks whether a value is present. An armed that held
  // false would still fail the check.
  EXPECT_FALSE(s.sentinel.armed || s.sentinel.at || s.sentinel.reason || s.sentinel.armInSeconds);
  EXPECT_EQ(s.slc, SLCStatus{});
  EXPECT_EQ(s.lateral, LateralTune{});
  EXPECT_EQ(s.correctionsLogged, 3);
  EXPECT_TRUE(s.learnFromCorrections);
  EXPECT_EQ(s.events, 2);
  // Absent optionals are left out on writing and not written as null, so the minimal reply comes
  // back with the same members.
  EXPECT_EQ(written(s), R"({"corrections_logged":3,"events":2,"lateral":{},"learn_from_corrections":true,)"
                        R"("sentinel":{"state":"idle"},"slc":{}})");
}

TEST(DeviceStatusRecord, StrictReadingFailsTheWholeReply) {
  // Apart from the final array, each text differs from a readable reply in one place, so that
  // place alone must cause the failure. Whole-number fields refuse 3.5, 2.5 and 1e300, and
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, so it must throw and
  // not wrap round. The friction is refused as a number because tune values have to be strings.
  const char* bad[] = {
      R"({"corrections_logged":3,"slc":{},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":null,"corrections_logged":3,"slc":{},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{},"corrections_logged":3,"slc":{},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":[],"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":{},"lateral":"x","learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":{},"lateral":{},"learn_from_corrections":1,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3.5,"slc":{},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":{"offset_mph":2.5},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":{"offset_mph":1e300},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":{"offset_mph":"5"},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":3,"slc":{},"lateral":{"friction":0.1},"learn_from_corrections":true,"events":2})",
      R"({"sentinel":{"state":"x"},"corrections_logged":9223372036854775808,"slc":{},"lateral":{},"learn_from_corrections":true,"events":2})",
      R"([])",
  };
  for (const char* text : bad) EXPECT_THROW(read<DeviceStatus>(text), DecodingError) << text;
}

TEST(DeviceStatusRecord, TuneTextsAndExtraKeys) {
  auto s = read<DeviceStatus>(
      R"({"sentinel":{"state":"armed","armed":false,"at":1.5,"reason":"r","arm_in_s":30,"new":1},)"
      R"("corrections_logged":-1,"slc":{"mode":"auto","offset_mph":5},)"
      R"("lateral":{"friction":"0.100","lat_accel_factor":"-1e-3","lagd_toggle_delay":"+2"},)"
      R"("learn_from_corrections":false,"events":0,"newer_device_key":{"x":[1]}})");
  // The tune values stay as the device wrote them. Passing them through a double would lose the
  // trailing zeros of "0.100" and the sign of "+2".
  EXPECT_EQ(s.lateral.friction, "0.100");
  EXPECT_EQ(s.lateral.latAccelFactor, "-1e-3");
  EXPECT_EQ(s.lateral.lagdToggleDelay, "+2");
  EXPECT_EQ(s.slc.offsetMph, 5);
  EXPECT_EQ(s.sentinel.armInSeconds, 30);
  // Unknown keys are ignored on reading and gone on writing. The text "new" also begins
  // newer_device_key, so one search covers both extra keys.
  EXPECT_EQ(written(s).find("new"), std::string::npos);
  auto other = s;
  // Only a field of the nested record changes, so the comparison has to look inside sentinel to
  // see it.
  other.sentinel.reason.reset();
  EXPECT_NE(s, other);
}

// An explicit armed decides by itself: false beats the state "armed", and true beats "idle". Only
// when it is absent does the state count, and then it must be exactly "armed", so "Armed" and "
// armed" are not enough.
TEST(DeviceStatusRecord, IsArmed) {
  struct Case {
    const char* state;
    std::optional<bool> armed;
    bool isArmed;
  };
  const Case cases[] = {
      {"armed", std::nullopt, true}, {"armed", false, false}, {"Armed", true, true},
      {"idle", true, true},          {"Armed", std::nullopt, false}, {"idle", std::nullopt, false},
      {" armed", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SentinelStatus s{.state = c.state, .armed = c.armed};
    EXPECT_EQ(s.isArmed(), c.isArmed) << c.state;
  }
}

// A null reads the same as an absent key, but a value of the wrong type still throws, as with 1
// for a boolean or 1.5 for an integer.
TEST(ControlResultRecord, EveryKeyOptional) {
  EXPECT_EQ(read<ControlResult>("{}"), ControlResult{});
  EXPECT_EQ(read<ControlResult>(R"({"ok":null,"accepted":null,"sentry":null,"note":null,"sentry_disabled":null,)"
                                R"("learn_from_corrections":null,"offset_mph":null})"),
            ControlResult{});
  auto r = read<ControlResult>(R"({"ok":true,"note":"done","offset_mph":-3})");
  EXPECT_EQ(r.ok, true);
  EXPECT_EQ(r.note, "done");
  EXPECT_EQ(r.offsetMph, -3);
  EXPECT_THROW(read<ControlResult>(R"({"learn_from_corrections":1})"), DecodingError);
  EXPECT_THROW(read<ControlResult>(R"({"offset_mph":1.5})"), DecodingError);
  EXPECT_EQ(written(ControlResult{.ok = true}), R"({"ok":true})");
  // This text is written without sorting, so it also fixes the order in which toJson adds members.
  // There note follows sentry, although the initializer below names it last, because designated
  // initializers must follow the order of declaration.
  platform::json::Value out;
  ControlResult{.ok = true, .accepted = false, .sentry = "s", .sentryDisabled = true, .learnFromCorrections = false,
                .offsetMph = 2, .note = "n"}
      .toJson(out);
  EXPECT_EQ(platform::json::write(out), R"({"ok":true,"accepted":false,"sentry":"s","note":"n","sentry_disabled":true,)"
                                        R"("learn_from_corrections":false,"offset_mph":2})");
}

// The JSON form picks the kind: 1 is an integer and 1.5 a number. 18446744073709551615 is too
// large for a signed 64-bit integer and so falls back to a double, which makes it equal to the
// rounded literal in the table.
TEST(ConfigRecords, ConfigValueScalars) {
  struct Case {
    const char* json;
    ConfigValue value;
  };
  const Case cases[] = {
      {"true", ConfigValue(true)},
      {"1", ConfigValue(std::int64_t{1})},
      {"1.5", ConfigValue(1.5)},
      {"18446744073709551615", ConfigValue(18446744073709551615.0)},
      {"\"1\"", ConfigValue("1")},
      {"null", ConfigValue(nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(read<ConfigValue>(c.json), c.value) << c.json;
  EXPECT_EQ(read<ConfigValue>("1").kind(), ConfigValue::Case::integer);
  EXPECT_EQ(read<ConfigValue>("1.5").kind(), ConfigValue::Case::number);
  for (const char* bad : {"[1]", "{}"}) {
    // A try block is used in place of EXPECT_THROW because the message is checked too. If read
    // returns normally, ADD_FAILURE reports it.
    try {
      read<ConfigValue>(bad);
      ADD_FAILURE() << bad;
    } catch (const DecodingError& e) {
      EXPECT_NE(std::string(e.what()).find("unsupported JSON scalar"), std::string::npos);
    }
  }
  // The kind is part of equality here, so the integer 1 and the number 1.0 differ, whereas
  // JSONValue treats 1 and 1.0 as equal.
  EXPECT_NE(ConfigValue(std::int64_t{1}), ConfigValue(1.0));
  EXPECT_EQ(ConfigValue(nullptr), ConfigValue(nullptr));
  EXPECT_EQ(ConfigValue(0.5), ConfigValue(0.5));
}

TEST(ConfigRecords, PatchResultKeepsNullAndOrder) {
  auto r = read<ConfigPatchResult>(R"({"applied":{"SentryDisabled":true,"QuaybeamHost":null},"rejected":["b","a"]})");
  // A null is kept as an entry of its own; had it been dropped, at() would throw. The rejected
  // names keep the order of the reply and are not sorted.
  EXPECT_EQ(r.applied.at("QuaybeamHost"), ConfigValue(nullptr));
  EXPECT_EQ(r.applied.at("SentryDisabled"), ConfigValue(true));
  EXPECT_EQ(r.rejected, (std::vector<std::string>{"b", "a"}));
  EXPECT_THROW(read<ConfigPatchResult>(R"({"applied":{"x":[1]},"rejected":[]})"), DecodingError);
  EXPECT_THROW(read<ConfigPatchResult>(R"({"applied":{}})"), DecodingError);
}

TEST(ConfigRecords, ConfigIsStrict) {
  const char* good =
      R"({"LearnFromMyCorrections":true,"QuaybeamEnabled":false,"QuaybeamHost":"h","QuaybeamPort":9,)"
      R"("CorrectionsLoggedCount":4,"SentryDisabled":true,"Extra":1})";
  auto c = read<LarkspireConfig>(good);
  // The record stores the negative, so a SentryDisabled of true has to read as not armed.
  EXPECT_FALSE(c.sentryArmed());
  EXPECT_EQ(c.quaybeamPort, 9);
  // Extra was accepted on reading but is not part of the record, so it does not come back.
  EXPECT_EQ(written(c), R"({"CorrectionsLoggedCount":4,"LearnFromMyCorrections":true,"QuaybeamEnabled":false,)"
                        R"("QuaybeamHost":"h","QuaybeamPort":9,"SentryDisabled":true})");
  // One required key is missing in the first text, and the others hold a number where a boolean
  // belongs and a string where the port belongs.
  for (const char* bad : {
           R"({"LearnFromMyCorrections":true,"QuaybeamEnabled":false,"QuaybeamHost":"h","QuaybeamPort":9,"SentryDisabled":true})",
           R"({"LearnFromMyCorrections":true,"QuaybeamEnabled":false,"QuaybeamHost":"h","QuaybeamPort":9,"CorrectionsLoggedCount":4,"SentryDisabled":1})",
           R"({"LearnFromMyCorrections":true,"QuaybeamEnabled":false,"QuaybeamHost":"h","QuaybeamPort":"9","CorrectionsLoggedCount":4,"SentryDisabled":true})",
       }) {
    EXPECT_THROW(read<LarkspireConfig>(bad), DecodingError) << bad;
  }
  // These two functions translate between the enumerators and the key texts in the JSON. The
  // lookup is case-sensitive, so "sentryDisabled" finds nothing even though an enumerator is
  // spelled that way.
  EXPECT_EQ(LarkspireConfig::keyText(LarkspireConfig::CodingKeys::quaybeamPort), "QuaybeamPort");
  EXPECT_EQ(LarkspireConfig::codingKey("SentryDisabled"), LarkspireConfig::CodingKeys::sentryDisabled);
  EXPECT_FALSE(LarkspireConfig::codingKey("sentryDisabled"));
}

// What counts is whether a field is present, not its value. False, an empty host and port 0 are
// all written, and a patch holding just false is not empty. Testing the value instead would make
// it impossible to switch a setting off.
TEST(ConfigRecords, PatchWritesOnlyPresentFields) {
  ConfigPatch empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(written(empty), "{}");
  EXPECT_EQ(written(ConfigPatch{.sentryDisabled = false}), R"({"SentryDisabled":false})");
  EXPECT_FALSE(ConfigPatch{.sentryDisabled = false}.isEmpty());
  EXPECT_EQ(written(ConfigPatch{.quaybeamHost = ""}), R"({"QuaybeamHost":""})");
  EXPECT_EQ(written(ConfigPatch{.quaybeamPort = 0}), R"({"QuaybeamPort":0})");
}

TEST(EventRecords, ReadingAndWriting) {
  // The event carries both peak_delta and peakDelta. Only the first is a key of the record, so its
  // null leaves the field absent and the 3 is ignored. The count is 5 beside a single event,
  // because it is read as sent and not compared with the list.
  auto r = read<EventsResponse>(
      R"({"events":[{"eventId":"e1","kind":"bump","at":"2026-01-01T00:00:00Z","peak_delta":null,"peakDelta":3,)"
      R"("lat":47.3769,"lon":8.5417,"battery":87}],"count":5})");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.count, 5);
  const auto& e = r.events[0];
  EXPECT_EQ(e.id(), "e1");
  EXPECT_FALSE(e.peakDelta);
  EXPECT_EQ(e.battery, 87);
  EXPECT_EQ(written(e), R"({"at":"2026-01-01T00:00:00Z","battery":87,"eventId":"e1","kind":"bump",)"
                        R"("lat":47.3769,"lon":8.5417})");
  EXPECT_EQ(read<EventsResponse>(R"({"events":[],"count":2})").events.size(), 0u);
  // The battery is optional, but a fraction is refused and not rounded, and one bad event fails
  // the whole response.
  EXPECT_THROW(read<EventsResponse>(R"({"events":[{"eventId":"e","kind":"k","at":"t","battery":87.5}],"count":1})"),
               DecodingError);
  EXPECT_THROW(read<EventsResponse>(R"({"events":[{"eventId":"e","kind":"k"}],"count":1})"), DecodingError);
  // The count is required, so null is an error here and not another way of saying absent.
  EXPECT_THROW(read<EventsResponse>(R"({"events":[],"count":null})"), DecodingError);
  SentinelEvent a{.eventId = "e", .kind = "k", .at = "t"};
  SentinelEvent b = a;
  // A latitude of 0 is a real coordinate and must stay distinct from having none.
  b.lat = 0;
  EXPECT_NE(a, b);
  EXPECT_EQ(SentinelEvent::codingKey("peak_delta"), SentinelEvent::CodingKeys::peakDelta);
  EXPECT_FALSE(SentinelEvent::codingKey("peakDelta"));
}

// Coordinates print with the fewest digits that identify the number. Whole numbers gain ".0", so
// 45 becomes 45.0. Small ones turn to exponent form, so 0.00005 becomes 5e-05 while 0.0001 stays
// plain. A link needs both coordinates, and 0,0 counts as a position.
TEST(EventRecords, MapLinkNumberText) {
  struct Case {
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {47.3769, 8.5417, "/?q=47.3769,8.5417"},
      {45, -9, "/?q=45.0,-9.0"},
      {0, 0, "/?q=0.0,0.0"},
      {0.00005, 1, "/?q=5e-05,1.0"},
      {-33.8688, 151.2093, "/?q=-33.8688,151.2093"},
      {0.0001, 0.1, "/?q=0.0001,0.1"},
      {1, std::nullopt, std::nullopt},
      {std::nullopt, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SentinelEvent e{.eventId = "e", .kind = "k", .at = "t", .lat = c.lat, .lon = c.lon};
    auto url = e.mapURL();
    // This has to be an ASSERT, because the last check dereferences the expected query whenever a
    // link was returned.
    ASSERT_EQ(url.has_value(), c.query.has_value());
    if (!url) continue;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(url->rfind("https://", 0), 0u);
    auto path = url->find('/', 8);
    EXPECT_EQ(url->substr(path), *c.query);
  }
}

}  // namespace
}  // namespace larkspire
