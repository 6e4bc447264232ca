/*
 * Checks how the phone's own model pick and the one reported by the zavod are compared, which of
 * them stands, and what reaches the pick file. The first group tests the plain rules on Pick
 * values: same model, same pick, who wins, parsing and the wire form. The PickStoreTest group runs
 * a store over a temporary folder, where pickHere() records a local choice and meet() takes in the
 * zavod's report. Both change the current pick, and meet() also keeps the last pick heard, which
 * later calls need to tell a repeated report from a new one. Times are passed in as arguments, so
 * the results don't depend on the real clock.
 */
#include "TorvaneServer/Host/PickStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Logger.h"
#include "support/KeptAside.h"
#include "support/TempFolder.h"

using namespace torvane::server;
using Pick = PickStore::Pick;
using Value = platform::json::Value;

namespace {

const std::string shaA = std::string(64, 'a');
const std::string shaB = std::string(64, 'b');
const std::string refA = std::string(40, '1');
const std::string refB = std::string(40, '2');
// The phone's time in these tests. Zavod stamps use small numbers such as 500.0, so a mix-up of
// the two clocks shows at once.
const double T = 1'800'000'000;

// The two fixed nullopts are the size and the name, which the comparison tests leave out.
Pick pick(std::optional<std::string> sha, std::optional<std::string> ref, double at, std::string by = "here",
          std::optional<double> zavodAt = std::nullopt) {
  return Pick{std::move(sha), std::move(ref), std::nullopt, std::nullopt, at, std::move(by), zavodAt};
}

// A report as the zavod sends it: an age in seconds, which the store turns into phone time, and
// optionally `at`, a stamp on the zavod's own clock.
Value zavodPick(const std::string& sha, double age, std::optional<double> at = std::nullopt) {
  Value v = {{"sha256", sha}, {"age_s", age}};
  if (at) v["at"] = *at;
  return v;
}

class PickStoreTest : public ::testing::Test {
 protected:
  // Declared before `layout`, which is built from its path; members are initialised in this order.
  testing_support::TempFolder folder;
  torvane::registry::CacheLayout layout{folder.path()};

  // Reads the disk anew at every call, so the checks see what was saved and not what the store
  // holds in memory.
  Value file() { return platform::json::parse(platform::readFile(layout.pickURL())); }
  std::string fileText() { return platform::readFile(layout.pickURL()); }
  bool hasFile() { return std::filesystem::exists(layout.pickURL()); }
};

TEST(PickModels, SameModelComparesRefsWhenBothHaveOneElseDigests) {
  struct Case {
    Pick a, b;
    bool same;
  };
  const Case cases[] = {
      {pick(shaA, refA, 0), pick(shaB, refA, 0), true},            // refs decide
      {pick(shaA, refA, 0), pick(shaA, refB, 0), false},           // refs decide
      {pick(shaA, refA, 0), pick(shaA, std::nullopt, 0), true},    // one ref: by digest
      {pick(shaA, std::nullopt, 0), pick(shaB, std::nullopt, 0), false},
      {pick(std::nullopt, refA, 0), pick(shaA, std::nullopt, 0), false},  // a digest is missing
  };
  // Asked both ways round, since the answer must not depend on which pick comes first.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.sameModel(c.b), c.same);
    EXPECT_EQ(c.b.sameModel(c.a), c.same);
  }
}

TEST(PickModels, SamePickBoundsAreStrict) {
  struct Case {
    Pick a, b;
    bool same;
  };
  // With a zavod stamp on both sides the stamps decide and must be less than 1 s apart: 100.0 and
  // 100.999 match although the phone's times differ by 60 s. Otherwise the phone's times must be
  // less than 5 s apart, so exactly 5 is already a different pick, in either direction.
  const Case cases[] = {
      {pick(shaA, {}, T), pick(shaA, {}, T + 4.999), true},
      {pick(shaA, {}, T), pick(shaA, {}, T + 5), false},
      {pick(shaA, {}, T + 5), pick(shaA, {}, T), false},
      {pick(shaA, {}, T, "zavod", 100.0), pick(shaA, {}, T + 60, "zavod", 100.999), true},
      {pick(shaA, {}, T, "zavod", 100.0), pick(shaA, {}, T, "zavod", 101.0), false},
      // Only one zavod stamp: the phone's times decide.
      {pick(shaA, {}, T, "zavod", 100.0), pick(shaA, {}, T + 1, "here"), true},
      {pick(shaA, {}, T), pick(shaB, {}, T), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.samePick(c.b), c.same) << c.a.at << " " << c.b.at;
}

TEST(PickModels, ZavodWinsByTheFirstRuleThatApplies) {
  struct Case {
    const char* what;
    Pick mine, theirs;
    std::optional<Pick> heardBefore;
    bool zavodWins;
  };
  // The order of the rules matters, and several rows would turn out otherwise on times alone. In
  // the first two the zavod wins with a pick 100 s older than the phone's. In the third it loses
  // with one 100 s newer, because stamps 42.0 and 42.5 mark it as the pick heard before. The last
  // three have nothing heard and compare times, where a tie goes to the phone.
  const Case cases[] = {
      {"the phone followed the zavod", pick(shaA, {}, T + 100, "zavod"), pick(shaB, {}, T, "zavod"), std::nullopt, true},
      {"the zavod has moved on from what the phone picked", pick(shaA, {}, T + 100), pick(shaB, {}, T, "zavod"),
       pick(shaA, {}, T - 50, "zavod"), true},
      {"the zavod repeats a pick the phone answered", pick(shaA, {}, T), pick(shaB, {}, T + 100, "zavod", 42.0),
       pick(shaB, {}, T + 3, "zavod", 42.5), false},
      {"newer zavod pick", pick(shaA, {}, T), pick(shaB, {}, T + 10, "zavod"), std::nullopt, true},
      {"older zavod pick", pick(shaA, {}, T + 10), pick(shaB, {}, T, "zavod"), std::nullopt, false},
      {"equal times keep the phone's", pick(shaA, {}, T), pick(shaB, {}, T, "zavod"), std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PickStore::zavodWins(c.mine, c.theirs, c.heardBefore), c.zavodWins) << c.what;
}

TEST(PickModels, ParseKeepsOnlyValidValues) {
  // A bad field is dropped by itself and the rest survives: the ref is not a full one, the name is
  // empty and the stamp is negative, while 12.9 bytes is cut to 12. The "by" inside the object is
  // ignored in favour of the argument.
  Value object = {{"sha256", shaA},  {"ref", "ABC"},   {"nbytes", 12.9},
                  {"name", ""},      {"zavod_at", -1}, {"by", "zavod"}};
  auto parsed = PickStore::parse(object, T, "here");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (Pick{shaA, std::nullopt, 12, std::nullopt, T, "here", std::nullopt}));

  // An upper-case digest and a numeric ref are both refused, which leaves nothing to identify a
  // model, so there is no pick at all.
  EXPECT_FALSE(PickStore::parse(Value{{"sha256", std::string(64, 'A')}, {"ref", 7}}, T, "here"));
  EXPECT_FALSE(PickStore::parse(Value::array(), T, "here"));
  // Zero, negative, textual and huge sizes lose the size alone. The result is dereferenced
  // unchecked because the valid ref still makes a pick.
  for (Value size : {Value(0), Value(-5), Value("12"), Value(1e300), Value(18446744073709551615ull)}) {
    EXPECT_FALSE(PickStore::parse(Value{{"ref", refA}, {"nbytes", size}}, T, "here")->nbytes) << size.dump();
  }
  // The last argument names the key that holds the zavod's stamp: with "at" the value is 55.5, and
  // the 1.0 under "zavod_at" is not used.
  auto stamped = PickStore::parse(Value{{"ref", refA}, {"at", 55.5}, {"zavod_at", 1.0}}, T, "zavod", "at");
  EXPECT_EQ(stamped->zavodAt, 55.5);
}

TEST(PickModels, NamesAreCutAtTwoHundredCharactersWithoutSplittingASequence) {
  EXPECT_EQ(PickStore::leadingCharacters(std::string(250, 'n'), 200), std::string(200, 'n'));
  // Two-byte letters: 250 of them are 500 bytes; the cut keeps 200 whole ones.
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(PickStore::leadingCharacters(accented, 200), accented.substr(0, 400));
  // A letter with a combining accent is one character of three bytes.
  std::string combined;
  for (int i = 0; i < 201; ++i) combined += "e\xCC\x81";
  EXPECT_EQ(PickStore::leadingCharacters(combined, 200), combined.substr(0, 600));
  // Four-byte symbols after 199 letters: the 200th character is one whole symbol.
  std::string mixed = std::string(199, 'x') + "\xF0\x9F\x9A\x97\xF0\x9F\x9A\x97";
  EXPECT_EQ(PickStore::leadingCharacters(mixed, 200), std::string(199, 'x') + "\xF0\x9F\x9A\x97");
  EXPECT_EQ(PickStore::leadingCharacters("short", 200), "short");

  Value object = {{"sha256", shaA}, {"name", std::string(250, 'n')}};
  EXPECT_EQ(PickStore::parse(object, T, "zavod")->name, std::string(200, 'n'));
}

TEST(PickModels, WireFormRoundsTheAgeAndNeverGoesBelowZero) {
  EXPECT_TRUE(PickStore::wire(std::nullopt, T).is_null());
  Pick p{shaA, std::nullopt, 42, "Model", T, "here", std::nullopt};
  // The age is 12.345 s and is sent as 12.3. The absent ref is sent as null, not left out.
  Value wire = PickStore::wire(p, T + 12.345);
  EXPECT_EQ(wire, (Value{{"sha256", shaA}, {"ref", nullptr}, {"nbytes", 42}, {"name", "Model"}, {"age_s", 12.3}, {"by", "here"}}));
  // Here the pick lies 0.04 s ahead of the given time, as after a small clock correction, and the
  // age must not come out negative.
  EXPECT_EQ(PickStore::wire(p, T - 0.04)["age_s"], 0.0);
}

TEST_F(PickStoreTest, FirstZavodPickWithoutAFileBecomesTheCurrentPick) {
  PickStore store(layout);
  EXPECT_FALSE(store.current());
  // The report says "here" from the zavod's point of view; the phone has to store it as "zavod".
  // An age of 10 s becomes T − 10 in phone time, while 1234.5 is kept apart as the zavod's stamp.
  Value theirs = {{"sha256", shaA}, {"ref", refA}, {"name", "North"}, {"nbytes", 99}, {"age_s", 10}, {"at", 1234.5}, {"by", "here"}};
  auto standing = store.meet(&theirs, T);
  Pick expected{shaA, refA, 99, "North", T - 10, "zavod", 1234.5};
  ASSERT_TRUE(standing);
  EXPECT_EQ(*standing, expected);
  // The heard pick is saved with its identity and times but without name or size, which is why the
  // reloaded one below has neither.
  EXPECT_EQ(file(), (Value{{"at", T - 10},
                          {"by", "zavod"},
                          {"heard", {{"at", T - 10}, {"ref", refA}, {"sha256", shaA}, {"zavod_at", 1234.5}}},
                          {"name", "North"},
                          {"nbytes", 99},
                          {"ref", refA},
                          {"sha256", shaA},
                          {"zavod_at", 1234.5}}));
  // Sorted keys, no white space.
  EXPECT_EQ(fileText().find(' '), std::string::npos);
  EXPECT_EQ(fileText().rfind("{\"at\":", 0), 0u);

  PickStore reloaded(layout);
  EXPECT_EQ(reloaded.current(), expected);
  EXPECT_EQ(reloaded.heard(), (Pick{shaA, refA, std::nullopt, std::nullopt, T - 10, "zavod", 1234.5}));
}

TEST_F(PickStoreTest, AZavodPickWithoutAUsableAgeForgetsTheHeardPick) {
  const Value noAge = {{"sha256", shaB}};
  const Value negative = {{"sha256", shaB}, {"age_s", -1}};
  const Value text = {{"sha256", shaB}, {"age_s", "3"}};
  const Value null = nullptr;
  // The cast gives the list one element type; a bare nullptr beside the pointers would not
  // compile.
  for (const Value* theirs : {static_cast<const Value*>(nullptr), &null, &noAge, &negative, &text}) {
    PickStore store(layout);
    store.pickHere(shaA, std::nullopt, 10, std::nullopt, T);
    // Same model as the current pick, so the phone's pick stays and the report is merely
    // remembered as heard.
    Value heard = zavodPick(shaA, 0);
    store.meet(&heard, T + 1);
    ASSERT_TRUE(file().contains("heard"));
    auto standing = store.meet(theirs, T + 2);
    EXPECT_EQ(standing->sha256, shaA);
    EXPECT_FALSE(store.heard());
    EXPECT_FALSE(file().contains("heard"));
  }
  // Without a current pick nothing is written, and the answer is none.
  std::filesystem::remove(layout.pickURL());
  PickStore empty(layout);
  EXPECT_FALSE(empty.meet(nullptr, T));
  EXPECT_FALSE(hasFile());
}

TEST_F(PickStoreTest, SameModelKeepsThePhonesPickButRecordsWhatWasHeard) {
  PickStore store(layout);
  store.pickHere(shaA, refA, 10, "Mine", T);
  // An age of 0 at T + 100 makes this report newer than the phone's pick, yet it does not take
  // over, because the equal refs make it the same model.
  Value theirs = {{"sha256", shaB}, {"ref", refA}, {"age_s", 0}};  // same ref, other digest
  auto standing = store.meet(&theirs, T + 100);
  EXPECT_EQ(standing->by, "here");
  EXPECT_EQ(standing->at, T);
  EXPECT_EQ(standing->sha256, shaA);
  EXPECT_EQ(file()["heard"]["sha256"], shaB);
}

TEST_F(PickStoreTest, NewerZavodPickWinsUnlessItRepeatsOneThePhoneAnswered) {
  PickStore store(layout);
  store.pickHere(shaA, std::nullopt, std::nullopt, std::nullopt, T);
  // Heard at T + 10 with age 0, so it is 10 s newer than the phone's pick and replaces it.
  Value theirs = zavodPick(shaB, 0, 500.0);
  platform::LogCapture capture;
  EXPECT_EQ(store.meet(&theirs, T + 10)->sha256, shaB);
  EXPECT_NE(capture.text().find("the zavod's pick is newer: " + shaB.substr(0, 16)), std::string::npos);

  // The phone picks A again; the zavod repeats its B (stamps 0.5 s apart): the phone's stands.
  store.pickHere(shaA, std::nullopt, std::nullopt, std::nullopt, T + 1000);
  // By time alone this would win by 1000 s. Its stamp is within 1 s of the 500.0 heard before, so
  // it counts as the pick the phone has already answered.
  Value repeated = zavodPick(shaB, 0, 500.5);
  EXPECT_EQ(store.meet(&repeated, T + 2000)->sha256, shaA);
  EXPECT_EQ(store.current()->by, "here");
}

TEST_F(PickStoreTest, PickHereTwiceWithTheSameModelChangesNothingOnDisk) {
  PickStore store(layout);
  platform::LogCapture capture;
  // A size of 0 counts as unknown and is not written.
  store.pickHere(shaA, std::nullopt, 0, "First", T);
  EXPECT_FALSE(file().contains("nbytes"));
  std::string before = fileText();
  // The model is already the phone's own pick, so the first time, name and size stay, and a
  // repeated tap can't make the pick look newer to the zavod. It is logged all the same.
  store.pickHere(shaA, std::nullopt, 77, "Second", T + 60);
  EXPECT_EQ(fileText(), before);
  EXPECT_EQ(store.current()->at, T);
  std::string log = capture.text();
  EXPECT_NE(log.find("picked here: First"), std::string::npos);
  EXPECT_NE(log.find("picked here: Second"), std::string::npos);
}

TEST_F(PickStoreTest, PreparingTheZavodsModelHereMakesItThePhonesPick) {
  PickStore store(layout);
  Value theirs = zavodPick(shaA, 5, 99.0);
  store.meet(&theirs, T);
  // Unlike a repeat of the phone's own pick, this one is rewritten: the current pick came from the
  // zavod, so origin and time change and the zavod's stamp is dropped. Left as "zavod", it would
  // yield to whatever the zavod reports next.
  store.pickHere(shaA, std::nullopt, 10, std::nullopt, T + 30);
  EXPECT_EQ(*store.current(), (Pick{shaA, std::nullopt, 10, std::nullopt, T + 30, "here", std::nullopt}));
  EXPECT_EQ(file()["by"], "here");
  EXPECT_FALSE(file().contains("zavod_at"));
}

TEST_F(PickStoreTest, LoadingToleratesBrokenFiles) {
  struct Case {
    const char* text;
    bool pick;
    bool heard;
  };
  // Each raw literal ends at the bracket and quote, so a quote just before them belongs to the
  // JSON, and the neighbouring literals join into one text. In the last row a ref alone is enough
  // for a pick, and the numeric "by" falls back to "here".
  const Case cases[] = {
      {"not json", false, false},
      {"[1]", false, false},
      {R"({"sha256":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"(","heard":{"at":1,"sha256":")"
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" R"("}})",
       false, false},  // no "at": nothing at all
      {R"({"at":1,"sha256":")" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" R"(","heard":{"sha256":")"
       "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb" R"("}})",
       true, false},  // a heard pick without "at"
      {R"({"at":1,"by":7,"ref":"1111111111111111111111111111111111111111"})", true, false},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store opens it. Opening also truncates what the previous round saved.
    std::ofstream(layout.pickURL()) << c.text;
    PickStore store(layout);
    EXPECT_EQ(store.current().has_value(), c.pick) << c.text;
    EXPECT_EQ(store.heard().has_value(), c.heard) << c.text;
    if (c.pick) {
      EXPECT_EQ(store.current()->by, "here");
    }
    // A file that gives no pick is kept aside, its bytes as they were, before a pick is saved.
    const auto kept = testing_support::keptAside(layout.pickURL());
    std::vector<std::string> bytes;
    for (const auto& [path, text] : kept) {
      bytes.push_back(text);
      // Removed so that the next round finds only its own kept file.
      std::filesystem::remove(path);
    }
    EXPECT_EQ(bytes, c.pick ? std::vector<std::string>{} : std::vector<std::string>{c.text}) << c.text;
    // After any of these files the store must still be able to save a new pick.
    store.pickHere(shaA, std::nullopt, std::nullopt, std::nullopt, T);
    EXPECT_EQ(file()["sha256"], shaA);
  }
}

TEST_F(PickStoreTest, AFailedWriteIsLoggedAndMemoryKept) {
  // The folder can be neither read as a pick nor replaced by a file, so the save fails whatever
  // rights the test runs with.
  std::filesystem::create_directories(layout.pickURL());  // a folder where the file belongs
  PickStore store(layout);
  platform::LogCapture capture;
  store.pickHere(shaA, std::nullopt, std::nullopt, std::nullopt, T);
  EXPECT_EQ(store.current()->sha256, shaA);
  EXPECT_NE(capture.text().find("could not keep the pick: "), std::string::npos);
}

}  // namespace
