// The recordings API's records: strict keyed reading (a wrong type or a missing required member
// anywhere fails the whole reply with the client's decoding error), the derived date, name,
// video flag and cameras, equality, and the three action bodies as written.
#include "LarkspireCar/Drives/DrivesModels.h"

#include "LarkspireKit/ZavodClient.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace larkspire::car {
namespace {

using namespace DrivesAPI;

// Feeds JSON texts to ZavodClient::decode and compares the records that come out, then runs encode
// the other way for the actions. The helpers read and expectRefused are the two ways in: one
// returns the record and lets an error escape, the other demands a ZavodError of kind decoding.
// The tests for lists, details and summaries check accepted texts first and a table of refused
// ones after. No state is shared between tests, so they can run in any order.
template <class T>
T read(std::string_view json) {
  return ZavodClient::decode<T>(json);
}

// A normal return is recorded as a failure, and so is a ZavodError of another kind. An exception
// of another type isn't caught here and fails the test through gtest. The JSON goes into the
// message because the callers loop over many texts.
template <class T>
void expectRefused(std::string_view json) {
  try {
    read<T>(json);
    ADD_FAILURE() << "read: " << json;
  } catch (const ZavodError& e) {
    EXPECT_EQ(e.kind(), ZavodError::Case::decoding) << json;
  }
}

TEST(DriveListRecord, ReadsFlagsAndRoutesAndRefusesWholeReplies) {
  auto empty = read<Local>(R"({"routes":[]})");
  EXPECT_TRUE(empty.routes.empty());
  EXPECT_EQ(empty.partialHistory, std::nullopt);
  EXPECT_EQ(empty.scanIncomplete, std::nullopt);
  // A null optional member reads the same as an absent one, and an unknown member is ignored
  // whatever its type.
  auto flags = read<Local>(R"({"routes":[],"partialHistory":null,"scanIncomplete":true,"extra":[1]})");
  EXPECT_EQ(flags.partialHistory, std::nullopt);
  EXPECT_EQ(flags.scanIncomplete, true);

  auto full = read<Local>(
      R"({"routes":[{"routeId":"a","displayName":"Coast","segmentCount":12,"startTime":1797400800.5,)"
      R"("fileTime":1797400900,"preserved":true,"connectUrl":"https://connect.example/a","x":{}},{"routeId":"a"}]})");
  ASSERT_EQ(full.routes.size(), 2u);  // duplicates stay
  const Route& a = full.routes[0];
  EXPECT_EQ(a.displayName, "Coast");
  EXPECT_EQ(a.segmentCount, 12);
  EXPECT_DOUBLE_EQ(*a.startTime, 1797400800.5);
  EXPECT_EQ(a.preserved, true);
  EXPECT_EQ(a.connectUrl, "https://connect.example/a");
  const Route& bare = full.routes[1];
  EXPECT_EQ(bare.id(), "a");
  EXPECT_EQ(bare.date(), std::nullopt);
  EXPECT_EQ(bare.customName(), std::nullopt);

  // One bad route refuses the whole list. Keys are case-sensitive, so "routeid" leaves the
  // required routeId missing. Numbers aren't rounded or clamped: 12.5 is not an integer and 1e300
  // fits no integer type. A 1 or 0 is not taken for a bool.
  for (const char* bad : {
           R"({})", R"({"routes":null})", R"([])", R"({"routes":[{"displayName":"x"}]})",
           R"({"routes":[{"routeid":"a"}]})", R"({"routes":[{"routeId":7}]})",
           R"({"routes":[{"routeId":"a","segmentCount":12.5}]})", R"({"routes":[{"routeId":"a","segmentCount":"12"}]})",
           R"({"routes":[{"routeId":"a","segmentCount":1e300}]})", R"({"routes":[{"routeId":"a","preserved":1}]})",
           R"({"routes":[{"routeId":"a","startTime":"1"}]})", R"({"routes":[null]})", R"({"routes":[],"partialHistory":0})",
       }) {
    expectRefused<Local>(bad);
  }
}

TEST(DriveListRecord, DateAndCustomNameFollowTheirRules) {
  struct Case {
    std::string json;
    std::optional<double> date;  // seconds since 1970
    std::optional<std::string> name;
  };
  // A start time counts only above zero, otherwise the file time is tried by the same rule: -5
  // with 20 gives 20, and a lone file time of 0 gives no date. A display name is custom unless it
  // is empty or equals the route id exactly, so a single space and "R" for route "r" both count.
  const std::vector<Case> cases = {
      {R"({"routeId":"r","startTime":0,"fileTime":20})", 20, std::nullopt},
      {R"({"routeId":"r","startTime":-5,"fileTime":20})", 20, std::nullopt},
      {R"({"routeId":"r","startTime":10,"fileTime":20})", 10, std::nullopt},
      {R"({"routeId":"r","fileTime":0})", std::nullopt, std::nullopt},
      {R"({"routeId":"r","displayName":"r"})", std::nullopt, std::nullopt},
      {R"({"routeId":"r","displayName":""})", std::nullopt, std::nullopt},
      {R"({"routeId":"r","displayName":" "})", std::nullopt, " "},
      {R"({"routeId":"r","displayName":"R"})", std::nullopt, "R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto route = read<Route>(c.json);
    auto date = route.date();
    // Stops the test on a mismatch, so that *c.date below is read only when both sides hold a
    // value.
    ASSERT_EQ(date.has_value(), c.date.has_value());
    if (date) EXPECT_DOUBLE_EQ(date->since1970(), *c.date);
    EXPECT_EQ(route.customName(), c.name);
  }
}

// Views can use the id to follow a drive across reloads, while equality has to notice a change in
// any other field, here only the connectUrl.
TEST(DriveListRecord, EqualityCoversEveryFieldAndIdentityOnlyTheRouteId) {
  auto a = read<Route>(R"({"routeId":"r","connectUrl":"https://a"})");
  auto b = read<Route>(R"({"routeId":"r","connectUrl":"https://b"})");
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
  auto c = read<Route>(R"({"routeId":"r","connectUrl":"https://a"})");
  EXPECT_EQ(a, c);
  EXPECT_EQ(a.hash(), c.hash());
  std::unordered_set<Route> set{a, b, c};
  // a and c are equal and collapse into one entry; b shares their route id but differs in its URL,
  // so it stays as the second.
  EXPECT_EQ(set.size(), 2u);
}

TEST(DriveDetailRecord, ReadsEveryFieldAndRefusesWholeReplies) {
  auto bare = read<DetailReply>(R"({"route":{"routeId":"r"}})");
  EXPECT_EQ(bare.route.routeId, "r");
  // Absent collections stay nullopt rather than turning into empty ones, so a caller must test
  // them before use.
  EXPECT_FALSE(bare.route.segments || bare.route.warnings || bare.route.videoBytes || bare.route.availability);

  auto d = read<DetailReply>(
      R"({"route":{"routeId":"r","displayName":"x","segmentCount":2,"availability":"uploading_logs","playable":false,)"
      R"("reason":"Waiting","warnings":["text",{"message":"m"},5,null],"videoBytes":{"qcamera":1048576},)"
      R"("preserved":false,"inventoryComplete":true,"segments":[{"segmentName":"r--0","number":0},)"
      R"({"segmentName":"r--1","number":1,"files":{"qcamera":true,"dcamera":true,"fcamera":true,"other":true},)"
      R"("logBytes":{"rlog":1000.5},"startTime":1,"endTime":61}]}})")
               .route;
  ASSERT_TRUE(d.warnings);
  // Warnings are kept as raw JSON values because their shape varies. A null inside the array is an
  // element of its own and counts towards the four.
  ASSERT_EQ(d.warnings->size(), 4u);
  EXPECT_EQ((*d.warnings)[0].kind(), JSONValue::Kind::string);
  EXPECT_EQ((*d.warnings)[1].kind(), JSONValue::Kind::object);
  EXPECT_EQ((*d.warnings)[2].kind(), JSONValue::Kind::number);
  EXPECT_EQ((*d.warnings)[3].kind(), JSONValue::Kind::null);
  EXPECT_DOUBLE_EQ(d.videoBytes->at("qcamera"), 1048576.0);
  EXPECT_EQ(d.preserved, false);
  ASSERT_EQ(d.segments->size(), 2u);
  const Segment& s = (*d.segments)[1];
  // The order is the record's own, not the reply's: the JSON names qcamera, dcamera, fcamera and
  // the result runs the other way. The key "other" is true as well but is no camera, so it appears
  // only in the files map.
  EXPECT_EQ(s.cameras(), (std::vector<std::string>{"fcamera", "dcamera", "qcamera"}));
  EXPECT_TRUE(s.hasVideo());
  EXPECT_TRUE(s.files->at("other"));
  EXPECT_DOUBLE_EQ(s.logBytes->at("rlog"), 1000.5);

  // Null is accepted for an optional member but not for a map's value or for the required segment
  // number, so {"qcamera":null} fails the reply. The faults sit at several depths to show that an
  // error deep inside a segment still refuses everything.
  for (const char* bad : {
           R"({})", R"({"route":null})", R"({"route":{}})", R"({"route":{"routeId":"r","videoBytes":{"qcamera":null}}})",
           R"({"route":{"routeId":"r","warnings":{}}})", R"({"route":{"routeId":"r","segments":[{"segmentName":"s"}]}})",
           R"({"route":{"routeId":"r","segments":[{"segmentName":"s","number":null}]}})",
           R"({"route":{"routeId":"r","segments":[{"segmentName":"s","number":3.5}]}})",
           R"({"route":{"routeId":"r","segments":[{"segmentName":5,"number":3}]}})",
           R"({"route":{"routeId":"r","segments":[{"segmentName":"s","number":3,"files":{"qcamera":1}}]}})",
           R"({"route":{"routeId":"r","segments":[{"segmentName":"s","number":3,"files":{"qcamera":null}}]}})",
           R"({"route":{"routeId":"r","segments":[{"segmentName":"s","number":3,"logBytes":{"rlog":"1"}}]}})",
           R"({"route":{"routeId":"r","segments":[null]}})",
       }) {
    expectRefused<DetailReply>(bad);
  }
}

// hasVideo looks at qcamera alone, while cameras lists whichever known cameras are true.
TEST(SegmentRecord, VideoFlagCamerasAndEquality) {
  struct Case {
    std::string files;  // the "files" member, or empty for none
    bool video;
    std::vector<std::string> cameras;
  };
  // The third row has fcamera true and qcamera false: one camera is listed, yet there is no video.
  // In the last row "FCAMERA" doesn't count, since the keys are compared by case.
  const std::vector<Case> cases = {
      {"", false, {}},
      {R"({})", false, {}},
      {R"({"fcamera":true,"qcamera":false})", false, {"fcamera"}},
      {R"({"qcamera":true,"ecamera":false,"dcamera":true})", true, {"dcamera", "qcamera"}},
      {R"({"rlog":true,"FCAMERA":true})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    // An empty string leaves the member out altogether, which is a different input from the "{}"
    // of the second row.
    auto s = read<Segment>(R"({"segmentName":"s","number":1)" + (c.files.empty() ? "" : ",\"files\":" + c.files) + "}");
    EXPECT_EQ(s.hasVideo(), c.video);
    EXPECT_EQ(s.cameras(), c.cameras);
  }
  auto none = read<Segment>(R"({"segmentName":"s","number":1})");
  auto empty = read<Segment>(R"({"segmentName":"s","number":1,"files":{}})");
  EXPECT_EQ(none.id(), empty.id());
  EXPECT_NE(none, empty);  // an empty map is not an absent one
  auto logs1 = read<Segment>(R"({"segmentName":"s","number":1,"logBytes":{"a":1,"b":2}})");
  auto logs2 = read<Segment>(R"({"segmentName":"s","number":1,"logBytes":{"b":2,"a":1}})");
  EXPECT_EQ(logs1, logs2);
  // The maps were written in opposite key order, so equality and hash must both depend on the
  // contents and not on the order of arrival.
  EXPECT_EQ(logs1.hash(), logs2.hash());
  EXPECT_NE(logs1, none);
}

// No member is required here, so "{}" is a valid summary, but a member that is present still has
// to have the right type.
TEST(SegmentSummaryRecord, EveryFieldOptionalNothingCoerced) {
  auto empty = read<SegmentSummary>("{}");
  EXPECT_FALSE(empty.segmentName || empty.gaps || empty.sampleCoverageComplete || empty.estimatedDistanceMeters);
  EXPECT_EQ(read<SegmentSummary>(R"({"sampleCoverageComplete":null})").sampleCoverageComplete, std::nullopt);
  auto full = read<SegmentSummary>(
      R"({"segmentName":"s","source":"qlog","observedCarSpanSeconds":59.5,"estimatedDistanceMeters":1200,)"
      R"("observedLatActiveSeconds":50,"observedLongActiveSeconds":40,"gaps":{"gps":2,"can":0},"sampleCoverageComplete":false})");
  EXPECT_EQ(full.source, "qlog");
  // Gap counts are read as doubles, and a count of zero is as valid as any other.
  EXPECT_DOUBLE_EQ(full.gaps->at("gps"), 2);
  EXPECT_EQ(full.sampleCoverageComplete, false);
  // The top level has to be an object: an array and a bare null are refused, although null is fine
  // for a member such as sampleCoverageComplete.
  for (const char* bad : {R"({"gaps":{"gps":null}})", R"({"estimatedDistanceMeters":"12"})", "[]", "null",
                          R"({"sampleCoverageComplete":1})"})
    expectRefused<SegmentSummary>(bad);
}

// The comparison is on the exact text, so a change in member order or spacing fails here even
// where the JSON would mean the same.
TEST(ActionBodies, CarryExactlyTheirThreeMembersInOrder) {
  EXPECT_EQ(ZavodClient::encode(Rename{"2026-12-16--08-00", "Coast \"road\""}),
            R"({"action":"rename","routeId":"2026-12-16--08-00","name":"Coast \"road\""})");
  // The flag is written out when false too; leaving it out would make a request to stop preserving
  // look incomplete.
  EXPECT_EQ(ZavodClient::encode(Preserve{"r", false}), R"({"action":"preserve","routeId":"r","preserved":false})");
  EXPECT_EQ(ZavodClient::encode(Preserve{"r", true}), R"({"action":"preserve","routeId":"r","preserved":true})");
  // Delete is built from the route id alone, and the encoder adds the confirmed member by itself.
  EXPECT_EQ(ZavodClient::encode(Delete{"r"}), R"({"action":"delete","routeId":"r","confirmed":true})");
}

}  // namespace
}  // namespace larkspire::car
