/*
 * Pins the small texts, colours and verdicts that the views are built from. Most tests are tables
 * that feed a value to a pure function and compare the exact result, with rounding limits, NaN,
 * infinities and overflowing numbers among the inputs. The expected strings depend on the locale
 * for separators, so one test switches to a German locale to show the difference. Several rules
 * meet in more than one function: the 50 ms budget decides both the headroom text and the
 * benchmark verdict, and missing numbers read "--" in figures as in percentages.
 */
#include "TorvaneUI/Benchmark.h"
#include "TorvaneUI/ByteCount.h"
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/FrameBudgetView.h"
#include "TorvaneUI/LogTone.h"
#include "TorvaneUI/Numbers.h"
#include "TorvaneUI/Palette.h"
#include "TorvaneUI/ProgressRow.h"
#include "TorvaneUI/StatusBadge.h"

#include "KitLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using FormatsTest = KitTest;

TEST_F(FormatsTest, ByteCountsInDecimalUnitsWithOneDecimalAndACarry) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // One decimal, halves up, and a trailing ".0" is dropped: 1049 gives 1 KB and 1050 gives 1.1 KB.
  // Rounding can carry into the next unit: 999,949 stays 999.9 KB, but 999,950 would be 1000.0 KB
  // and so becomes 1 MB. PB is the last unit, so there the number grows to 1,000 instead. The
  // smallest 64-bit value has no positive counterpart in that type, so its size cannot come from a
  // plain negation.
  const std::vector<Case> cases{
      {0, "0 bytes"},           {1, "1 bytes"},           {999, "999 bytes"},
      {-999, "-999 bytes"},     {1000, "1 KB"},           {1049, "1 KB"},
      {1050, "1.1 KB"},         {1500, "1.5 KB"},         {1999, "2 KB"},
      {999'949, "999.9 KB"},    {999'950, "1 MB"},        {999'999, "1 MB"},
      {1'000'000, "1 MB"},      {1'234'567, "1.2 MB"},    {5'000'000'000, "5 GB"},
      {-1000, "-1 KB"},         {-1500, "-1.5 KB"},       {1'000'000'000'000'000'000, "1,000 PB"},
      {999'950'000'000'000'000, "1,000 PB"},
      {std::numeric_limits<std::int64_t>::max(), "9,223.4 PB"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223.4 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteCount::string(c.bytes), c.text) << c.bytes;
}

TEST_F(FormatsTest, RatesRoundToWholeBytesAndNeverBreakOnOutsideNumbers) {
  struct Case {
    double rate;
    const char* text;
  };
  // The rate becomes a whole byte count first and is then formatted like one: 999.5 rounds to 1000
  // and reads 1 KB/s. Negative, NaN and infinite rates read as zero.
  const std::vector<Case> cases{
      {0, "0 bytes/s"},     {0.4, "0 bytes/s"},      {-5, "0 bytes/s"},      {nan, "0 bytes/s"},
      {inf, "0 bytes/s"},   {-inf, "0 bytes/s"},     {0.5, "1 bytes/s"},     {999.4, "999 bytes/s"},
      {999.5, "1 KB/s"},    {1536.4, "1.5 KB/s"},    {2'500'000, "2.5 MB/s"},
      // Beyond 64 bits: the largest count, not undefined behaviour.
      {1e30, "9,223.4 PB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteCount::rate(c.rate), c.text) << c.rate;
}

TEST(ByteCountLocale, ADecimalCommaLocale) {
  // German swaps the separators: a comma before decimals, a dot between thousands. The setting
  // lasts for this scope.
  ScopedLocale german("de_DE");
  EXPECT_EQ(ByteCount::string(1500), "1,5 KB");
  EXPECT_EQ(ByteCount::string(1'000'000'000'000'000'000), "1.000 PB");
}

TEST_F(FormatsTest, MillisecondsHeadroomAndRoom) {
  struct Case {
    double p99;
    const char* headroom;
    FrameBudgetView::Room room;
  };
  // Headroom is 50 minus the P99. Exactly 10 ms left is still plenty, less is tight, and nothing
  // left is tight too, since the budget itself is allowed. At 50.04 the text rounds to "0.0 ms
  // over", yet the room is over because it is judged on the unrounded value.
  const std::vector<Case> cases{
      {37.5, "12.5 ms headroom", FrameBudgetView::Room::plenty},
      {45, "5.0 ms headroom", FrameBudgetView::Room::tight},
      {40, "10.0 ms headroom", FrameBudgetView::Room::plenty},
      {50, "0.0 ms headroom", FrameBudgetView::Room::tight},
      {53.5, "3.5 ms over", FrameBudgetView::Room::over},
      {50.04, "0.0 ms over", FrameBudgetView::Room::over},
      // An unknown time is over, never a green "Good".
      {nan, "-- ms over", FrameBudgetView::Room::over},
      {inf, "-- ms over", FrameBudgetView::Room::over},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameBudgetView::headroomText(c.p99), c.headroom) << c.p99;
    // A NaN fails every ordered comparison, so over has to be the result when no limit is met.
    EXPECT_EQ(FrameBudgetView::Room::of(FrameBudgetView::budgetMs - c.p99), c.room) << c.p99;
  }
  EXPECT_EQ(FrameBudgetView::ms(7), "7.0 ms");
  EXPECT_EQ(FrameBudgetView::ms(0), "0.0 ms");
  EXPECT_EQ(FrameBudgetView::ms(12.34), "12.3 ms");
  EXPECT_EQ(FrameBudgetView::ms(1234.56), "1,234.6 ms");
  EXPECT_EQ(FrameBudgetView::ms(0.25), "0.2 ms");  // ties to even

  using Room = FrameBudgetView::Room;
  EXPECT_EQ(Room(Room::plenty).title(), "Good");
  EXPECT_EQ(Room(Room::tight).symbol(), "exclamationmark.triangle.fill");
  EXPECT_EQ(Room(Room::over).title(), "Over Budget");
  EXPECT_EQ(Room(Room::over).tone(), StatusBadge::Tone::bad);
}

TEST_F(FormatsTest, StagesInTheirOrderWithTheirFieldsAndColours) {
  // Four different values, so a stage that reads another stage's field is caught.
  StatsEvent::Stages stages{1.2, 30.1, 2.0, 0.4};
  std::vector<std::string> titles;
  std::vector<double> values;
  for (FrameStage s : FrameStage::allCases) {
    titles.emplace_back(s.title());
    values.push_back(s.value(stages));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Input", "Model", "Other", "Send"}));
  EXPECT_EQ(values, (std::vector<double>{1.2, 30.1, 2.0, 0.4}));
  auto input = FrameStage(FrameStage::inputs).color();
  EXPECT_EQ(input.resolved(pui::ColorScheme::light), (pui::Rgba{235 / 255.0, 104 / 255.0, 52 / 255.0, 1}));
  auto model = FrameStage(FrameStage::model).color();
  EXPECT_EQ(model.resolved(pui::ColorScheme::light), (pui::Rgba{0x2A / 255.0, 0x78 / 255.0, 0xD6 / 255.0, 1}));
  // The same stage has its own shade for dark mode, so a colour has to be resolved against a
  // scheme.
  EXPECT_EQ(model.resolved(pui::ColorScheme::dark), (pui::Rgba{0x39 / 255.0, 0x87 / 255.0, 0xE5 / 255.0, 1}));
  // The top byte is ignored.
  EXPECT_EQ(color(0xFF2A78D6, 0).resolved(pui::ColorScheme::light), model.resolved(pui::ColorScheme::light));
}

TEST_F(FormatsTest, LogLineTones) {
  struct Case {
    const char* line;
    pui::Color tone;
  };
  // ERROR counts only with a space on both sides, which is why it is missed at the very start or
  // end of a line. It wins over WARNING wherever both stand. WARNING needs no space after it, so
  // "WARNINGS" is orange too. Case matters.
  const std::vector<Case> cases{
      {"12:00:01.5 ERROR server: boom", pui::Color::red},
      {"12:00:01.5 WARNING link: slow", pui::Color::orange},
      {"12:00:01.5 INFO link: up", pui::Color::primary},
      {"12:00:01.5 DEBUG link: up", pui::Color::primary},
      {"x WARNING and then ERROR here", pui::Color::red},
      {"ERROR at the start", pui::Color::primary},
      {"at the end ERROR", pui::Color::primary},
      {"a error in lower case", pui::Color::primary},
      {"x WARNINGS", pui::Color::orange},
      {"", pui::Color::primary},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTone::color(c.line), c.tone) << c.line;
}

TEST_F(FormatsTest, VerdictsBlockersAndClocks) {
  struct VerdictCase {
    double p99;
    std::int64_t over50;
    BenchmarkVerdict verdict;
  };
  // Good needs a P99 of at most 35 ms and no frame over 50 ms. Up to and including 50 ms is tight,
  // above that slow. One long frame is enough to lose good, but three of them at a P99 of 12 are
  // still only tight. NaN counts as slow.
  const std::vector<VerdictCase> verdicts{
      {35, 0, BenchmarkVerdict::good},    {35, 1, BenchmarkVerdict::tight},  {35.01, 0, BenchmarkVerdict::tight},
      {50, 0, BenchmarkVerdict::tight},   {50.01, 0, BenchmarkVerdict::slow}, {12, 3, BenchmarkVerdict::tight},
      {nan, 0, BenchmarkVerdict::slow},
  };
  for (const auto& c : verdicts) EXPECT_EQ(BenchmarkVerdict(c.p99, c.over50), c.verdict) << c.p99 << " " << c.over50;

  BenchmarkReport report;
  // No frames yet: a cancelled run gets no verdict, while one that ran its course without a frame
  // is slow.
  report.cancelled = true;
  EXPECT_EQ(BenchmarkVerdict(report), BenchmarkVerdict::none);
  EXPECT_EQ(BenchmarkVerdict(report).symbol(), "stopwatch");
  report.cancelled = false;
  EXPECT_EQ(BenchmarkVerdict(report), BenchmarkVerdict::slow);
  report.frames = 100;
  report.frame.p99 = 30;
  EXPECT_EQ(BenchmarkVerdict(report), BenchmarkVerdict::good);
  // The P99 is still 30, so these two long frames alone turn good into tight.
  report.over50 = 2;
  EXPECT_EQ(BenchmarkVerdict(report), BenchmarkVerdict::tight);

  // The arguments are serving, model ready and zavod connected. The first obstacle in that order
  // is the one named, so a missing model is reported even while a zavod is connected.
  EXPECT_EQ(BenchmarkBlocker::reason(false, false, false), "The server is not running.");
  EXPECT_EQ(BenchmarkBlocker::reason(true, false, true), "Load a model first.");
  EXPECT_EQ(BenchmarkBlocker::reason(true, false, false), "Load a model first.");
  EXPECT_EQ(BenchmarkBlocker::reason(true, true, true), "Disconnect the zavod first.");
  EXPECT_EQ(BenchmarkBlocker::reason(true, true, false), std::nullopt);

  struct ClockCase {
    double seconds;
    const char* text;
  };
  // Seconds are cut, not rounded, so 59.99 reads 0:59, and minutes run on past the hour. Infinity
  // is held at the largest 64-bit count, 9223372036854775807: divided by 60 that is
  // 153722867280912930 minutes and 7 seconds.
  const std::vector<ClockCase> clocks{
      {0, "0:00"},  {59.99, "0:59"}, {61, "1:01"},  {600, "10:00"}, {3600, "60:00"},
      // Outside numbers never reach an integer conversion unchecked.
      {-5, "0:00"}, {nan, "0:00"},   {-inf, "0:00"}, {inf, "153722867280912930:07"},
  };
  for (const auto& c : clocks) EXPECT_EQ(BenchmarkClock::text(c.seconds), c.text) << c.seconds;

  BenchmarkReport sixty;
  sixty.seconds = 60;
  // Without frames the sentence depends on how the run ended: a full run names its length, a
  // cancelled one says it stopped too early.
  EXPECT_EQ(BenchmarkVerdictSummary::detail(sixty, BenchmarkVerdict(sixty)), "Not one frame finished in 1:00.");
  sixty.cancelled = true;
  EXPECT_EQ(BenchmarkVerdictSummary::detail(sixty, BenchmarkVerdict(sixty)), "Stopped before a frame was measured.");
  EXPECT_EQ(Figure::number(12.34), "12.3");
  EXPECT_EQ(Figure::number(7), "7.0");
  EXPECT_EQ(Figure::number(std::nullopt), "--");
}

// A finite number prints as one, short, however large; only what is no number reads "--".
TEST_F(FormatsTest, NumbersOutOfRangeStayShortNumbers) {
  // Huge values switch to an exponent, which keeps a tile from filling with 300 digits; fifteen
  // digits are still written out.
  EXPECT_EQ(numbers::decimal(1e300, 1), "1E300");
  EXPECT_EQ(numbers::decimalHalfUp(-2.7603793843951295e29, 2), "-2.76E29");
  EXPECT_EQ(numbers::decimal(999'999'999'999'999, 0), "999,999,999,999,999");
  // The value is scaled by 100 before printing, so 1e20 gives 1E22, and 1e307 passes the largest
  // double, about 1.8e308, and becomes infinite.
  EXPECT_EQ(numbers::percent(1e20), "1E22%");
  EXPECT_EQ(numbers::percent(0.425), "42%");
  EXPECT_EQ(numbers::percent(1e307), "--");  // no number once scaled
  EXPECT_EQ(numbers::decimal(inf, 1), "--");
  EXPECT_EQ(Figure::number(1e300), "1E300");
}

TEST_F(FormatsTest, ProgressTexts) {
  struct NameCase {
    std::optional<std::string> stage;
    const char* name;
  };
  // Stage names match exactly, so "Upload" is as unknown as "quantize". Unknown, empty and absent
  // stages share the neutral "Working".
  const std::vector<NameCase> names{
      {std::nullopt, "Working"}, {"", "Working"},          {"Upload", "Working"},   {"upload", "Receiving"},
      {"patch", "Preparing"},    {"parse", "Reading"},     {"convert", "Converting"}, {"compile", "Compiling"},
      {"build", "Building"},     {"save", "Saving"},       {"load", "Loading"},     {"warm", "Warming Up"},
      {"failed", "Failed"},      {"quantize", "Working"},
  };
  for (const auto& c : names) EXPECT_EQ(ProgressRow::stageName(c.stage), c.name) << c.stage.value_or("(none)");

  struct AmountCase {
    double frac;
    std::string msg;
    std::optional<std::string> amount;
  };
  // A fraction above zero wins and is printed as a percentage without a cap, so 0.001 gives "0%"
  // and 1.5 gives "150%". Zero, negative and NaN fall back to the message, which has to end in " s
  // elapsed" with digits directly before it: "a37 s elapsed" yields 37 s. Text after the phrase,
  // or no digits, gives no amount.
  const std::vector<AmountCase> amounts{
      {0.42, "", "42%"},
      {0.001, "", "0%"},
      {1.5, "", "150%"},
      {0.425, "", "42%"},  // ties to even
      {0, "compiling, 37 s elapsed", "37 s"},
      {0, "37 s elapsed, then more", std::nullopt},
      {0, "", std::nullopt},
      {-1, "a37 s elapsed", "37 s"},
      {nan, "5 s elapsed", "5 s"},
      {0, " s elapsed", std::nullopt},
  };
  for (const auto& c : amounts) EXPECT_EQ(ProgressRow::amount(c.frac, c.msg), c.amount) << c.frac << " " << c.msg;
  // Name and amount are joined by a middle dot; without an amount the name stands alone, with no
  // dot left over.
  EXPECT_EQ(ProgressRow::text("build", 0, "37 s elapsed"), "Building \u00B7 37 s");
  EXPECT_EQ(ProgressRow::text("compile", 0.42, "x"), "Compiling \u00B7 42%");
  EXPECT_EQ(ProgressRow::text("save", 0, "37 s elapsed, then more"), "Saving");
}

TEST_F(FormatsTest, BadgeSummariesByRunStateThenEngineThenLink) {
  using Tone = StatusBadge::Tone;
  struct Case {
    ServerRunState run;
    EngineState engine;
    LinkState link;
    const char* text;
    Tone tone;
  };
  const auto serving = ServerRunState::serving();
  // The run state decides first: a stopped server reads "Stopped" although its engine is ready and
  // its link up. While serving, an engine that is building, loading or failed hides the link. With
  // the engine ready or without a model, the link decides.
  const std::vector<Case> cases{
      {ServerRunState::stopped(), EngineState::ready, LinkState::connected, "Stopped", Tone::neutral},
      {ServerRunState::starting(), EngineState::failed, LinkState::connected, "Starting\u2026", Tone::info},
      {ServerRunState::stopping(), EngineState::building, LinkState::waiting, "Stopping\u2026", Tone::neutral},
      {ServerRunState::failed("port in use"), EngineState::ready, LinkState::connected, "Failed", Tone::bad},
      {serving, EngineState::building, LinkState::connected, "Preparing model", Tone::info},
      {serving, EngineState::loading, LinkState::waiting, "Loading model", Tone::info},
      {serving, EngineState::failed, LinkState::connected, "Model failed", Tone::bad},
      {serving, EngineState::none, LinkState::waiting, "Waiting for zavod", Tone::neutral},
      {serving, EngineState::none, LinkState::connected, "Zavod connected", Tone::good},
      {serving, EngineState::ready, LinkState::connected, "Zavod connected", Tone::good},
      {serving, EngineState::ready, LinkState::disconnected, "Zavod disconnected", Tone::warning},
  };
  for (const auto& c : cases) {
    LinkEvent link;
    link.state = c.link;
    EngineEvent engine;
    engine.state = c.engine;
    auto [text, tone] = StatusBadge::summary(c.run, link, engine);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(tone, c.tone) << c.text;
  }
}

TEST_F(FormatsTest, SpeedGuideSummaries) {
  // The device name has to match exactly, so "ipad" gets an empty text just like an unknown
  // device.
  EXPECT_EQ(USBSpeedGuide::summary("iPhone"), "iPhone 15 Pro and Later are USB 3; other iphones are USB 2.");
  EXPECT_EQ(USBSpeedGuide::summary("iPad"), "iPad Pro, Air and mini are USB 3; other ipads are USB 2.");
  EXPECT_EQ(USBSpeedGuide::summary("computer"), "Ports marked SS or SS10 are USB 3; other ports are USB 2.");
  EXPECT_EQ(USBSpeedGuide::summary("ipad"), "");
  EXPECT_EQ(USBSpeedGuide::summary(""), "");
}

}  // namespace
}  // namespace torvane::ui
