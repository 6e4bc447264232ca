// The dashboard's reply records: strict keyed reading (a wrong type anywhere fails the whole
// reply, through the client's decoding error), the computed engaged share, drive equality,
// model names and ISO 8601 stamps.
#include "LarkspireCar/Home/HomeAPI.h"

#include "LarkspireKit/ZavodClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace larkspire::car {
namespace {

using namespace HomeAPI;

// T appears only in the return type, so it can't be deduced and each call has to name the record,
// as in read<Drive>(...).
template <class T>
T read(std::string_view json) {
  return ZavodClient::decode<T>(json);
}

// The reply fails as a whole with the client's decoding error.
template <class T>
void expectRefused(std::string_view json) {
  // Only ZavodError is caught. Any other exception escapes and GoogleTest reports the whole test
  // as failed, whereas a reply that decodes by mistake only records a failure with its JSON, and
  // the caller's loop carries on to the next case.
  try {
    read<T>(json);
    ADD_FAILURE() << "read: " << json;
  } catch (const ZavodError& e) {
    EXPECT_EQ(e.kind(), ZavodError::Case::decoding) << json;
  }
}

// Reads a fixture whole, by a path under the source tree so that the working directory doesn't
// matter. A file that can't be opened yields an empty string here, so the trouble first shows in
// the caller's read.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LARKSPIRE_SOURCE_DIR) + "/tests/LarkspireCar/Home/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Presence checks use ASSERT because a failed one leaves the test before the next lines
// dereference that optional. EXPECT is enough for plain values, where later checks can still run.
TEST(DriveStatsRecord, ReadsAWholeReply) {
  const DriveStats s = read<DriveStats>(fixture("drive-stats.json"));
  EXPECT_EQ(s.isMetric, true);
  ASSERT_TRUE(s.analysis);
  EXPECT_EQ(s.analysis->running, true);
  EXPECT_EQ(s.analysis->pending, 3);
  EXPECT_EQ(s.analysis->state, "analysing");
  ASSERT_TRUE(s.totals);
  EXPECT_EQ(s.totals->drives, 128);
  EXPECT_DOUBLE_EQ(*s.totals->engagedPercent(), 75);  // computed; the sent "engagedPercent" is ignored
  ASSERT_TRUE(s.week && s.week->days);
  // Fatal, because the lines below index day 1 and a shorter list would be read out of bounds.
  ASSERT_EQ(s.week->days->size(), 3u);
  EXPECT_EQ((*s.week->days)[1].id(), "2026-12-15");
  // A day without a distance stays nullopt and isn't turned into 0.
  EXPECT_EQ((*s.week->days)[1].distanceMeters, std::nullopt);
  EXPECT_EQ(s.week->timezone, "Europe/Berlin");
  ASSERT_TRUE(s.lastDrive);
  EXPECT_EQ(s.lastDrive->id(), "2026-12-16--08-00");
  EXPECT_EQ(s.lastDrive->complete, false);
  EXPECT_EQ(s.lastDrive->reason, "Camera segment missing");
  EXPECT_EQ(s.lastDrive->segmentCount, 3);
  ASSERT_TRUE(s.recentDrives);
  EXPECT_EQ((*s.recentDrives)[1].ignored, true);
  ASSERT_TRUE(s.records);
  EXPECT_EQ((*s.records)[1].unit, "days");
  ASSERT_TRUE(s.models);
  EXPECT_EQ((*s.models)[1].id(), "Experimental");
  ASSERT_TRUE(s.coverage);
  EXPECT_EQ(s.coverage->partialRoutes, 3);
  EXPECT_EQ(s.coverage->ignoredRoutes, 2);
}

TEST(DriveStatsRecord, AbsentAndNullAndEmpty) {
  const DriveStats empty = read<DriveStats>("{}");
  // The optionals are tested for presence, not value, so even an isMetric sent as false would fail
  // this line.
  EXPECT_FALSE(empty.isMetric || empty.analysis || empty.totals || empty.week || empty.lastDrive ||
               empty.recentDrives || empty.records || empty.models || empty.coverage);
  EXPECT_FALSE(read<DriveStats>(R"({"analysis":null})").analysis);
  // An empty object is not the same as null: analysis itself is present, while the members inside
  // it are absent.
  const auto analysis = read<DriveStats>(R"({"analysis":{}})").analysis;
  ASSERT_TRUE(analysis);
  EXPECT_FALSE(analysis->running || analysis->pending || analysis->state || analysis->failed);
  const Drive bare = read<Drive>(R"({"routeId":"r"})");
  // routeId alone makes a Drive. Comparing whole records also shows that no other field was filled
  // with a default.
  EXPECT_EQ(bare, Drive{.routeId = "r"});
  // A JSON integer is accepted for a floating-point field; the reverse, 12.5 for a count, is
  // refused in the next test.
  EXPECT_EQ(read<Drive>(R"({"routeId":"r","distanceMeters":1500})").distanceMeters, 1500.0);
  EXPECT_EQ(read<DriveStats>(R"({"totals":{"drives":12}})").totals->drives, 12);
}

TEST(DriveStatsRecord, OneBadValueAnywhereFailsTheWholeReply) {
  // The cases cover a root that isn't an object, a required routeId or date that is missing, null,
  // a number or spelt "RouteId", fractions and strings for counts, 1 or "true" for booleans, an
  // object where an array belongs, and a count too large for an integer. In the lists the first
  // element can be good: one bad neighbour is not dropped but sinks the reply.
  for (const char* json : {
           R"([])",
           R"("stats")",
           R"({"recentDrives":[{"routeId":"a"},{"distanceMeters":5}]})",
           R"({"recentDrives":[{"routeId":null}]})",
           R"({"recentDrives":[{"routeId":7}]})",
           R"({"recentDrives":[{"RouteId":"a"}]})",
           R"({"week":{"days":[{"distanceMeters":5}]}})",
           R"({"week":{"days":[{"date":20261216}]}})",
           R"({"totals":{"drives":12.5}})",
           R"({"totals":{"drives":"12"}})",
           R"({"lastDrive":{"routeId":"a","ignored":1}})",
           R"({"lastDrive":{"routeId":"a","ignored":"true"}})",
           R"({"isMetric":"true"})",
           R"({"records":{"id":"x"}})",
           R"({"models":[{"name":"a"},"b"]})",
           R"({"coverage":{"partialRoutes":1e300}})",
       }) {
    expectRefused<DriveStats>(json);
  }
}

TEST(DriveStatsRecord, EngagedShareOfTheTotals) {
  struct Case {
    std::optional<double> engaged, duration, percent;
  };
  // 1800 of 3600 seconds gives 50, and zero engaged time gives a real 0. A missing operand or a
  // duration that is zero, negative or NaN gives no percentage. NaN needs its own case because it
  // compares false with everything, so a test for "<= 0" alone would let it through.
  for (const Case& c : {
           Case{1800, 3600, 50}, Case{0, 3600, 0}, Case{1800, 0, std::nullopt}, Case{1800, -5, std::nullopt},
           Case{std::nullopt, 3600, std::nullopt}, Case{1800, std::nullopt, std::nullopt},
           Case{1800, std::nan(""), std::nullopt},
       }) {
    // Designated initialisers must follow the declaration order of Totals, hence duration before
    // engaged.
    Totals t{.durationSeconds = c.duration, .engagedSeconds = c.engaged};
    EXPECT_EQ(t.engagedPercent(), c.percent);
  }
  // 4000 / 3600 * 100 is about 111.11: the share is not capped at 100.
  const Totals over{.durationSeconds = 3600, .engagedSeconds = 4000};
  EXPECT_NEAR(*over.engagedPercent(), 111.11, 0.01);
}

TEST(DriveStatsRecord, DrivesAreEqualOnlyWhenEveryFieldIs) {
  // An absent flag and one sent as false are different values, so equality must not treat them as
  // the same drive.
  const Drive absent = read<Drive>(R"({"routeId":"a"})");
  const Drive included = read<Drive>(R"({"routeId":"a","ignored":false})");
  EXPECT_NE(absent, included);
  const char* full = R"({"routeId":"a","startTime":1,"model":"m","ignored":true,"segmentCount":2})";
  EXPECT_EQ(read<Drive>(full), read<Drive>(full));
}

TEST(MonitorRecord, ReadsStrictly) {
  const Monitor empty = read<Monitor>("{}");
  EXPECT_FALSE(empty.deviceType || empty.sampledAt || empty.cpuPercent || empty.memory || empty.batteryVoltage ||
               empty.storage || empty.recordingStorage || empty.uptimeSeconds);
  EXPECT_FALSE(read<Monitor>(R"({"memory":null})").memory);
  const auto memory = read<Monitor>(R"({"memory":{}})").memory;
  ASSERT_TRUE(memory);
  EXPECT_FALSE(memory->percent || memory->totalMiB);
  EXPECT_EQ(read<Monitor>(R"({"cpuPercent":12})").cpuPercent, 12.0);
  // The two storage fields are independent; sending one doesn't fill the other.
  const Monitor disks = read<Monitor>(R"({"storage":{"freeGiB":3}})");
  EXPECT_TRUE(disks.storage);
  EXPECT_FALSE(disks.recordingStorage);
  // Keys are exact and case-sensitive.
  EXPECT_FALSE(read<Monitor>(R"({"cpu_percent":5,"CpuPercent":5})").cpuPercent);
  // An empty array does not pass for an empty object, so "memory":[] is refused although
  // "memory":{} is read above.
  for (const char* json : {R"({"cpuPercent":"12"})", R"({"storage":5})", R"({"memory":[]})", R"({"deviceType":3})",
                           R"([])"}) {
    expectRefused<Monitor>(json);
  }
}

TEST(ModelStatusRecord, ReadsStrictly) {
  // An empty catalog is present with size 0, while a missing one is nullopt. Within an entry, id
  // is required and name is optional.
  EXPECT_EQ(read<ModelStatus>(R"({"catalog":[]})").catalog->size(), 0u);
  EXPECT_FALSE(read<ModelStatus>("{}").catalog);
  EXPECT_FALSE(read<ModelStatus>(R"({"catalog":[{"id":"a"}]})").catalog->front().name);
  const auto lab = read<ModelStatus>(R"({"laboratory":{}})").laboratory;
  ASSERT_TRUE(lab);
  EXPECT_FALSE(lab->active);
  for (const char* json : {R"({"catalog":[{"id":"a"},{"name":"b"}]})", R"({"catalog":[{"id":null}]})",
                           R"({"catalog":[{"id":3}]})", R"({"pendingNextStart":1})", R"({"pendingNextStart":"true"})"}) {
    expectRefused<ModelStatus>(json);
  }
}

TEST(ModelStatusRecord, NamesOfModelIds) {
  // The adjacent literals join into one JSON text. The repeated id "a" is accepted by the decoder,
  // so choosing between the two entries is left to name().
  const ModelStatus s = read<ModelStatus>(
      R"({"catalog":[{"id":"a","name":"Alpha"},{"id":"b"},{"id":"e","name":""},{"id":"a","name":"Second"},)"
      R"({"id":" ","name":"Blank"}]})");
  // No id, or an empty one, gives no name. Any other id gives its catalog name or, failing that,
  // the id itself, so the caller still has something to show.
  EXPECT_EQ(s.name(std::nullopt), std::nullopt);
  EXPECT_EQ(s.name(""), std::nullopt);
  EXPECT_EQ(s.name("a"), "Alpha");       // the first entry of that id
  EXPECT_EQ(s.name("b"), "b");           // an entry without a name
  EXPECT_EQ(s.name("e"), "");            // an empty name is a name
  EXPECT_EQ(s.name("zz"), "zz");         // unknown
  EXPECT_EQ(s.name("A"), "A");           // case-sensitive
  EXPECT_EQ(s.name(" a"), " a");         // nothing trimmed
  EXPECT_EQ(s.name(" "), "Blank");       // a blank id is looked up
  EXPECT_EQ(ModelStatus{}.name("a"), "a");  // no catalog
  EXPECT_EQ(read<ModelStatus>(R"({"catalog":[]})").name("a"), "a");
}

TEST(SoftwareRecord, ReadsStrictly) {
  const Software empty = read<Software>("{}");
  EXPECT_FALSE(empty.installed || empty.updater || empty.operations);
  EXPECT_FALSE(read<Software>(R"({"installed":null})").installed);
  EXPECT_TRUE(read<Software>(R"({"installed":{}})").installed);
  // The numeric commit does not cause a refusal: strictness does not reach into "history" here.
  EXPECT_FALSE(read<Software>(R"({"history":[{"commit":5}]})").installed);
  EXPECT_EQ(read<Software>(R"({"updater":{"failedCount":3}})").updater->failedCount, 3);
  EXPECT_EQ(read<Software>(R"({"operations":{"progress":{"percent":42}}})").operations->progress->percent, 42.0);
  for (const char* json : {R"({"updater":{"failedCount":2.5}})", R"({"updater":{"finalizedUpdateReady":1}})",
                           R"({"updater":{"finalizedUpdateReady":"true"}})",
                           R"({"operations":{"progress":{"percent":"42"}}})", R"({"updater":{"osUpdate":true}})",
                           R"({"operations":{"automaticInstalls":"no"}})", R"([])"}) {
    expectRefused<Software>(json);
  }
}

TEST(DeviceStateAndWeatherRecords, ReadStrictly) {
  const DeviceState state = read<DeviceState>(R"({"state":"onroad"})");
  EXPECT_EQ(state.state, "onroad");
  EXPECT_FALSE(state.maxAgeMs);
  expectRefused<DeviceState>(R"({"maxAgeMs":"5"})");
  expectRefused<Weather>(R"({"temperatureC":"21"})");
  expectRefused<Weather>(R"({"status":1})");
  // A misspelt key counts as absent, so an optional field just stays empty; for a required one
  // such as routeId the same slip refuses the reply.
  EXPECT_FALSE(read<Weather>(R"({"TemperatureC":21})").temperatureC);
}

TEST(IsoDates, BothFormsAndNothingElse) {
  const double noon = 1772366400;  // 2026-03-01 12:00:00 UTC
  struct Case {
    std::optional<std::string> text;
    std::optional<double> since1970;
  };
  // Offsets are taken off to reach UTC: 14:00+02:00 is 14 - 2 = 12, and 07:30-04:30 is 7:30 + 4:30
  // = 12. Refused are a missing zone, a bare date, a bare number, a day that doesn't exist, a
  // point without digits and trailing text.
  for (const Case& c : {
           Case{std::nullopt, std::nullopt},
           Case{"", std::nullopt},
           Case{"2026-03-01T12:00:00Z", noon},
           Case{"2026-03-01T12:00:00.250Z", noon + 0.25},
           Case{"2026-03-01T14:00:00+02:00", noon},
           Case{"2026-03-01T07:30:00-04:30", noon},
           Case{"2026-03-01T12:00:00", std::nullopt},
           Case{"2026-03-01", std::nullopt},
           Case{"1772366400", std::nullopt},
           Case{"2026-02-30T12:00:00Z", std::nullopt},
           Case{"2026-03-01T12:00:00.Z", std::nullopt},
           Case{"2026-03-01T12:00:00Zjunk", std::nullopt},
       }) {
    auto d = date(c.text);
    // Fatal, so that the next line dereferences since1970 only when the case has one. The null
    // text needs value_or to be printable.
    ASSERT_EQ(d.has_value(), c.since1970.has_value()) << c.text.value_or("(none)");
    if (d) EXPECT_DOUBLE_EQ(d->since1970(), *c.since1970) << *c.text;
  }
}

}  // namespace
}  // namespace larkspire::car
