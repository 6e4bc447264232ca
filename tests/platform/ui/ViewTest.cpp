/*
 * Checks views, colours and outlines as plain values, with no host or event loop. The View tests
 * build a small tree and read its nodes directly: their attributes, ids, children and the
 * behaviour a control carries. The Color tests resolve a colour for an appearance and compare
 * channels or its short description. The Outline tests render a whole tree to text and compare it
 * character by character, so a change to the outline's wording or indentation has to be made in
 * the expected strings too.
 */
#include "platform/ui/Chart.h"
#include "platform/ui/Outline.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ui = platform::ui;

namespace {

struct Route {
  // Used as the ForEach key; it need not be unique, and one test repeats it on purpose.
  std::string routeId;
  std::string title;
};

// After the copy, a and b may share one node, so a modifier that wrote to it in place would give a
// the caption font too.
TEST(View, ModifiersCopyASharedNodeBeforeChangingIt) {
  ui::View a = ui::Text("Speed");
  ui::View b = a;
  b.font(ui::Font::caption);
  EXPECT_EQ(a.node().attr("font"), nullptr);
  // An assertion that stops the test, since the next line dereferences this pointer.
  ASSERT_NE(b.node().attrAs<ui::Font>("font"), nullptr);
  EXPECT_EQ(b.node().attrAs<ui::Font>("font")->style, "caption");
}

// Three calls leave three entries: the second padding is appended, not merged into the first. A
// lookup by name then finds the later one, so top is 4 and not 16.
TEST(View, ModifiersAreRecordedInOrderAndTheLastOneWins) {
  ui::View v = ui::Text("x").padding(16).background(ui::Paint::ultraThinMaterial).padding(4);
  const auto& attrs = v.node().attrs;
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_EQ(attrs[0].name, "padding");
  EXPECT_EQ(attrs[1].name, "background");
  EXPECT_EQ(v.node().attrAs<ui::Insets>("padding")->top, 4);
}

TEST(Color, AdaptiveColoursResolvePerAppearanceAndIgnoreTheTopByte) {
  // The light value carries a top byte of FF and the dark one carries none, yet both must resolve
  // to alpha 1. E0, 3E and 7E are the 224, 62 and 126 expected below.
  ui::Color pink = ui::Color::adaptive("pink", 0xFFE03E7E, 0xFF5C99);
  EXPECT_EQ(pink.resolved(ui::ColorScheme::light), (ui::Rgba{224 / 255.0, 62 / 255.0, 126 / 255.0, 1}));
  EXPECT_EQ(pink.resolved(ui::ColorScheme::dark), (ui::Rgba{1, 92 / 255.0, 153 / 255.0, 1}));
  auto soft = pink.withOpacity(0.16).resolved(ui::ColorScheme::dark);
  EXPECT_DOUBLE_EQ(soft->alpha, 0.16);
  // A system colour has a name but no channel values here, so code that resolves one must handle
  // the empty result.
  EXPECT_EQ(ui::Color::system("red").resolved(ui::ColorScheme::light), std::nullopt);
  EXPECT_EQ(pink.withOpacity(0.16).describe(), "pink@0.16");
  EXPECT_EQ(ui::Color::hex(0xFF8FC7).describe(), "#FF8FC7");
}

TEST(Color, AShadeMixesTowardBlackInOKLab) {
  // Rounds to whole 0-255 channels so that tiny floating-point differences don't matter. It
  // dereferences the result unchecked, so pass only colours that resolve, such as hex ones.
  auto rgb = [](const ui::Color& c) {
    auto r = c.resolved(ui::ColorScheme::light);
    return std::vector<long>{std::lround(r->red * 255), std::lround(r->green * 255), std::lround(r->blue * 255)};
  };
  EXPECT_EQ(rgb(ui::Color::hex(0xFFFFFF).mixedWithBlack(0)), (std::vector<long>{255, 255, 255}));
  // White half way to black in OKLab is the grey of lightness 0.5: linear 0.125, sRGB 99.
  EXPECT_EQ(rgb(ui::Color::hex(0xFFFFFF).mixedWithBlack(0.5)), (std::vector<long>{99, 99, 99}));
  // A full share must remove the hue along with the lightness, so even a saturated green ends at
  // zero in each channel.
  EXPECT_EQ(rgb(ui::Color::hex(0x34C759).mixedWithBlack(1)), (std::vector<long>{0, 0, 0}));
  // Out-of-range and NaN shares are clamped, never a broken colour.
  EXPECT_EQ(ui::Color::green.mixedWithBlack(7).shade, 1);
  // NaN fails every ordered comparison, so a plain std::clamp would let it through; it has to end
  // as 0, meaning no shade.
  EXPECT_EQ(ui::Color::green.mixedWithBlack(NAN).shade, 0);
  EXPECT_EQ(ui::Color::green.mixedWithBlack(0.15).describe(), "green-15%");
}

// The key "a" occurs twice, and both rows stay, in order and with the same id: duplicates are
// neither dropped nor renamed.
TEST(View, ForEachGivesEachElementItsKeyAsId) {
  std::vector<Route> routes{{"a", "Morning"}, {"b", "Evening"}, {"a", "Again"}};
  ui::View list = ui::ForEach(routes, &Route::routeId, [](const Route& r) { return ui::Text(r.title); });
  ASSERT_EQ(list.node().children.size(), 3u);
  EXPECT_EQ(list.node().children[0].node().id, "a");
  EXPECT_EQ(list.node().children[2].node().id, "a");
}

TEST(View, PickerKnowsItsSelectionAndWritesTheChosenTag) {
  std::string mode = "eco";
  std::vector<std::string> modes{"auto", "eco", "sport"};
  ui::View picker = ui::Picker("Mode", ui::bind(mode), {ui::ForEach(modes, [](const std::string& m) {
                                                          return ui::Text(m).tag(m);
                                                        })});
  // The index counts the options that ForEach produced inside the picker: auto is 0, eco is 1.
  EXPECT_EQ(picker.node().behavior->selected, 1);
  // Choosing goes through the binding, so the result shows in the local variable: option 2 carries
  // the tag "sport".
  picker.node().behavior->select(2);
  EXPECT_EQ(mode, "sport");
  picker.node().behavior->select(7);  // out of range: ignored
  EXPECT_EQ(mode, "sport");
}

TEST(Outline, ShowsTextsControlsAndSectionsInReadingOrder) {
  // Bound by the controls below, so these locals are declared before the screen and outlive it.
  bool share = true;
  std::string host = "127.0.0.2";
  std::string token = "abc";
  std::vector<Route> routes{{"r1", "Morning commute"}, {"r2", "Yesterday"}};
  ui::View screen =
      ui::Form({
          ui::Section("Zavod",
                      {
                          ui::TextField("NetBird or hotspot IP", ui::bind(host)),
                          ui::SecureField("API token", ui::bind(token)),
                          ui::Button("Save", [] {}).disabled(true),
                          ui::Toggle("Share phone location", ui::bind(share)),
                      },
                      "Kept in the Keychain."),
          ui::Section("Drives", {ui::ForEach(routes, &Route::routeId, [](const Route& r) {
                        return ui::NavigationLink(r.routeId, ui::Text(r.title))
                            .swipeActions({ui::Button("Delete", ui::Role::destructive, [] {})});
                      })}),
          ui::LabeledContent("Frames", "12/s"),
          ui::HStack({ui::ProgressView(), ui::Text("Loading…")}),
          ui::ProgressView(35, 100),
          ui::Label("Software", "arrow.triangle.2.circlepath"),
          ui::Chart({ui::BarMark({"Day", "Mon"}, {"Distance", 1200}),
                     ui::BarMark({"Day", "Tue"}, {"Distance", 0.5})}),
      })
          .navigationTitle("Connection")
          .toolbar({ui::ToolbarItem("confirmationAction", ui::Button("Done", [] {}))});

  // The title and toolbar come first although their modifiers are applied last, and the form is
  // indented beneath them. The token's text must not appear, only its mask. Each drive's id is its
  // ForEach key, and its swipe action sits one level below its row. The HStack adds no line or
  // indentation of its own.
  EXPECT_EQ(ui::renderOutline(screen),
            "Connection [navigation title]\n"
            "  [toolbar confirmationAction] [button Done]\n"
            "  Form\n"
            "    Section \"Zavod\"\n"
            "      [field NetBird or hotspot IP: \"127.0.0.2\"]\n"
            "      [secure API token: \"•••\"]\n"
            "      [button Save, disabled]\n"
            "      [toggle Share phone location: on]\n"
            "      footer: Kept in the Keychain.\n"
            "    Section \"Drives\"\n"
            "      > Morning commute [id=r1]\n"
            "        swipe [button Delete, destructive]\n"
            "      > Yesterday [id=r2]\n"
            "        swipe [button Delete, destructive]\n"
            "    Frames: 12/s\n"
            "    [progress]\n"
            "    Loading…\n"
            "    [progress 35/100]\n"
            "    [arrow.triangle.2.circlepath] Software\n"
            "    Chart\n"
            "      bar Day=Mon Distance=1200\n"
            "      bar Day=Tue Distance=0.5\n");
}

TEST(Outline, LeavesOutHiddenNodesAndReadsIgnoredElementsByTheirLabel) {
  ui::View v = ui::VStack({
      ui::Text("secret").hidden(),
      ui::ZStack({ui::Capsule().fill(ui::Paint::quaternary)})
          .accessibilityElement("ignore")
          .accessibilityLabel("60% engaged, 80% always on lateral"),
      ui::Button(ui::Image("slider.horizontal.3"), [] {}).accessibilityLabel("Settings"),
  });
  // The hidden text leaves no line at all. The ignored stack is read by its label alone, without
  // its capsule, and the button by its label instead of its symbol's name.
  EXPECT_EQ(ui::renderOutline(v),
            "[element \"60% engaged, 80% always on lateral\"]\n"
            "[button Settings]\n");
}

}  // namespace
