/*
 * Pins how a reply body from the car server becomes a StatusPayload and when decoding fails
 * instead. The tests hand JSON text to StatusPayload::decode and look at the telemetry strings and
 * command entries it returns. An optional field that is missing or null comes back without a
 * value, whereas a value of the wrong JSON type, or an entry lacking its id or cmd, throws
 * StatusDecodeError for the whole reply. The ok field is the tested exception: a value it can't
 * use merely leaves it empty. Equality and hashing of ElantraCommandEntry are covered last, since
 * a set of entries depends on both.
 */
#include "LarkspireCar/Elantra/StatusPayload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

namespace larkspire::car {
namespace {

using testing::HasSubstr;

// Replies that decode, with what they must decode to.
TEST(StatusPayloadTest, DecodesWhatTheCarServerSends) {
  // Unknown keys sit at three levels here: extra, new_key and unknown. They must be skipped
  // without a type check, which is why new_key may hold a number among telemetry values that are
  // otherwise strings.
  const auto full = StatusPayload::decode(R"({
    "last_seen": 1700000000.5, "last_seen_age": 12, "extra": {"ignored": [1, 2]},
    "telemetry": {"boot_mode_name": "NORMAL", "door_lock": "Locked", "door_status": "closed", "engine": "off",
                  "gear": "P", "hood": "closed", "trunk": "Closed", "ign": "off", "hv_soc": "80%",
                  "odometer": "12408", "ambient_f": "64", "drv_seat_heat": "0", "ast_seat_heat": "1",
                  "park_ac": "on", "batt_12v_warn": "0", "lat": "37.77", "lon": "-122.41", "new_key": 5},
    "commands": [{"id": "c2", "ts": 1700000001, "cmd": "start", "arg1": "72", "state": "queued", "ok": 1,
                  "message": "sent", "unknown": null},
                 {"id": "c1", "cmd": "lock"}]})");
  EXPECT_EQ(full.last_seen, 1700000000.5);
  EXPECT_EQ(full.last_seen_age, 12);
  ASSERT_TRUE(full.telemetry);
  EXPECT_EQ(full.telemetry->hv_soc, "80%");
  EXPECT_EQ(full.telemetry->gear, "P");
  EXPECT_EQ(full.telemetry->park_ac, "on");
  EXPECT_EQ(full.telemetry->lon, "-122.41");
  ASSERT_TRUE(full.commands);
  ASSERT_EQ(full.commands->size(), 2u);
  // The members are compared by position. The fifth has no key in the reply and stays empty, and
  // ok, sent as the number 1, arrives as true.
  EXPECT_EQ((*full.commands)[0],
            (ElantraCommandEntry{"c2", 1700000001, "start", "72", std::nullopt, "queued", true, "sent"}));
  EXPECT_EQ((*full.commands)[1], (ElantraCommandEntry{"c1", std::nullopt, "lock", {}, {}, {}, {}, {}}));

  const auto empty = StatusPayload::decode("{}");
  EXPECT_FALSE(empty.last_seen || empty.last_seen_age || empty.telemetry || empty.commands);
  const auto nulls = StatusPayload::decode(R"({"last_seen": null, "telemetry": null, "commands": null})");
  EXPECT_FALSE(nulls.last_seen || nulls.telemetry || nulls.commands);
  // An empty array differs from no array: commands then holds an empty vector, while the empty
  // object above leaves it without a value.
  EXPECT_EQ(StatusPayload::decode(R"({"commands": []})").commands, std::vector<ElantraCommandEntry>{});
}

TEST(StatusPayloadTest, OkIsReadLenientlyAndNeverRejectsAnEntry) {
  struct Case {
    const char* ok;
    std::optional<bool> expected;
  };
  // Whole numbers count as zero or not zero, so 2 and -3 are true, and 1.0 is whole too. A
  // fraction, a number as large as 1e300, a string, a container, null or a missing key gives no
  // value.
  const Case cases[] = {
      {R"("ok": true)", true},   {R"("ok": false)", false}, {R"("ok": 1)", true},      {R"("ok": 2)", true},
      {R"("ok": 0)", false},     {R"("ok": -3)", true},     {R"("ok": 1.0)", true},    {R"("ok": "true")", std::nullopt},
      {R"("ok": null)", std::nullopt}, {R"("ok": 0.5)", std::nullopt}, {R"("ok": {})", std::nullopt},
      {R"("ok": [])", std::nullopt},   {R"("ok": 1e300)", std::nullopt}, {R"("x": 1)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto payload =
        StatusPayload::decode(std::string(R"({"commands": [{"id": "a", "cmd": "horn", )") + c.ok + "}]}");
    // at(0) throws if the entry was dropped, so each case also shows that an unusable ok leaves
    // its entry in place.
    EXPECT_EQ(payload.commands->at(0).ok, c.expected) << c.ok;
  }
}

// Every reply that must be rejected as a whole, with the words its failure carries.
TEST(StatusPayloadTest, RejectsTheWholeReplyOnAnyWrongValue) {
  struct Case {
    std::string body;
    std::string words;
  };
  // The words carry the path to the offending value, with indices counted from 0: in the reply
  // whose second entry has no id, the path is commands[1].id, and the good first entry does not
  // save the reply. A null id counts as missing, while the number 7 is a type error. The byte 0xFF
  // can't occur in UTF-8, so that body already fails as JSON.
  const Case cases[] = {
      {"", "invalid JSON"},
      {"not json", "invalid JSON"},
      {"[1, 2]", "expected an object"},
      {std::string("{\"telemetry\": {\"engine\": \"\xff\"}}"), "invalid JSON"},
      {R"({"last_seen": "1700000000"})", "last_seen: expected a number, found a string"},
      {R"({"telemetry": "none"})", "telemetry: expected an object"},
      {R"({"telemetry": {"hv_soc": 80}})", "telemetry.hv_soc: expected a string, found a number"},
      {R"({"telemetry": {"lat": 37.7}})", "telemetry.lat"},
      {R"({"commands": {}})", "commands: expected an array"},
      {R"({"commands": [{"id": "a", "cmd": "x"}, {"cmd": "lock"}]})", "commands[1].id: missing"},
      {R"({"commands": [{"id": null, "cmd": "lock"}]})", "commands[0].id: missing"},
      {R"({"commands": [{"id": 7, "cmd": "lock"}]})", "commands[0].id: expected a string, found a number"},
      {R"({"commands": [{"id": "a"}]})", "commands[0].cmd: missing"},
      {R"({"commands": [{"id": "a", "cmd": "x", "ts": "1"}]})", "commands[0].ts: expected a number"},
      {R"({"commands": [{"id": "a", "cmd": "x", "state": 1}]})", "commands[0].state"},
      {R"({"commands": ["lock"]})", "commands[0]: expected an object"},
  };
  for (const auto& c : cases) {
    try {
      StatusPayload::decode(c.body);
      // This records a failure without leaving the loop, so the remaining bodies are still tried.
      ADD_FAILURE() << "decoded: " << c.body;
    } catch (const StatusDecodeError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.words)) << c.body;
      EXPECT_THAT(e.what(), HasSubstr("status could not be read")) << c.body;
    }
  }
}

TEST(StatusPayloadTest, EntriesDifferingOnlyInTheirTimeStampAreNotEqual) {
  const ElantraCommandEntry a{"c1", 1.0, "lock", {}, {}, {}, {}, {}};
  ElantraCommandEntry b = a;
  b.ts = 2.0;
  EXPECT_NE(a, b);
  ElantraCommandEntry c = a;
  c.ok = false;
  EXPECT_NE(a, c);
  // The repeated a collapses, while b differs in ts alone and c in ok alone, which leaves three.
  const std::unordered_set<ElantraCommandEntry> set{a, b, c, a};
  EXPECT_EQ(set.size(), 3u);
  // Equal entries must hash equally, or the set could hold the same entry twice.
  EXPECT_EQ(std::hash<ElantraCommandEntry>{}(a), std::hash<ElantraCommandEntry>{}(ElantraCommandEntry(a)));
}

}  // namespace
}  // namespace larkspire::car
