/*
 * Checks the path from routing data to what a driver reads: numeric codes become maneuver kinds
 * with a symbol, a phrase and flags, sign JSON becomes short lists of texts, and a step picks its
 * road label from its kind and sign. It also covers the identity each step carries and the UUID
 * text form behind it.
 */
#include "LarkspireCar/Navigation/ManeuverKind.h"
#include "LarkspireCar/Navigation/ManeuverSign.h"
#include "LarkspireCar/Navigation/RoutePlan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace larkspire::car {
namespace {

using Json = platform::json::Value;

TEST(ManeuverKind, CodesOutsideTheTableGiveNone) {
  // Two lookups treat an unknown code differently. This one falls back to the none kind for a
  // missing, negative or too large code, while maneuverKindFromRawValue returns no value, so its
  // caller can tell 44 from a real 0.
  EXPECT_EQ(maneuverKind(std::nullopt), ManeuverKind::none);
  EXPECT_EQ(maneuverKind(-1), ManeuverKind::none);
  EXPECT_EQ(maneuverKind(44), ManeuverKind::none);
  EXPECT_EQ(maneuverKind(26), ManeuverKind::roundaboutEnter);
  EXPECT_EQ(maneuverKind(43), ManeuverKind::buildingExit);
  EXPECT_EQ(maneuverKindFromRawValue(44), std::nullopt);
  EXPECT_EQ(maneuverKindFromRawValue(8), ManeuverKind::continue_);
}

TEST(ManeuverKind, AllCasesInRawValueOrder) {
  const auto& all = allManeuverKinds();
  ASSERT_EQ(all.size(), 44u);
  // Raw values must run from 0 to 43 without gaps, so that a kind's position in the list equals
  // its code. Adding or reordering a kind breaks this check.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(rawValue(all[i]), static_cast<std::int64_t>(i));
}

TEST(ManeuverKind, SymbolsPhrasesAndFlags) {
  struct Case {
    ManeuverKind kind;
    std::string_view symbol;
    std::string_view phrase;
    bool interchange, roundabout, arrival;
  };
  // Phrase and flags are independent: none and stayStraight both say "continue", but only the
  // second of them counts as an interchange and has an arrow. Symbols are shared too, as
  // "arrow.up" is by rampStraight and stayStraight.
  const Case cases[] = {
      {ManeuverKind::none, "", "continue", false, false, false},
      {ManeuverKind::startLeft, "location.fill", "head out", false, false, false},
      {ManeuverKind::destinationRight, "flag.checkered", "arrive", false, false, true},
      {ManeuverKind::sharpRight, "arrow.turn.right.down", "sharp right", false, false, false},
      {ManeuverKind::uturnLeft, "arrow.uturn.left", "make a U-turn", false, false, false},
      {ManeuverKind::slightLeft, "arrow.up.left", "bear left", false, false, false},
      {ManeuverKind::rampStraight, "arrow.up", "take the ramp", true, false, false},
      {ManeuverKind::stayStraight, "arrow.up", "continue", true, false, false},
      {ManeuverKind::merge, "arrow.triangle.merge", "merge", true, false, false},
      {ManeuverKind::roundaboutEnter, "arrow.clockwise", "roundabout", false, true, false},
      {ManeuverKind::roundaboutExit, "arrow.clockwise", "exit the roundabout", false, true, false},
      {ManeuverKind::ferryExit, "ferry", "leave the ferry", false, false, false},
      {ManeuverKind::postTransitConnectionDestination, "tram", "continue", false, false, false},
      {ManeuverKind::mergeLeft, "arrow.triangle.merge", "merge", true, false, false},
      {ManeuverKind::escalatorEnter, "arrow.up.right.circle", "continue", false, false, false},
      {ManeuverKind::buildingExit, "building.2", "continue", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(rawValue(c.kind));
    EXPECT_EQ(symbol(c.kind), c.symbol);
    EXPECT_EQ(phrase(c.kind), c.phrase);
    EXPECT_EQ(isInterchange(c.kind), c.interchange);
    EXPECT_EQ(isRoundabout(c.kind), c.roundabout);
    EXPECT_EQ(isArrival(c.kind), c.arrival);
  }
  // The table above samples only some kinds, so counting over the full list catches a flag wrongly
  // set or lost on one of the others: nine codes from 17 to 25, plus two.
  int interchanges = 0;
  for (auto kind : allManeuverKinds()) interchanges += isInterchange(kind) ? 1 : 0;
  EXPECT_EQ(interchanges, 11);  // 17 to 25, 37 and 38
}

// Holds more entries than a summary shows, so that the limits have something to cut: a second exit
// number and a third branch.
ManeuverSign exampleSign() {
  ManeuverSign sign;
  sign.exitNumbers = {"12A", "12B"};
  sign.exitBranches = {"I-80 West", "I-580", "US-101"};
  sign.exitTowards = {"Oakland"};
  return sign;
}

TEST(ManeuverSign, SummaryTakesFirstExitNumberAndLimitsBranchesAndTowards) {
  // The defaults allow two branches and two towards texts, so "US-101" is dropped here, and
  // "Salinas" below. The limits do not touch the exit number, which stays even with 0 and 0.
  EXPECT_EQ(exampleSign().summary(), "Exit 12A \u00B7 I-80 West \u00B7 I-580 \u00B7 Oakland");
  EXPECT_EQ(exampleSign().summary(1, 1), "Exit 12A \u00B7 I-80 West \u00B7 Oakland");
  EXPECT_EQ(exampleSign().summary(0, 0), "Exit 12A");

  ManeuverSign towardsOnly;
  towardsOnly.exitTowards = {"San Jose", "Gilroy", "Salinas"};
  // With no exit number the text starts at the first towards entry, with no leading separator.
  EXPECT_EQ(towardsOnly.summary(), "San Jose \u00B7 Gilroy");
  EXPECT_FALSE(towardsOnly.isEmpty());

  EXPECT_TRUE(ManeuverSign{}.isEmpty());
  EXPECT_EQ(ManeuverSign{}.summary(), "");
}

TEST(ManeuverSign, DecodesElementTextsAndIsolatesABadList) {
  // An element whose text is null, empty or absent is skipped and its neighbours stay. A text of
  // the wrong type, such as the number 80, empties its whole list, "I-80 West" included, but
  // leaves the other two lists alone.
  auto sign = ManeuverSign::fromJson(Json::parse(R"({
    "exit_number_elements": [{"text": "12A", "consecutive_count": 0}, {"text": null}, {"text": ""}, {"text": "12B"}],
    "exit_branch_elements": [{"text": "I-80 West"}, {"text": 80}],
    "exit_toward_elements": [{}, {"text": "Oakland"}],
    "other": true
  })"));
  EXPECT_EQ(sign.exitNumbers, (std::vector<std::string>{"12A", "12B"}));
  EXPECT_TRUE(sign.exitBranches.empty());
  EXPECT_EQ(sign.exitTowards, (std::vector<std::string>{"Oakland"}));
}

TEST(ManeuverSign, ListsThatAreNotArraysOfObjectsDecodeEmpty) {
  // Three wrong shapes, a plain string, an array of arrays and null, each cost only their own list
  // and do not throw.
  auto sign = ManeuverSign::fromJson(Json::parse(R"({
    "exit_number_elements": "12A",
    "exit_branch_elements": [["I-80"]],
    "exit_toward_elements": null
  })"));
  EXPECT_TRUE(sign.isEmpty());
}

TEST(ManeuverSign, ANonObjectFails) {
  // Tolerance ends at the top level: a value that is not an object throws, so callers must be
  // ready for a DecodingError.
  EXPECT_THROW(ManeuverSign::fromJson(Json("exit 12")), platform::json::DecodingError);
  EXPECT_THROW(ManeuverSign::fromJson(Json::array()), platform::json::DecodingError);
}

TEST(RouteStep, RoadLabelPrefersTheSignOnlyForInterchanges) {
  RouteStep right("Turn right", 100, 10, 0, {}, ManeuverKind::right, std::nullopt, exampleSign(), "", "", "Elm");
  EXPECT_EQ(right.roadLabel(), "Elm");
  // An interchange with an empty sign falls back to the road name, so the label does not go blank.
  // With a sign, the label matches summary(1, 1): one branch and one towards text, which leaves
  // out "I-580".
  RouteStep bareExit("Take the exit", 100, 10, 0, {}, ManeuverKind::exitRight, std::nullopt, {}, "", "", "Elm");
  EXPECT_EQ(bareExit.roadLabel(), "Elm");
  RouteStep exit("Take exit 12A", 100, 10, 0, {}, ManeuverKind::exitRight, std::nullopt, exampleSign(), "", "", "Elm");
  EXPECT_EQ(exit.roadLabel(), "Exit 12A \u00B7 I-80 West \u00B7 Oakland");
}

TEST(RouteStep, EveryStepHasItsOwnIdentity) {
  RouteStep a("Go", 1, 1, 0, {});
  RouteStep b("Go", 1, 1, 0, {});
  EXPECT_NE(a.id, b.id);
  // Copies must share the identity, because cues already given are remembered by it; a copy with a
  // new one would be announced again.
  RouteStep copy = a;
  EXPECT_EQ(copy.id, a.id);
  EXPECT_EQ(a.kind, ManeuverKind::none);
  EXPECT_FALSE(a.roundaboutExit.has_value());
  EXPECT_TRUE(a.sign.isEmpty());
  EXPECT_EQ(a.spoken, "");
  EXPECT_EQ(a.alert, "");
  EXPECT_EQ(a.road, "");

  std::set<std::string> ids;
  // The set drops duplicates, so a size of 100 means that no two of the texts were equal.
  for (int i = 0; i < 100; ++i) ids.insert(platform::Uuid::random().uuidString());
  EXPECT_EQ(ids.size(), 100u);
}

TEST(Uuid, TextFormRoundTrips) {
  auto id = platform::Uuid::random();
  auto text = id.uuidString();
  ASSERT_EQ(text.size(), 36u);
  // Index 14 is the first digit of the third group, after eight digits, a hyphen, four digits and
  // another hyphen.
  EXPECT_EQ(text[14], '4');  // version 4
  // The text form uses capitals, while parsing accepts either case, as the lower-case example
  // further down shows.
  EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(platform::Uuid::parse(text), id);
  EXPECT_EQ(platform::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")->uuidString(),
            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->uuidString(),
            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // The first hyphen is missing and a digit is added at the end, so the text still has 36
  // characters. Checking the length alone would let it through; hyphen positions count as well.
  EXPECT_EQ(platform::Uuid::parse("E621E1F8C36C-495A-93FC-0C247A3E6E5F0"), std::nullopt);
  EXPECT_EQ(platform::Uuid::parse("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"), std::nullopt);
}

}  // namespace
}  // namespace larkspire::car
