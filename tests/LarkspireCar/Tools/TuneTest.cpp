// The tune screen's words and findings, and the accept flow against the fake device's Auto Learn
// report over loopback: a confirmed save, a re-read that fails, a finding that changed, a car
// that moved, and replies that confirm nothing.
#include "LarkspireCar/Tools/TuneStore.h"

#include "LarkspireCar/Tools/SoftwareTestSupport.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceSoftware.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <limits>
#include <string>

namespace larkspire::car {
namespace {

using testing::done;
using testing::orreryRoot;
using testing::ToolsTest;
// Plain checks come first: they build findings by hand or parse JSON straight into a store's
// report, then compare text, parsed rows and the permission to accept. The fixture tests then run
// the store against the fake device, where an accept reads the report again, compares it with the
// finding it was given, posts, and loads once more. Counting the requests the device received
// tells a refusal, which posts nothing, from a reply that failed to confirm. The report must be
// loaded before a finding can be taken from it.
const double inf = std::numeric_limits<double>::infinity();
// A well-formed assessment, 64 characters within 0-9 and a-f. The bad cases depart from this shape
// by length or by one foreign character.
const std::string hex64(64, 'c');

// Holds ICU's default locale at en_US for a scope and puts the former one back. The default
// belongs to the whole process, so without the restore later tests would format numbers by it too.
class EnUS {
 public:
  EnUS() {
    // ICU calls do nothing when handed a status that already holds a failure, so it must start at
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    saved_ = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
  }
  ~EnUS() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }

 private:
  icu::Locale saved_;
};

// Fills the aggregate by position: parameter, current value, target, delta, count, reason,
// assessment, source route. A field added or moved in TuneFinding must be matched here.
TuneFinding finding(std::optional<double> target, std::optional<std::string> assessment) {
  return {"ff_gain_left", std::nullopt, target, std::nullopt, std::nullopt, "", std::move(assessment), std::nullopt};
}

// Both halves must hold: a target that percent() can show as a number, and an assessment of
// exactly 64 lower-case hex digits. 1e-300 is finite yet fails, since as a percentage it shows as
// the dash.
TEST(TuneFinding, AcceptableOnlyWithATargetItCanShowAnd64LowerCaseHexDigits) {
  struct Case {
    std::optional<double> target;
    std::optional<std::string> assessment;
    bool acceptable;
  };
  const Case cases[] = {
      {0.47, hex64, true},
      {0.47, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::nullopt, hex64, false},
      {inf, hex64, false},
      {std::nan(""), hex64, false},
      {1e-300, hex64, false},  // a target no parameter can be: shown as the mark, never sent
      {1e300, hex64, false},
      {0.47, std::nullopt, false},
      {0.47, std::string(63, 'c'), false},
      {0.47, std::string(65, 'c'), false},
      {0.47, std::string(63, 'c') + "g", false},
      {0.47, std::string(63, 'c') + "A", false},
      {0.47, std::string(63, 'c') + " ", false},
      {0.47, std::string(60, 'c') + "\uff41", false},  // a full-width "a": 64 characters, not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(finding(c.target, c.assessment).acceptable(), c.acceptable) << c.assessment.value_or("none");
  // Equality looks at the target but the id does not, so a finding whose target moves from 0.47 to
  // 0.5 keeps its identity while no longer comparing equal.
  TuneFinding a = finding(0.47, hex64), b = finding(0.5, hex64);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(std::hash<TuneFinding>{}(a), std::hash<TuneFinding>{}(finding(0.47, hex64)));
}

TEST(TuneText, ReasonsHeadingsAndPercents) {
  EnUS locale;
  EXPECT_EQ(TuneText::reason(std::nullopt), "");
  EXPECT_EQ(TuneText::reason(""), "");
  // A code without a phrase of its own is made readable: underscores become spaces and the first
  // letter a capital.
  EXPECT_EQ(TuneText::reason("some_new_code"), "Some new code");
  EXPECT_EQ(TuneText::reason("waiting_for_ignition_off"), "Drive analysis starts after the ignition turns off.");
  // The sizes pin the tables, so adding or dropping an entry must be matched here.
  EXPECT_EQ(TuneText::status().size(), 8u);
  EXPECT_EQ(TuneText::reasons().size(), 20u);
  EXPECT_EQ(TuneText::headings().size(), 13u);
  // The dead-zone headings take the part after the prefix as their band: a doubled underscore is
  // tolerated, "low_speed" gives "low", and no band leaves the brackets empty. An unknown key
  // falls back to spaced words, with dashes treated like underscores.
  const std::pair<const char*, const char*> headings[] = {
      {"ff_gain_left", "Steering response in left turns"},
      {"center_deadband_mid", "Straight-road dead zone (mid)"},
      {"center_deadband__mid", "Straight-road dead zone (mid)"},
      {"center_deadband_low_speed", "Straight-road dead zone (low)"},
      {"center_deadband", "Straight-road dead zone ()"},
      {"lag-delay_ms", "Lag delay ms"},
  };
  for (const auto& [key, text] : headings) EXPECT_EQ(TuneText::heading(key), text) << key;
  // The input is a fraction: 12.5 becomes 1250 and, with the en_US grouping, "1,250%". 0.123456 is
  // rounded to two decimals, while 0.00001 keeps the digit that would otherwise round to zero.
  const std::pair<std::optional<double>, const char*> percents[] = {
      {0.5, "50%"},        {0.123456, "12.35%"}, {-0.02, "-2%"},        {12.5, "1,250%"},
      {0, "0%"},           {0.0001, "0.01%"},    {0.00001, "0.001%"},   {-0.00005, "-0.005%"},
      {0.00000001, "1e-06%"}, {0.1234, "12.34%"}, {0.123, "12.3%"},      {std::nullopt, "\u2013"},
      {inf, "\u2013"},     {std::nan(""), "\u2013"},
      // No parameter is a percentage past 10^15 or a speck under 10^-15: the mark, not an exponent.
      {1e-300, "\u2013"}, {-1e-300, "\u2013"}, {1e14, "\u2013"}, {-1e300, "\u2013"}, {1e12, "100,000,000,000,000%"},
  };
  for (const auto& [x, text] : percents) EXPECT_EQ(TuneText::percent(x), text) << x.value_or(-1);
}

TEST(TuneStoreFindings, FromTheRecordedTables) {
  struct Case {
    const char* details;
    std::vector<std::string> parameters;
  };
  // Route suggestions are a fallback for an empty coordinate table: in the second case both
  // coordinate rows are dropped, one for its reason and one for its null target, yet the route row
  // is still not used. In the third case the same reason does not drop a route row, but a null
  // parameter does. The last case keeps duplicates, reads the number 7 as a name and accepts rows
  // of three cells.
  const Case cases[] = {
      {R"(null)", {}},
      {R"({"Recorded coordinate recommendations":[["a",1,2,3,"controller_checks_did_not_support_change"],["b",1,null,3,"x"]],)"
       R"("Recorded route suggestions":[["r",0.1,3,"x"]]})", {}},
      {R"({"Recorded coordinate recommendations":[],"Recorded route suggestions":[["r",0.1,3,"controller_checks_did_not_support_change"],[null,1]]})",
       {"r"}},
      {R"({"Recorded coordinate recommendations":[["a","0.4","0.5",3,"x"],[7,1,2],["a",1,3]]})", {"a", "7", "a"}},
  };
  for (const Case& c : cases) {
    TuneStore store;
    store.report = JSONValue::parse(std::string(R"({"current":{"details":)") + c.details + "}}");
    std::vector<std::string> got;
    for (const auto& f : store.findings()) got.push_back(f.parameter);
    EXPECT_EQ(got, c.parameters) << c.details;
  }
  TuneStore store;
  // Covers the joins by parameter: the later of two assessments for "a" wins, "b" has no
  // assessment cell and takes the offroad hash, and the count 12.9 is cut to 12.
  store.report = JSONValue::parse(R"({"current":{"details":{
      "Offroad assessment hash":"off",
      "Recorded suggestion assessments":[["a","first"],["a","second"],["b"]],
      "Recorded suggestion sources":[["a","route-1"]],
      "Recorded coordinate recommendations":[["a","0.4","0.5",12.9,"r"],["b",null,2,1],["c",1,2]]}}})");
  const auto f = store.findings();
  ASSERT_EQ(f.size(), 3u);
  // The delta is written as 0.5 - 0.4, not 0.1, because the comparison is exact and the two
  // doubles differ.
  EXPECT_EQ(f[0], (TuneFinding{"a", 0.4, 0.5, 0.5 - 0.4, 12, "r", "second", "route-1"}));
  // Row "b" has a target but a null current value, so there is nothing to subtract from.
  EXPECT_EQ(f[1].delta, std::nullopt);
  EXPECT_EQ(f[1].assessment, "off");
  EXPECT_EQ(f[2].sourceRoute, std::nullopt);
  TuneStore routes;
  // In a route row the second cell is the change itself, not a current value. With no target the
  // finding can be shown but not accepted.
  routes.report = JSONValue::parse(R"({"current":{"details":{"Recorded route suggestions":[["a",-0.1,4,"x"]]}}})");
  EXPECT_EQ(routes.findings().at(0), (TuneFinding{"a", std::nullopt, std::nullopt, -0.1, 4, "x", std::nullopt, std::nullopt}));
  EXPECT_FALSE(routes.findings().at(0).acceptable());
}

TEST(TuneStoreFindings, CanAccept) {
  // A missing preference refuses. The string "yes" counts as parked and a null "valid" does not
  // block, whereas an explicit false does.
  const std::pair<const char*, bool> cases[] = {
      {R"({})", false},
      {R"({"preference":{"parked":true}})", true},
      {R"({"preference":{"parked":"yes","valid":null}})", true},
      {R"({"preference":{"parked":true,"valid":false}})", false},
      {R"({"preference":{"parked":false}})", false},
  };
  for (const auto& [report, can] : cases) {
    TuneStore store;
    store.report = JSONValue::parse(report);
    EXPECT_EQ(store.canAccept(), can) << report;
    // An accept under way refuses another whatever the report says, so even the rows that were
    // true must now give false.
    store.accepting = true;
    EXPECT_FALSE(store.canAccept());
  }
}

class TuneStoreTest : public ToolsTest {
 protected:
  // Loads over loopback and gives the first finding. at() throws on an empty list, which ends the
  // test where an index would read past the end.
  TuneFinding first() {
    EXPECT_TRUE(value(settle(store.load())));
    auto all = store.findings();
    EXPECT_FALSE(all.empty());
    return all.at(0);
  }
  // Runs the accept to its end, including any load that follows it, so the callers can check the
  // settled state.
  void accept(const TuneFinding& f) { value(settle(done(store.accept(f)))); }
  // Counts from the start of the test, not since the last call. Loops therefore expect zero
  // throughout or compare with a count taken earlier.
  std::size_t posts() const { return device.requestsFor(orreryRoot + "settings/flm-finding/accept").size(); }
  std::size_t reads() const { return device.requestsFor(orreryRoot + "flm/training-results").size(); }

  fakes::FakeSoftware software{device};
  TuneStore store;
};

TEST_F(TuneStoreTest, AConfirmedAcceptSavesAndTellsSo) {
  const TuneFinding f = first();
  ASSERT_TRUE(f.acceptable());
  accept(f);
  ASSERT_EQ(posts(), 1u);
  // Both sides are parsed, so spacing in the body does not matter. The assessment sent is the one
  // the report gave for this finding.
  EXPECT_EQ(JSONValue::parse(device.requestsFor(orreryRoot + "settings/flm-finding/accept")[0].body),
            JSONValue::parse(R"({"parameter":"ff_gain_left","target":0.47,"assessment":")" + std::string(64, 'a') + "\"}"));
  EXPECT_EQ(store.toast, "Steering response in left turns saved for your next drive");
  EXPECT_EQ(store.error, std::nullopt);
  EXPECT_TRUE(store.accepted.contains("ff_gain_left"));
  EXPECT_FALSE(store.accepting);
  EXPECT_EQ(reads(), 3u) << "the first load, the re-read before, the load after";
}

// JSON that is no report tells nothing of the tune: the load fails in the app's words and keeps
// the report it had, and an accept whose re-read gets one sends nothing.
TEST_F(TuneStoreTest, ARepliedDocumentThatIsNoReportFailsTheLoadAndKeepsTheReport) {
  const std::string unreadable = "Unexpected reply: The zavod sent a reply this app can't read.";
  const TuneFinding f = first();
  const auto kept = store.report;
  for (const char* reply : {"{}", "[]", "\"report\"", "null", "0", "true", R"({"current":null})", R"({"current":[1]})",
                            R"({"preference":{"parked":true}})"}) {
    SCOPED_TRACE(reply);
    software.setReport(reply);
    // A new store shows that nothing is taken from the bad reply, while the loaded one shows that
    // an earlier report survives it.
    TuneStore fresh;
    EXPECT_FALSE(value(settle(fresh.load())));
    EXPECT_EQ(fresh.report, std::nullopt);
    EXPECT_EQ(fresh.error, unreadable);
    EXPECT_FALSE(value(settle(store.load())));
    EXPECT_EQ(store.report, kept);
    EXPECT_EQ(store.error, unreadable);
    // The finding is still acceptable and the kept report still holds it, so it is the failed
    // re-read that stops the post.
    accept(f);
    EXPECT_EQ(posts(), 0u);
    EXPECT_EQ(store.error, unreadable);
  }
  software.setReport(fakes::FakeSoftware::sampleReport());
  EXPECT_TRUE(value(settle(store.load())));
  EXPECT_EQ(store.error, std::nullopt);
}

TEST_F(TuneStoreTest, AFailedReReadSendsNothing) {
  const TuneFinding f = first();
  // Scripted after first() has loaded, so the 503 meets the re-read inside accept(). The device's
  // own words become the error, and accepting must be cleared or no later accept could start.
  device.script("GET", orreryRoot + "flm/training-results", testing::json(R"({"error":"Auto Learn is busy"})", 503));
  accept(f);
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(store.error, "Auto Learn is busy");
  EXPECT_TRUE(store.accepted.empty());
  EXPECT_FALSE(store.accepting);
}

TEST_F(TuneStoreTest, RefusalsSendNothing) {
  struct Case {
    std::string report;
    std::string error;
  };
  // In order: the car is no longer parked; the same parameter and assessment now carry the target
  // 0.5; the finding is gone from a report that is otherwise readable.
  const Case cases[] = {
      {fakes::FakeSoftware::sampleReport(false, 10), std::string(TuneStore::parkFirst)},
      {R"({"current":{"details":{"Recorded coordinate recommendations":[["ff_gain_left",0.42,0.5,3,"x"]],)"
       R"("Offroad assessment hash":")" + std::string(64, 'a') + R"("}},"preference":{"parked":true}})",
       std::string(TuneStore::findingsChanged)},
      {R"({"current":{"details":{}},"preference":{"parked":true}})", std::string(TuneStore::findingsChanged)},
  };
  for (const Case& c : cases) {
    // The case before left its own report on the device, so a parked one is put back before the
    // finding is taken.
    software.setReport(fakes::FakeSoftware::sampleReport(true, 10));
    const TuneFinding f = first();
    software.setReport(c.report);
    // Taken after first(), whose load also counts as a read.
    const std::size_t before = reads();
    accept(f);
    EXPECT_EQ(posts(), 0u);
    EXPECT_EQ(store.error, c.error);
    EXPECT_EQ(reads(), before + 1) << "no load after a refusal";
  }
}

TEST_F(TuneStoreTest, RepliesThatDoNotConfirmAndFailuresLeaveNothingAccepted) {
  // A success status is not enough: the reply must name the parameter that was sent. A missing
  // name, an empty body and another parameter's name are all unconfirmed, and a refusal shows the
  // device's own message.
  const std::pair<fakes::Reply, std::string> cases[] = {
      {testing::json(R"({"status":"saved"})"), std::string(TuneStore::notConfirmed)},
      {testing::json(""), std::string(TuneStore::notConfirmed)},
      {testing::json(R"({"status":"saved","parameter":"ff_gain_right"})"), std::string(TuneStore::notConfirmed)},
      {testing::json(R"({"error":"Settings are locked"})", 423), "Settings are locked"},
  };
  const TuneFinding f = first();
  for (const auto& [reply, error] : cases) {
    software.setAcceptReply(reply);
    // The load after the request clears the error, as every successful load does; with it
    // failing the error stays to be seen.
    std::optional<Outcome<int>> outcome;
    start(done(store.accept(f)), outcome);
    // After the first case posts() is already above zero, so the wait rests on the error alone.
    // That works because each round ends with the error cleared.
    ASSERT_TRUE(loop.runUntil([&] { return posts() > 0 && store.error.has_value(); }));
    EXPECT_EQ(store.error, error);
    ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(store.accepted.empty());
    EXPECT_EQ(store.toast, std::nullopt);
    EXPECT_EQ(store.error, std::nullopt);
  }
}

TEST_F(TuneStoreTest, NonAcceptableFindingsAndASecondAcceptDoNothing) {
  const TuneFinding f = first();
  // Upper-case digits make this finding unacceptable; had it been posted, the count at the end
  // would be two.
  accept(finding(0.5, std::string(64, 'A')));
  std::optional<Outcome<int>> a, b;
  // Both are started before the loop is run to its end, so the second meets the first still under
  // way. It must complete without posting, since the wait needs both outcomes.
  start(done(store.accept(f)), a);
  start(done(store.accept(f)), b);
  ASSERT_TRUE(loop.runUntil([&] { return a && b; }));
  EXPECT_EQ(posts(), 1u);
}

}  // namespace
}  // namespace larkspire::car
