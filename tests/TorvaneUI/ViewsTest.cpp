/*
 * Builds the kit's small views and checks the node trees they produce: texts in reading order,
 * paints, arc angles, spacings and widths. Most checks read the unresolved tree through the tree
 * helpers, while outline() puts the view in a host first and so shows what survives there, such as
 * a single accessibility element. Tables of cases cover the limits and missing or out-of-range
 * figures, where a view must still show something sensible.
 */
#include "TorvaneUI/Benchmark.h"
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/HeadroomRing.h"
#include "TorvaneUI/LatencyCharts.h"
#include "TorvaneUI/LogTone.h"
#include "TorvaneUI/ProgressRow.h"
#include "TorvaneUI/StatusBadge.h"
#include "platform/ui/TestHost.h"

#include "KitLocale.h"
#include "ViewTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// NaN fails every ordered comparison, so a clamp written with plain comparisons can let it
// through. The ring and the bar each have a case for it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

using ViewsTest = KitTest;

TEST_F(ViewsTest, HeadroomRingFillsWithTheUsedShareInTheRoomsColour) {
  struct Case {
    double p99;
    const char* number;
    const char* unit;
    const char* room;
    pui::Color colour;
    double fraction;
  };
  // The number is the distance from 50 ms: 40 leaves 10.0, and 62.5 is 12.5 over. The fraction is
  // p99 / 50 held to 1, so 62.5 gives 1 and not 1.25. Exactly 50 still counts as Tight; only a
  // time above it is over budget.
  const std::vector<Case> cases{
      {0, "50.0", "ms", "Good", pui::Color::green, 0},
      {40, "10.0", "ms", "Good", pui::Color::green, 0.8},
      {45, "5.0", "ms", "Tight", pui::Color::orange, 0.9},
      {50, "0.0", "ms", "Tight", pui::Color::orange, 1},
      {62.5, "12.5", "ms over", "Over Budget", pui::Color::red, 1},
      // An unknown time fills the ring red and never reads "Good".
      {notANumber, "--", "ms over", "Over Budget", pui::Color::red, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p99);
    HeadroomRing ring{c.p99, 22};
    pui::View view = ring;
    EXPECT_DOUBLE_EQ(ring.fraction(), c.fraction);
    EXPECT_THAT(tree::texts(view), ElementsAre(c.number, c.unit, "50 ms"));
    auto labels = tree::ofKind(view, pui::Kind::label);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text, c.room);
    auto arcs = tree::find(view, [](const pui::Node& n) { return n.string("shape") == "arc"; });
    // The search keeps tree order, so index 0 is the track and index 1 the value arc on top of it.
    // The assertion guards the indexing below.
    ASSERT_EQ(arcs.size(), 2u);
    // The track: 270° from 7:30, the ring colour faint.
    EXPECT_EQ(arcs[0]->number("startAngle"), 135);
    EXPECT_EQ(arcs[0]->number("endAngle"), 405);
    EXPECT_EQ(*arcs[0]->attrAs<pui::Paint>("stroke"), pui::Paint(c.colour.withOpacity(0.22)));
    // The value: round caps, never less than a dot, a gradient ending at its tip.
    double end = 135 + 270 * std::max(c.fraction, 0.001);
    // For 40 ms the arc ends at 135 + 270 * 0.8 = 351. For 0 ms the floor of 0.001 leaves 0.27
    // degrees, enough for the round caps to draw a dot.
    EXPECT_DOUBLE_EQ(arcs[1]->number("endAngle"), end);
    EXPECT_EQ(arcs[1]->string("lineCap"), "round");
    const auto* gradient = arcs[1]->attrAs<pui::Paint>("stroke");
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->colors, (std::vector<pui::Color>{c.colour.mixedWithBlack(0.15), c.colour}));
    // The gradient has to end where the arc does; with a fixed end, a short arc would never reach
    // the full colour at its tip.
    EXPECT_DOUBLE_EQ(gradient->endAngle, end);
  }
  EXPECT_EQ((HeadroomRing{45, 22}.accessibilityText()), "5.0 ms headroom of 50 milliseconds. Tight.");
  // In a host the ring collapses into one element with the spoken text, so its number, unit and
  // label are not listed separately.
  EXPECT_EQ(tree::outline(HeadroomRing{45, 22}), "[element \"5.0 ms headroom of 50 milliseconds. Tight.\"]\n");
}

TEST_F(ViewsTest, LatencyBreakdownRowsInStageOrderAndCompactMeasures) {
  StatsEvent stats;
  stats.servedMs = {23.4, 38.6, 61};
  // The four stages add up to the 23.4 average: 1.2 + 18.0 + 2.1 + 2.1.
  stats.stagesMs = {1.2, 18.0, 2.1, 2.1};
  for (bool compact : {false, true}) {
    SCOPED_TRACE(compact);
    pui::View view = LatencyBreakdown{stats, compact};
    EXPECT_EQ(view.node().number("spacing"), compact ? 12 : 18);
    auto stacks = tree::ofKind(view, pui::Kind::vstack);
    // Nodes are listed depth first, parent before child, so this index depends on the nesting: a
    // stack added earlier in the view would shift it.
    EXPECT_EQ(stacks[1]->number("spacing"), compact ? 8 : 14);
    const auto* headline = tree::withText(view, "23.4");
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->attrAs<pui::Font>("font")->size, compact ? 32 : 40);
    // Both passes expect the same texts: compact changes sizes and spacing, never the content.
    EXPECT_THAT(tree::texts(view), ElementsAre("23.4", "ms avg", "Input", "1.2", "ms", "Model", "18.0", "ms", "Other",
                                               "2.1", "ms", "Send", "2.1", "ms"));
  }
  EXPECT_EQ(tree::outline(LatencyBreakdown{stats, false}),
            "[element \"Average 23.4 ms: Input 1.2 ms, Model 18.0 ms, Other 2.1 ms, Send 2.1 ms\"]\n");
  // The gpu field is the one behind the row labelled Model.
  stats.stagesMs.gpu = 7;
  EXPECT_THAT((LatencyBreakdown{stats, true}.accessibilityText()), HasSubstr("Model 7.0 ms"));
}

TEST_F(ViewsTest, CapsuleBarsStayWithinTheirTrackAndKeepADot) {
  struct Case {
    double fraction;
    double share;
  };
  // Shares are held to 0..1, so 1.5 becomes 1 and -0.2 becomes 0. NaN empties the bar, whereas it
  // fills the ring.
  for (auto c : std::vector<Case>{{1, 1}, {1.5, 1}, {0.5, 0.5}, {0, 0}, {-0.2, 0}, {notANumber, 0}}) {
    CapsuleBar bar(c.fraction, pui::Color::blue);
    EXPECT_EQ(bar.share(), c.share) << c.fraction;
    pui::View view = bar;
    auto fills = tree::find(view, [](const pui::Node& n) { return n.attr("widthFraction") != nullptr; });
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0]->number("widthFraction"), c.share);
    // Never narrower than the bar is high.
    EXPECT_EQ(view.node().children[1].node().attrAs<pui::Frame>("frame")->minWidth, 10);
  }
}

TEST_F(ViewsTest, FiguresAndVerdictSummaries) {
  // Figures round to one decimal, 12.34 to "12.3". A missing value reads "--" but keeps its unit
  // and its colour.
  EXPECT_THAT(tree::texts(Figure("P99", 12.34)), ElementsAre("P99", "12.3", "ms"));
  EXPECT_THAT(tree::texts(Figure("Max", std::nullopt, pui::Color::red)), ElementsAre("Max", "--", "ms"));
  EXPECT_EQ(*tree::withText(Figure("Max", std::nullopt, pui::Color::red), "--")->attrAs<pui::Paint>("foreground"),
            pui::Paint(pui::Color::red));

  BenchmarkReport report;
  report.frames = 500;
  // The summary shows three of these five: 20 as Mean, 30 as P99 and 44 as Max.
  report.frame = BenchmarkStats{20, 18, 25, 30, 44};
  pui::View good = BenchmarkVerdictSummary{report};
  EXPECT_THAT(tree::texts(good), ElementsAre("Fast Enough", "Room for the cable in the 50 ms budget.", "P99", "30.0",
                                             "ms", "Max", "44.0", "ms", "Mean", "20.0", "ms"));
  EXPECT_EQ(*tree::withText(good, "30.0")->attrAs<pui::Paint>("foreground"), pui::Paint(pui::Color::green));
  EXPECT_EQ(*tree::withText(good, "44.0")->attrAs<pui::Paint>("foreground"), pui::Paint(pui::Color::primary));
  // The P99 stays at 30.0 yet turns orange, so its colour follows the count of frames over budget
  // and not the figure alone.
  report.over50 = 2;
  EXPECT_EQ(*tree::withText(BenchmarkVerdictSummary{report}, "30.0")->attrAs<pui::Paint>("foreground"),
            pui::Paint(pui::Color::orange));

  BenchmarkReport empty;
  empty.seconds = 60;
  EXPECT_THAT(tree::texts(BenchmarkVerdictSummary{empty}), ElementsAre("Too Slow", "Not one frame finished in 1:00."));
  // The 60 seconds are still set, so being cancelled takes precedence over the running time in
  // choosing the words.
  empty.cancelled = true;
  EXPECT_THAT(tree::texts(BenchmarkVerdictSummary{empty}),
              ElementsAre("No Frames", "Stopped before a frame was measured."));
}

TEST_F(ViewsTest, LogLinesInTheirTones) {
  pui::View view = LogLines{{"12:00:01.5 INFO link: up", "12:00:02.0 ERROR server: boom"}};
  // withText compares the whole text and returns null without a match, so this relies on each log
  // line staying one text node.
  EXPECT_EQ(*tree::withText(view, "12:00:02.0 ERROR server: boom")->attrAs<pui::Paint>("foreground"),
            pui::Paint(pui::Color::red));
  EXPECT_THAT(tree::outline(view), HasSubstr("Logs [navigation title]\n  12:00:01.5 INFO link: up\n"));
  EXPECT_THAT(tree::outline(LogLines{}), HasSubstr("No log lines yet."));
}

TEST_F(ViewsTest, BadgesAndProgressRows) {
  pui::View plain = StatusBadge{"Failed", StatusBadge::Tone::bad};
  EXPECT_EQ(plain.node().children.size(), 2u);
  // The pill hangs on a modifier and is not a child, so the tree searches don't reach it and it is
  // read from the attribute.
  const auto* pill = plain.node().attrAs<pui::View>("background");
  ASSERT_TRUE(pill);
  EXPECT_EQ(*pill->node().attrAs<pui::Paint>("fill"), pui::Paint(pui::Color::red.withOpacity(0.14)));
  StatusBadge busy{"Starting\u2026", StatusBadge::Tone::info};
  busy.showsProgress = true;
  // The progress marker is a third child beside the two a plain badge has.
  EXPECT_EQ(pui::View(busy).node().children.size(), 3u);
  EXPECT_EQ(tree::outline(busy), "Starting\u2026\n[progress]\n");

  EXPECT_EQ(tree::outline(ProgressRow{"build", 0, ""}), "Building\n[progress]\n");
  // A fraction of 0 shows progress without an amount, while 1.5 is held to 1 and reads 1/1.
  EXPECT_EQ(tree::outline(ProgressRow{"compile", 1.5, "linking"}), "Compiling\n[progress 1/1]\nlinking\n");
}

TEST_F(ViewsTest, CardsAndTilesKeepTheirLines) {
  // A card's header holds its label and a spacer, and the trailing text only when given.
  const pui::View bare = SummaryCard{"Latency", "timer", pui::Color::blue, std::nullopt, pui::Text("body")};
  // "Latency" is missing here because the header is a label node, and texts() gathers only text
  // nodes.
  EXPECT_THAT(tree::texts(bare), ElementsAre("body"));
  const pui::View dated = SummaryCard{"Latency", "timer", pui::Color::blue, "Last minute", pui::Text("body")};
  EXPECT_THAT(tree::texts(dated), ElementsAre("Last minute", "body"));

  // A tile's note line is always there (a blank without a note), in the secondary colour
  // unless it has a tone of its own.
  struct Case {
    std::optional<std::string> note;
    std::optional<pui::Color> tone;
    std::string line;
    pui::Paint paint;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, " ", pui::Paint::secondary},
                                         {"Mean", std::nullopt, "Mean", pui::Paint::secondary},
                                         {"Hot", pui::Color::orange, "Hot", pui::Paint(pui::Color::orange)}}) {
    const pui::View tile = MetricTile{"Frames", "film", pui::Color::teal, "1,200", "fps", c.note, c.tone};
    EXPECT_THAT(tree::texts(tile), ElementsAre("1,200", "fps", c.line)) << c.line;
    EXPECT_EQ(*tree::withText(tile, c.line)->attrAs<pui::Paint>("foreground"), c.paint) << c.line;
  }
  // A missing unit drops its text altogether, while a missing note still leaves its blank: two
  // texts, not three.
  const pui::View unitless = MetricTile{"Frames", "film", pui::Color::teal, "1,200"};
  EXPECT_THAT(tree::texts(unitless), ElementsAre("1,200", " "));
}

}  // namespace
}  // namespace torvane::ui
