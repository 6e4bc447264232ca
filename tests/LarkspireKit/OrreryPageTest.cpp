/*
 * Pins how the Orrery records are read from JSON and how a row's kind follows from its fields. A
 * text is parsed, then handed to the record's fromJson. Strictness depends on the level: a wrongly
 * typed title or rows list fails the page, while a wrongly typed field inside a row falls back to
 * a default. A row's kind is then worked out by rules in a fixed order, from those forgiving
 * readings.
 */
#include "LarkspireKit/OrreryPage.h"

#include "platform/JsonDecode.h"

#include <gtest/gtest.h>

namespace larkspire {
namespace {

using platform::json::DecodingError;

// T appears only in the return type, so callers have to name it, as in read<OrreryPage>("{}").
template <class T>
T read(std::string_view text) {
  return T::fromJson(platform::json::parse(text));
}

OrreryRow row(std::string_view text) { return read<OrreryRow>(text); }

// A value becomes text: numbers print as in JSONValue, but booleans become On and Off where
// JSONValue says Yes and No. Objects, arrays and null give an empty text. A step may be a number
// or a string that is numeric throughout, so "0.5" gives 0.5 while " 0.5" with its leading space
// gives nothing.
TEST(OrreryRowReading, LenientTextAndNumbers) {
  struct Case {
    const char* json;
    std::string value;
    std::optional<double> step;
  };
  const Case cases[] = {
      {R"({"value":3})", "3", std::nullopt},
      {R"({"value":2.5})", "2.5", std::nullopt},
      {R"({"value":-0.0})", "0", std::nullopt},
      {R"({"value":999999999999999})", "999999999999999", std::nullopt},
      {R"({"value":1e15})", "1e+15", std::nullopt},
      {R"({"value":true})", "On", std::nullopt},
      {R"({"value":false})", "Off", std::nullopt},
      {R"({"value":{}})", "", std::nullopt},
      {R"({"value":null})", "", std::nullopt},
      {R"({"value":[1]})", "", std::nullopt},
      {R"({"value":"  spaced "})", "  spaced ", std::nullopt},
      {R"({"step":"0.5"})", "", 0.5},
      {R"({"step":0.25})", "", 0.25},
      {R"({"step":" 0.5"})", "", std::nullopt},
      {R"({"step":"abc"})", "", std::nullopt},
      {R"({"step":true})", "", std::nullopt},
      {R"({"step":null})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = row(c.json);
    EXPECT_EQ(r.value, c.value) << c.json;
    EXPECT_EQ(r.step, c.step) << c.json;
  }
}

// A flag takes only a real JSON boolean; anything else leaves the default. So the string "false"
// leaves available at true, and the string "true" leaves confirm at false.
TEST(OrreryRowReading, FlagsAndChoicesFallBackToDefaults) {
  EXPECT_TRUE(row("{}").available);
  EXPECT_TRUE(row(R"({"available":1})").available);
  EXPECT_TRUE(row(R"({"available":"false"})").available);
  EXPECT_FALSE(row(R"({"available":false})").available);
  EXPECT_FALSE(row("{}").confirm);
  EXPECT_FALSE(row(R"({"confirm":"true"})").confirm);
  EXPECT_TRUE(row(R"({"heading":true})").heading);
  EXPECT_EQ(row(R"({"choices":["A","B"]})").choices, (std::vector<std::string>{"A", "B"}));
  // One entry that is not a string empties the whole list, so a row never offers part of its
  // choices.
  EXPECT_TRUE(row(R"({"choices":["A",2]})").choices.empty());
  EXPECT_TRUE(row(R"({"choices":["A",null]})").choices.empty());
  EXPECT_TRUE(row(R"({"choices":"A"})").choices.empty());
  // The leniency covers a row's fields and not the row itself, which must be an object.
  EXPECT_THROW(row("[]"), DecodingError);
  EXPECT_THROW(row("3"), DecodingError);
}

// Several rows satisfy two rules at once to fix their order: heading beats page, page beats
// confirm, and confirm beats the On and Off choices. A toggle ignores order and repeats but not
// case. A picker needs the value among its choices. A slider needs minimum below maximum, so 10 to
// 10 is a readout. Its value may be a number or "Auto", while "high" falls through to the picker.
TEST(OrreryRowKind, FirstRuleThatHoldsWins) {
  using K = OrreryRow::Kind;
  struct Case {
    const char* json;
    K kind;
  };
  const Case cases[] = {
      {R"({"heading":true,"page":"p"})", K::heading},
      {R"({"page":"p","confirm":true})", K::subpage},
      {R"({"confirm":true,"choices":["On","Off"]})", K::action},
      {R"({"repairValue":"x"})", K::action},
      {R"({"choices":["Off","On","On"],"value":"x"})", K::toggle},
      {R"({"choices":["On"],"value":"On"})", K::picker},
      {R"({"choices":["On","Off","Auto"],"value":"Auto"})", K::picker},
      {R"({"choices":["on","off"],"value":"x"})", K::readout},
      {R"({"minimum":0,"maximum":10,"value":"3"})", K::slider},
      {R"({"minimum":"0","maximum":"10","value":3})", K::slider},
      {R"({"minimum":0,"maximum":10,"value":"Auto","choices":["Auto"]})", K::slider},
      {R"({"minimum":10,"maximum":10,"value":"3"})", K::readout},
      {R"({"minimum":0,"value":"3"})", K::readout},
      {R"({"minimum":0,"maximum":10,"value":"high","choices":["low","high"]})", K::picker},
      {R"({"value":"x"})", K::readout},
      {R"({})", K::readout},
  };
  for (const auto& c : cases) EXPECT_EQ(row(c.json).kind(), c.kind) << c.json;
}

TEST(OrreryRowKind, OnAndNumber) {
  EXPECT_TRUE(row(R"({"value":"On"})").isOn());
  EXPECT_TRUE(row(R"({"value":true})").isOn());
  // The comparison is exact, which is why the reader has to turn true into "On" with a capital.
  EXPECT_FALSE(row(R"({"value":"on"})").isOn());
  EXPECT_EQ(row(R"({"value":"1.5"})").number(), 1.5);
  EXPECT_FALSE(row(R"({"value":"1.5 km"})").number());
}

TEST(OrreryPageReading, DefaultsIndexesAndStrictness) {
  auto empty = read<OrreryPage>("{}");
  EXPECT_EQ(empty.page, "");
  EXPECT_EQ(empty.title, "");
  EXPECT_EQ(empty.view, "");
  EXPECT_FALSE(empty.subtitle || empty.parked || empty.sections);
  EXPECT_TRUE(empty.rows.empty());

  // The title is null here and reads as empty, whereas the number 5 below fails the page. The
  // middle row is an empty object and still takes a place in the numbering.
  auto page = read<OrreryPage>(
      R"({"page":"steering","title":null,"view":"v1","parked":true,"rows":[{"label":"a"},{},{"label":"c"}],)"
      R"("sections":[{"id":"s","title":"S","pages":[{"id":"p","title":"P"}]}]})");
  EXPECT_EQ(page.title, "");
  ASSERT_EQ(page.rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The index comes from the position in the page and not from the JSON, and it doubles as the
    // id. A row read by itself gets 0.
    EXPECT_EQ(page.rows[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ(page.rows[i].id(), static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(row(R"({"label":"c"})").index, 0);
  ASSERT_TRUE(page.sections);
  EXPECT_EQ((*page.sections)[0].pages[0], (OrrerySection::Link{"p", "P"}));

  // Each text but the last has one fault inside an otherwise readable page. A section must have
  // its pages and a link its title, although the page may leave out sections altogether.
  for (const char* bad : {
           R"({"title":5})",
           R"({"parked":"yes"})",
           R"({"rows":{}})",
           R"({"rows":[1]})",
           R"({"sections":[{"id":"s","title":"S"}]})",
           R"({"sections":[{"id":"s","title":"S","pages":[{"id":"p"}]}]})",
           R"([])",
       }) {
    EXPECT_THROW(read<OrreryPage>(bad), DecodingError) << bad;
  }
}

// An absent proposed is fine, but one of the wrong type is an error and is not treated as absent.
// The question is required.
TEST(OrreryIntentReading, ProposedIsOptionalButTyped) {
  auto i = read<OrreryIntent>(R"({"intent":"x","question":"q"})");
  EXPECT_EQ(i.intent, "x");
  EXPECT_FALSE(i.proposed);
  EXPECT_EQ(read<OrreryIntent>(R"({"intent":"x","question":"q","proposed":"5"})").proposed, "5");
  EXPECT_THROW(read<OrreryIntent>(R"({"intent":"x","question":"q","proposed":1})"), DecodingError);
  EXPECT_THROW(read<OrreryIntent>(R"({"intent":"x"})"), DecodingError);
}

TEST(OrreryChangesReading, EntriesAreLenient) {
  auto changes = read<OrreryChanges>(
      R"({"rows":[{"id":7,"page":"p","label":"L","current":3,"default":false,"resetAvailable":true},)"
      R"({"id":"7"},{},{"id":7.5},{"id":true},{"id":1e300}]})");
  ASSERT_EQ(changes.rows.size(), 6u);
  EXPECT_EQ(changes.rows[0].id, 7);
  EXPECT_EQ(changes.rows[0].current, "3");
  EXPECT_EQ(changes.rows[0].defaultValue, "Off");
  EXPECT_TRUE(changes.rows[0].resetAvailable);
  // These ids are a string, absent, fractional, a boolean and beyond the 64-bit range. They all
  // become 0, so an id of 0 does not identify one entry.
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(changes.rows[i].id, 0) << i;
  // Unlike a page, a list of changes must have its rows key, and its entries must be objects.
  EXPECT_THROW(read<OrreryChanges>("{}"), DecodingError);
  EXPECT_THROW(read<OrreryChanges>(R"({"rows":[1]})"), DecodingError);
}

}  // namespace
}  // namespace larkspire
