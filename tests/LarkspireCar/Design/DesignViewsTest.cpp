/*
 * Checks the colours, sizes and small views that the cards are built from. The theme, glass card
 * and engagement bar tests need no host: they resolve a colour for a scheme, read a view's node
 * tree, or ask the bar for its widths and label. The `KitViews` tests show a view in a test host,
 * find nodes by their text and read attributes from them; each `show` replaces the view before it.
 */
#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/Theme.h"

#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Dividing by 255.0 maps a byte to the range 0 to 1; an integer division would turn every value
// below 255 into 0.
ui::Rgba rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

TEST(Theme, PaletteAdaptsToAppearance) {
  EXPECT_EQ(Theme::pink().resolved(ui::ColorScheme::light), rgb(224, 62, 126));
  EXPECT_EQ(Theme::pink().resolved(ui::ColorScheme::dark), rgb(255, 92, 153));
  EXPECT_DOUBLE_EQ(Theme::pinkSoft().opacity, 0.16);
  EXPECT_EQ(Theme::engaged().resolved(ui::ColorScheme::dark), rgb(0x2C, 0xE6, 0x6B));
  EXPECT_EQ(Theme::canvasBottom().resolved(ui::ColorScheme::light), rgb(0xE6, 0xEA, 0xF4));
  EXPECT_EQ(Theme::radiusHero, 24);
  EXPECT_EQ(Theme::radiusCard, 20);
  EXPECT_EQ(Theme::radiusTile, 15);
  EXPECT_EQ(Theme::spring(), (Spring{0.36, 0.78, 0}));
}

TEST(Theme, HexColoursIgnoreTheTopByte) {
  EXPECT_EQ(colorHex(0xFF8FC7).resolved(ui::ColorScheme::dark), rgb(255, 143, 199));
  // 0xAA in the top byte changes nothing, so a value with an alpha byte in front gives the same
  // opaque colour. The next check does the same with different top bytes in the light and dark
  // values: 0xE03E7E is 224, 62, 126.
  EXPECT_EQ(colorHex(0xAAFF8FC7), colorHex(0xFF8FC7));
  EXPECT_EQ(colorLightDark(0x11E03E7E, 0x22FF5C99).resolved(ui::ColorScheme::light), rgb(224, 62, 126));
  ASSERT_EQ(Theme::brandGradient().colors.size(), 2u);
  EXPECT_EQ(Theme::brandGradient().colors[1], colorHex(0xFF3D8B));
}

// The number of rounded rectangles in the card's background (material, then the tint layer).
std::size_t backgroundLayers(const ui::View& card) {
  // The attribute is null when the card has no background, and that counts as zero layers.
  const auto* background = card.node().attrAs<ui::View>("background");
  return background ? background->node().children.size() : 0;
}

TEST(GlassCard, TintAddsALayerOverTheMaterial) {
  EXPECT_EQ(backgroundLayers(glassCard(ui::Text("x"))), 1u);
  ui::View tinted = glassCard(ui::Text("x"), 24, Theme::info());
  // An `ASSERT` because the next statement indexes `children[1]`, which must exist. The material
  // is child 0, and the tint lies over it at a tenth of its opacity.
  ASSERT_EQ(backgroundLayers(tinted), 2u);
  const auto& layer = tinted.node().attrAs<ui::View>("background")->node().children[1].node();
  EXPECT_EQ(*layer.attrAs<ui::Paint>("fill"), ui::Paint(Theme::info().withOpacity(0.1)));
}

class KitViews : public ::testing::Test {
 protected:
  ui::TestLoop loop;
  // The host is built from the loop, so the loop has to be declared first.
  ui::TestHost host{loop};
};

// The steps show the order of precedence: error, then loading, then the empty text. A status with
// none of them gives an empty view, so a card can always include it without leaving a gap.
TEST_F(KitViews, CardStatusPrefersTheErrorAndOffersRetryOnlyWhenGiven) {
  int retries = 0;
  host.show(CardStatus{.loading = true, .error = "Offline", .retry = [&] { ++retries; }}.view());
  EXPECT_TRUE(host.has("Offline"));
  EXPECT_FALSE(host.has("Loading\u2026"));
  // The button keeps the surrounding style (the accent tint): no style of its own.
  EXPECT_EQ(host.find("Try again").node->string("buttonStyle"), "");
  host.tap("Try again");
  EXPECT_EQ(retries, 1);

  // Without a retry callback the error stands alone, as a button would have nothing to call.
  host.show(CardStatus{.error = "Offline"}.view());
  EXPECT_TRUE(host.has("Offline"));
  EXPECT_FALSE(host.has("Try again"));

  host.show(CardStatus{.loading = true, .empty = "No drives"}.view());
  EXPECT_TRUE(host.has("Loading\u2026"));
  EXPECT_FALSE(host.has("No drives"));

  host.show(CardStatus{.empty = "No drives"}.view());
  EXPECT_TRUE(host.has("No drives"));
  EXPECT_TRUE(CardStatus{}.view().isEmpty());
}

TEST_F(KitViews, DashCardHeadingTakesTheTintButNotTheContent) {
  DashCard card("Last drive", "car.fill", [] { return ui::Text("12.3 km"); });
  EXPECT_EQ(card.tint, HomeStyle::pink());
  host.show(card);
  auto heading = host.find("Last drive");
  EXPECT_EQ(heading.node->symbol, "car.fill");
  // The pointer is checked first because the next line dereferences it; a missing attribute comes
  // back as null.
  ASSERT_NE(heading.node->attrAs<ui::Paint>("foreground"), nullptr);
  EXPECT_EQ(*heading.node->attrAs<ui::Paint>("foreground"), ui::Paint(HomeStyle::pink()));
  // The null shows that the tint is set on the heading itself and not on a container, where the
  // content would inherit it.
  EXPECT_EQ(host.find("12.3 km").node->attrAs<ui::Paint>("foreground"), nullptr);
}

TEST_F(KitViews, GlanceTileShowsUnitAndDetailOnlyWhenSet) {
  host.show(GlanceTile{.title = "Today", .value = "42"}.view());
  EXPECT_TRUE(host.has("42"));
  EXPECT_FALSE(host.has("km"));
  host.show(GlanceTile{.title = "Today", .value = "42", .unit = "km", .detail = "3 drives"}.view());
  EXPECT_TRUE(host.has("km"));
  EXPECT_EQ(host.find("3 drives").node->number("lineLimit"), 1);
}

TEST(EngagementBar, SegmentWidths) {
  struct Case {
    std::optional<double> engaged, aol;
    double width;
    std::optional<double> engagedWidth, aolWidth;
  };
  // Values are percentages of the width. 0.1% of 300 would be 0.3, too thin to see, so a segment
  // is at least 6 wide. 150 is held to 100%, which gives 300. Zero, negative, NaN and missing
  // values give no segment at all, not one of width 0. The two segments are measured
  // independently: 60% and 80% of 200 give 120 and 160, which together exceed the bar, so they
  // overlap rather than share it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 300, std::nullopt, std::nullopt},
      {0.1, std::nullopt, 300, 6, std::nullopt},
      {150, -5, 300, 300, std::nullopt},
      {60, 80, 200, 120, 160},
      {0, std::numeric_limits<double>::quiet_NaN(), 200, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = EngagementBar(c.engaged, c.aol).segments(c.width);
    EXPECT_EQ(s.engaged, c.engagedWidth);
    EXPECT_EQ(s.aol, c.aolWidth);
  }
}

TEST(EngagementBar, AccessibilityLabelUsesThePercentTexts) {
  EXPECT_EQ(EngagementBar(std::nullopt, std::nullopt).accessibilityLabel(),
            "\u2013 engaged, \u2013 always on lateral");
  EXPECT_EQ(EngagementBar(60, 4.5).accessibilityLabel(), "60% engaged, 4.5% always on lateral");
  // The bar's third argument, 5 here, does not appear in the spoken label.
  EXPECT_EQ(EngagementBar(60, 80, 5).view().node().string("accessibilityLabel"),
            "60% engaged, 80% always on lateral");
}

TEST_F(KitViews, StatTileShrinksItsValueOnOneLine) {
  host.show(StatTile("1,235 km", "Distance").view());
  const auto* value = host.find("1,235 km").node;
  EXPECT_EQ(value->number("lineLimit"), 1);
  // A long value may shrink to 60% of its font size to stay on its single line.
  EXPECT_EQ(value->number("minimumScaleFactor"), 0.6);
  EXPECT_EQ(host.find("Distance").node->number("lineLimit"), 1);
}

}  // namespace
}  // namespace larkspire::car
