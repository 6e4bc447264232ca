// The layout gallery: small view trees, each exercising one layout rule, with the geometry the
// phone gives their named views. Each case is a window of its own at /case/NAME (the usage below
// says how it runs).
//
// A case's content sits in a known container: a 300 x 200 frame named "case" (the content
// placed by the frame's alignment, top leading unless the case says otherwise), or the whole
// window of 393 x 852 (the content ignoring safe areas, which the browser does not have).
// Geometry is in points relative to the container. Text has no exact geometry (fonts differ):
// its cases state relations between boxes instead. Where a view's box does not show what is
// drawn in it (a circle inscribed in its box), a case probes points of the container for the
// red it paints.
//
// An accessibility identifier names the view as modified up to where it is applied, so one
// chain can name several views: in block(40, 20, "a").padding(10).accessibilityIdentifier("p")
// "a" is the 40 x 20 block and "p" the 60 x 40 padded one. A name followed by a CSS selector
// ("row .control-title") names a part the renderer draws inside the named view.
#include "platform/MainLoop.h"
#include "platform/ui/Host.h"
#include "platform/web/WebFront.h"
#include "support/ProgramHelp.h"
#include "support/ServeWeb.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ui = platform::ui;

namespace {

constexpr double kAny = std::numeric_limits<double>::quiet_NaN();

// Where the phone puts a named view: x, y, width, height; kAny where the case does not say.
struct Geometry {
  std::string view;
  double x = kAny, y = kAny, width = kAny, height = kAny;
};

// A relation between two named views' boxes:
//   inside     a lies within b horizontally
//   insideBox  a lies within b along both axes
//   leftOf     a ends where b starts or before (side by side, not over each other)
//   sameHeight a is as tall as b (one line of text each)
//   taller     a is at least 1.8 times as tall as b (several lines against one)
//   wider      a is wider than b
//   twoLines   a is twice as tall as b (two lines against one)
//   centredOn  a's horizontal centre is b's
//   centredAbove a ends above where b starts, centred on it
struct Relation {
  std::string kind, a, b;
};

// A point of the container, and whether the case paints it red.
struct Probe {
  double x, y;
  bool painted;
};

enum class Container { box, window };

struct Case {
  std::string name;
  Container container = Container::box;
  ui::View content;
  std::vector<Geometry> expected;
  std::vector<Relation> relations = {};
  std::vector<Probe> probes = {};
};

const std::vector<ui::Color>& palette() {
  static const std::vector<ui::Color> colors{ui::Color::blue, ui::Color::orange, ui::Color::green,
                                             ui::Color::purple, ui::Color::teal, ui::Color::pink};
  return colors;
}

// A fixed-size rectangle named `name`.
ui::View block(double width, double height, const std::string& name) {
  static std::size_t next = 0;
  return ui::Rectangle()
      .fill(palette()[next++ % palette().size()])
      .frame(width, height)
      .accessibilityIdentifier(name);
}

ui::View named(ui::View v, const std::string& name) { return v.accessibilityIdentifier(name); }

const std::string kSentence = "The quick brown fox jumps over the lazy dog near the riverbank at dawn.";

std::vector<Case> stackCases() {
  std::vector<Case> cases;
  cases.push_back({"vstack-center-default-spacing", Container::box,
                   ui::VStack({block(100, 40, "a"), block(60, 30, "b")}),
                   {{"a", 0, 0, 100, 40}, {"b", 20, 48, 60, 30}}});
  cases.push_back({"vstack-leading-spacing-4", Container::box,
                   ui::VStack(ui::Align::leading, 4, {block(100, 40, "a"), block(60, 30, "b")}),
                   {{"a", 0, 0, 100, 40}, {"b", 0, 44, 60, 30}}});
  cases.push_back({"vstack-trailing-spacing-0", Container::box,
                   ui::VStack(ui::Align::trailing, 0, {block(100, 40, "a"), block(60, 30, "b")}),
                   {{"a", 0, 0, 100, 40}, {"b", 40, 40, 60, 30}}});
  cases.push_back({"hstack-center-default-spacing", Container::box,
                   ui::HStack({block(50, 40, "a"), block(30, 20, "b")}),
                   {{"a", 0, 0, 50, 40}, {"b", 58, 10, 30, 20}}});
  cases.push_back({"hstack-top-spacing-12", Container::box,
                   ui::HStack(ui::Align::top, 12, {block(50, 40, "a"), block(30, 20, "b")}),
                   {{"a", 0, 0, 50, 40}, {"b", 62, 0, 30, 20}}});
  cases.push_back({"hstack-bottom-spacing-0", Container::box,
                   ui::HStack(ui::Align::bottom, 0, {block(50, 40, "a"), block(30, 20, "b")}),
                   {{"a", 0, 0, 50, 40}, {"b", 50, 20, 30, 20}}});
  cases.push_back({"hstack-three-spacing-5", Container::box,
                   ui::HStack(ui::Align::center, 5, {block(20, 10, "a"), block(30, 30, "b"), block(40, 20, "c")}),
                   {{"a", 0, 10, 20, 10}, {"b", 25, 0, 30, 30}, {"c", 60, 5, 40, 20}}});
  // An empty view takes no place in a stack, nor the spacing around it.
  cases.push_back({"vstack-empty-child-takes-no-spacing", Container::box,
                   ui::VStack(ui::Align::leading, 10, {block(40, 20, "a"), ui::Empty(), block(30, 10, "b")}),
                   {{"a", 0, 0, 40, 20}, {"b", 0, 30, 30, 10}}});
  // A group's children are the stack's own.
  cases.push_back({"hstack-group-children-join-stack", Container::box,
                   ui::HStack(ui::Align::top, 5, {block(20, 20, "a"), ui::Group({block(30, 10, "b"), block(10, 30, "c")})}),
                   {{"a", 0, 0, 20, 20}, {"b", 25, 0, 30, 10}, {"c", 60, 0, 10, 30}}});
  // A hidden view keeps its place.
  cases.push_back({"hidden-keeps-its-place", Container::box,
                   ui::VStack(ui::Align::leading, 0, {block(40, 20, "a").hidden(), block(30, 10, "b")}),
                   {{"b", 0, 20, 30, 10}}});
  // An offset moves the view as drawn, not the others' places.
  cases.push_back({"offset-moves-only-the-view", Container::box,
                   ui::VStack(ui::Align::leading, 0, {block(40, 20, "a").offset(10, 5), block(30, 10, "b")}),
                   {{"a", 10, 5, 40, 20}, {"b", 0, 20, 30, 10}}});
  // A divider spans the column's offer; the column becomes as wide.
  cases.push_back({"vstack-divider-spans-offer", Container::box,
                   ui::VStack(ui::Align::center, 0, {block(100, 20, "a"), named(ui::Divider(), "divider")}),
                   {{"a", 100, 0, 100, 20}, {"divider", 0, 20, 300, kAny}}});
  // In a row a divider is a vertical rule, as tall as the row is offered (which makes the row
  // take the height), or as its frame where one fixes it.
  cases.push_back({"hstack-divider-is-vertical", Container::box,
                   ui::HStack(ui::Align::center, 0, {block(40, 20, "a"), named(ui::Divider(), "divider"), block(40, 20, "b")}),
                   {{"a", 0, 90, 40, 20}, {"divider", 40, 0, 1, 200}, {"b", 40, 90, 40, 20}}});
  cases.push_back({"hstack-framed-divider-is-vertical", Container::box,
                   ui::HStack(ui::Align::center, 0,
                              {block(40, 40, "a"), named(ui::Divider().frame(ui::Frame{.height = 32}), "divider"), block(40, 40, "b")}),
                   {{"divider", 40, 4, 1, 32}, {"b", 40, 0, 40, 40}}});
  // A group adds no level: a divider in it is the row's.
  cases.push_back({"hstack-divider-in-group-is-vertical", Container::box,
                   ui::HStack(ui::Align::top, 0, {block(40, 20, "a"), ui::Group({named(ui::Divider(), "divider"), block(40, 20, "b")})})
                       .frame(ui::Frame{.height = 50, .alignment = ui::Align::topLeading}),
                   {{"divider", 40, 0, 1, 50}, {"b", 40, 0, 40, 20}}});
  // A plain button is its label's size.
  cases.push_back({"button-plain-is-its-label", Container::box,
                   ui::VStack(ui::Align::leading, 0, {named(ui::Button(block(60, 30, "label"), [] {}).buttonStyle("plain"), "button"), block(10, 10, "next")}),
                   {{"button", 0, 0, 60, 30}, {"label", 0, 0, 60, 30}, {"next", 0, 30, 10, 10}}});
  // A grid's columns are as wide as their widest cell and its rows as tall as their tallest;
  // leading cells sit at their column's leading edge, centred in their row.
  cases.push_back({"grid-columns-and-rows", Container::box,
                   ui::Grid(ui::Align::leading, 10, 5,
                            {ui::GridRow({block(40, 20, "a"), block(60, 10, "b")}), ui::GridRow({block(80, 30, "c"), block(20, 20, "d")})}),
                   {{"a", 0, 0, 40, 20}, {"b", 90, 5, 60, 10}, {"c", 0, 25, 80, 30}, {"d", 90, 30, 20, 20}}});
  // The container's own (centre) alignment places the 100 x 78 column in the middle.
  cases.push_back({"vstack-centred-in-container", Container::box,
                   ui::VStack({block(100, 40, "a"), block(60, 30, "b")}).frame(300, 200).accessibilityIdentifier("case"),
                   {{"a", 100, 61, 100, 40}, {"b", 120, 109, 60, 30}}});
  return cases;
}

// A 120 x 80 layer and a 40 x 20 one in a ZStack of each alignment.
std::vector<Case> zstackCases() {
  struct Placement {
    const char* alignment;
    double x, y;
  };
  const Placement placements[] = {
      {ui::Align::topLeading, 0, 0},     {ui::Align::top, 40, 0},        {ui::Align::topTrailing, 80, 0},
      {ui::Align::leading, 0, 30},       {ui::Align::center, 40, 30},    {ui::Align::trailing, 80, 30},
      {ui::Align::bottomLeading, 0, 60}, {ui::Align::bottom, 40, 60},    {ui::Align::bottomTrailing, 80, 60},
  };
  std::vector<Case> cases;
  for (const Placement& p : placements)
    cases.push_back({std::string("zstack-") + p.alignment, Container::box,
                     named(ui::ZStack(p.alignment, {block(120, 80, "big"), block(40, 20, "small")}), "stack"),
                     {{"stack", 0, 0, 120, 80}, {"big", 0, 0, 120, 80}, {"small", p.x, p.y, 40, 20}}});
  // The ZStack is as large as its largest layer on each axis separately.
  cases.push_back({"zstack-size-of-largest-per-axis", Container::box,
                   named(ui::ZStack({block(120, 30, "wide"), block(40, 90, "tall")}), "stack"),
                   {{"stack", 0, 0, 120, 90}, {"wide", 0, 30, 120, 30}, {"tall", 40, 0, 40, 90}}});
  return cases;
}

std::vector<Case> frameCases() {
  struct Placement {
    const char* alignment;
    double x, y;
  };
  const Placement placements[] = {
      {ui::Align::center, 40, 30},
      {ui::Align::topLeading, 0, 0},
      {ui::Align::bottomTrailing, 80, 60},
      {ui::Align::trailing, 80, 30},
      {ui::Align::bottom, 40, 60},
  };
  std::vector<Case> cases;
  for (const Placement& p : placements)
    cases.push_back({std::string("frame-fixed-") + p.alignment, Container::box,
                     named(block(40, 20, "inner").frame(120, 80, p.alignment), "frame"),
                     {{"frame", 0, 0, 120, 80}, {"inner", p.x, p.y, 40, 20}}});
  // A frame that gives only a width takes its height from the content.
  cases.push_back({"frame-width-only", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.width = 120}), "frame"),
                   {{"frame", 0, 0, 120, 20}, {"inner", 40, 0, 40, 20}}});
  cases.push_back({"frame-height-only-top", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.height = 90, .alignment = ui::Align::top}), "frame"),
                   {{"frame", 0, 0, 40, 90}, {"inner", 0, 0, 40, 20}}});
  // Nested frames, each placing its content by its own alignment.
  cases.push_back({"frame-in-frame", Container::box,
                   named(named(block(20, 20, "a").frame(100, 100, ui::Align::bottomTrailing), "inner").frame(200, 150, ui::Align::bottom), "outer"),
                   {{"outer", 0, 0, 200, 150}, {"inner", 50, 50, 100, 100}, {"a", 130, 130, 20, 20}}});
  // A frame smaller than its fixed-size content keeps its own size; the content overflows
  // it on both sides, centred.
  cases.push_back({"frame-smaller-than-content", Container::box,
                   ui::VStack(ui::Align::leading, 0,
                              {named(block(100, 40, "inner").frame(50, 20), "frame"), block(10, 10, "next")}),
                   {{"frame", 0, 0, 50, 20}, {"inner", -25, -10, 100, 40}, {"next", 0, 20, 10, 10}}});
  // A shape takes the frame it is given.
  cases.push_back({"frame-on-rectangle", Container::box, named(ui::Rectangle().fill(ui::Color::blue), "r").frame(70, 30),
                   {{"r", 0, 0, 70, 30}}});
  return cases;
}

// Flexible frames: the width is the child's clamped by the minimum (up to the offer), then
// the offer clamped by the maximum (at least the child's); the container offers 300 x 200.
std::vector<Case> flexibleFrameCases() {
  std::vector<Case> cases;
  cases.push_back({"frame-min-width-grows-small-child", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.minWidth = 100}), "frame"),
                   {{"frame", 0, 0, 100, 20}, {"inner", 30, 0, 40, 20}}});
  cases.push_back({"frame-min-width-keeps-large-child", Container::box,
                   named(block(150, 20, "inner").frame(ui::Frame{.minWidth = 100}), "frame"),
                   {{"frame", 0, 0, 150, 20}, {"inner", 0, 0, 150, 20}}});
  // maxWidth 200 takes the offer (300) down to 200, even around a 40-wide child.
  cases.push_back({"frame-max-width-takes-offer-up-to-max", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.maxWidth = 200, .alignment = ui::Align::leading}), "frame"),
                   {{"frame", 0, 0, 200, 20}, {"inner", 0, 0, 40, 20}}});
  cases.push_back({"frame-max-width-infinity-width-only", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.maxWidth = ui::infinity}), "frame"),
                   {{"frame", 0, 0, 300, 20}, {"inner", 130, 0, 40, 20}}});
  cases.push_back({"frame-max-width-infinity-trailing", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::trailing}), "frame"),
                   {{"frame", 0, 0, 300, 20}, {"inner", 260, 0, 40, 20}}});
  cases.push_back({"frame-max-height-infinity-height-only", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.maxHeight = ui::infinity}), "frame"),
                   {{"frame", 0, 0, 40, 200}, {"inner", 0, 90, 40, 20}}});
  cases.push_back({"frame-max-both-infinity-bottom-trailing", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.maxWidth = ui::infinity, .maxHeight = ui::infinity,
                                                               .alignment = ui::Align::bottomTrailing}), "frame"),
                   {{"frame", 0, 0, 300, 200}, {"inner", 260, 180, 40, 20}}});
  // Both bounds: the offer (300) clamped to 60...120.
  cases.push_back({"frame-min-max-width-clamps-offer", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.minWidth = 60, .maxWidth = 120}), "frame"),
                   {{"frame", 0, 0, 120, 20}, {"inner", 40, 0, 40, 20}}});
  cases.push_back({"frame-min-height-bottom", Container::box,
                   named(block(40, 20, "inner").frame(ui::Frame{.minHeight = 50, .alignment = ui::Align::bottom}), "frame"),
                   {{"frame", 0, 0, 40, 50}, {"inner", 0, 30, 40, 20}}});
  // In a row, the infinite-height frame takes the offered height; the top-aligned block stays
  // at the top, the framed one is centred in its frame.
  cases.push_back({"hstack-child-max-height-infinity", Container::box,
                   ui::HStack(ui::Align::top, 0, {block(40, 20, "a"), named(block(40, 20, "b").frame(ui::Frame{.maxHeight = ui::infinity}), "tall")}),
                   {{"a", 0, 0, 40, 20}, {"tall", 40, 0, 40, 200}, {"b", 40, 90, 40, 20}}});
  // In a column, the infinite-height frame takes what the fixed block leaves.
  cases.push_back({"vstack-child-max-height-infinity", Container::box,
                   ui::VStack(ui::Align::center, 0, {named(block(40, 20, "a").frame(ui::Frame{.maxHeight = ui::infinity}), "tall"), block(60, 30, "b")}),
                   {{"tall", 10, 0, 40, 170}, {"a", 10, 75, 40, 20}, {"b", 0, 170, 60, 30}}});
  // Two infinite-width frames share a row equally: (300 - 10) / 2 each.
  cases.push_back({"hstack-two-infinite-frames-share", Container::box,
                   ui::HStack(ui::Align::center, 10,
                              {named(block(20, 20, "a").frame(ui::Frame{.maxWidth = ui::infinity}), "left"),
                               named(block(20, 20, "b").frame(ui::Frame{.maxWidth = ui::infinity}), "right")}),
                   {{"left", 0, 0, 145, 20}, {"a", 62.5, 0, 20, 20}, {"right", 155, 0, 145, 20}, {"b", 217.5, 0, 20, 20}}});
  // In a column, the infinite-width frame widens the column to the offer; the other child is
  // centred in it.
  cases.push_back({"vstack-child-max-width-infinity", Container::box,
                   ui::VStack({named(block(40, 20, "a").frame(ui::Frame{.maxWidth = ui::infinity}), "wide"), block(60, 30, "b")}),
                   {{"wide", 0, 0, 300, 20}, {"a", 130, 0, 40, 20}, {"b", 120, 28, 60, 30}}});
  // In a row, the infinite-width frame takes what the fixed sibling leaves, and not the
  // column's height.
  cases.push_back({"hstack-child-max-width-infinity", Container::box,
                   ui::HStack(ui::Align::center, 10, {block(60, 30, "a"), named(block(40, 20, "b").frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading}), "wide")}),
                   {{"a", 0, 0, 60, 30}, {"wide", 70, 5, 230, 20}, {"b", 70, 5, 40, 20}}});
  return cases;
}

std::vector<Case> paddingCases() {
  std::vector<Case> cases;
  cases.push_back({"padding-default-16", Container::box, named(block(100, 40, "a").padding(), "p"),
                   {{"p", 0, 0, 132, 72}, {"a", 16, 16, 100, 40}}});
  cases.push_back({"padding-stacked-add-up", Container::box, named(block(100, 40, "a").padding(8).padding(4), "p"),
                   {{"p", 0, 0, 124, 64}, {"a", 12, 12, 100, 40}}});
  cases.push_back({"padding-leading-20", Container::box, named(block(100, 40, "a").padding(ui::Edge::leading, 20), "p"),
                   {{"p", 0, 0, 120, 40}, {"a", 20, 0, 100, 40}}});
  cases.push_back({"padding-vertical-10", Container::box, named(block(100, 40, "a").padding(ui::Edge::vertical, 10), "p"),
                   {{"p", 0, 0, 100, 60}, {"a", 0, 10, 100, 40}}});
  cases.push_back({"padding-top-trailing-5", Container::box,
                   named(block(100, 40, "a").padding(ui::Edge::top | ui::Edge::trailing, 5), "p"),
                   {{"p", 0, 0, 105, 45}, {"a", 0, 5, 100, 40}}});
  cases.push_back({"padding-edges-then-all", Container::box,
                   named(block(100, 40, "a").padding(ui::Edge::bottom, 10).padding(6), "p"),
                   {{"p", 0, 0, 112, 62}, {"a", 6, 6, 100, 40}}});
  // .frame(100, 50).padding(10) is 120 x 70; the block is centred in the frame.
  cases.push_back({"padding-after-frame", Container::box,
                   named(block(40, 20, "a").frame(100, 50).padding(10), "p"),
                   {{"p", 0, 0, 120, 70}, {"a", 40, 25, 40, 20}}});
  // .padding(10).frame(100, 50): the 60 x 40 padded block is centred in the 100 x 50 frame.
  cases.push_back({"padding-before-frame", Container::box,
                   named(block(40, 20, "a").padding(10), "p").frame(100, 50).accessibilityIdentifier("f"),
                   {{"f", 0, 0, 100, 50}, {"p", 20, 5, 60, 40}, {"a", 30, 15, 40, 20}}});
  cases.push_back({"padding-in-column", Container::box,
                   ui::VStack(ui::Align::leading, 0, {block(100, 20, "a").padding(ui::Edge::leading, 10), block(50, 20, "b")}),
                   {{"a", 10, 0, 100, 20}, {"b", 0, 20, 50, 20}}});
  // A padding passes the offered width on, less its own: the bar in it is 280 wide.
  cases.push_back({"padded-bar-in-column", Container::box,
                   named(ui::VStack({named(ui::Rectangle().fill(ui::Color::blue).frame(ui::Frame{.height = 20}), "bar").padding(ui::Edge::horizontal, 10)}), "column"),
                   {{"column", 0, 0, 300, 20}, {"bar", 10, 0, 280, 20}}});
  // A padded shape is offered the container less the padding.
  cases.push_back({"padding-around-greedy-shape", Container::box,
                   named(ui::Rectangle().fill(ui::Color::teal), "r").padding(20),
                   {{"r", 20, 20, 260, 160}}});
  return cases;
}

std::vector<Case> backgroundCases() {
  std::vector<Case> cases;
  cases.push_back({"background-behind-padding", Container::box,
                   block(100, 40, "a").padding(10).background(named(ui::Rectangle().fill(ui::Color::yellow), "bg")),
                   {{"bg", 0, 0, 120, 60}, {"a", 10, 10, 100, 40}}});
  cases.push_back({"background-inside-padding", Container::box,
                   named(block(100, 40, "a").background(named(ui::Rectangle().fill(ui::Color::yellow), "bg")).padding(10), "p"),
                   {{"p", 0, 0, 120, 60}, {"bg", 10, 10, 100, 40}, {"a", 10, 10, 100, 40}}});
  cases.push_back({"background-alignment-bottom-trailing", Container::box,
                   block(100, 60, "a").background(block(20, 10, "dot"), ui::Align::bottomTrailing),
                   {{"a", 0, 0, 100, 60}, {"dot", 80, 50, 20, 10}}});
  // A background larger than its view overflows it, centred, and does not change its size:
  // the next view in the column starts right under the 40 x 20 block.
  cases.push_back({"background-larger-keeps-size", Container::box,
                   ui::VStack(ui::Align::leading, 0,
                              {block(40, 20, "a").padding(ui::Edge::leading, 30).background(block(80, 60, "big")), block(10, 10, "next")}),
                   {{"a", 30, 0, 40, 20}, {"big", -5, -20, 80, 60}, {"next", 0, 20, 10, 10}}});
  // A background framed to 50 wide is offered the view's 100 x 60 and keeps its height.
  cases.push_back({"background-framed-shape-leading", Container::box,
                   block(100, 60, "a").background(named(ui::Rectangle().fill(ui::Color::yellow).frame(ui::Frame{.width = 50}), "bg"), ui::Align::leading),
                   {{"a", 0, 0, 100, 60}, {"bg", 0, 0, 50, 60}}});
  cases.push_back({"overlay-top", Container::box, block(100, 60, "a").overlay(block(20, 10, "badge"), ui::Align::top),
                   {{"a", 0, 0, 100, 60}, {"badge", 40, 0, 20, 10}}});
  cases.push_back({"overlay-greedy-shape-takes-view-size", Container::box,
                   block(100, 60, "a").overlay(named(ui::Capsule().stroke(ui::Color::red, 2), "ring")),
                   {{"a", 0, 0, 100, 60}, {"ring", 0, 0, 100, 60}}});
  cases.push_back({"overlay-leading-after-padding", Container::box,
                   block(100, 40, "a").padding(8).overlay(block(10, 10, "mark"), ui::Align::leading),
                   {{"a", 8, 8, 100, 40}, {"mark", 0, 23, 10, 10}}});
  // A ZStack as a background is offered the padded view's 116 x 56 and its shape layer fills it.
  cases.push_back({"zstack-as-background", Container::box,
                   block(100, 40, "a").padding(8).background(
                       ui::ZStack(ui::Align::bottomLeading, {named(ui::Rectangle().fill(ui::Color::mint), "fill"), block(10, 10, "dot")})),
                   {{"a", 8, 8, 100, 40}, {"fill", 0, 0, 116, 56}, {"dot", 0, 46, 10, 10}}});
  // A layer at the bottom of a ZStack over a shape that fills the container, lifted by its
  // bottom padding.
  cases.push_back({"zstack-bottom-layer-over-shape", Container::box,
                   ui::ZStack(ui::Align::bottom, {named(ui::Rectangle().fill(ui::Color::gray), "fill"), block(100, 30, "toast").padding(ui::Edge::bottom, 10)}),
                   {{"fill", 0, 0, 300, 200}, {"toast", 100, 160, 100, 30}}});
  cases.push_back({"zstack-in-frame-bottom-trailing", Container::box,
                   named(ui::ZStack({block(60, 40, "big"), block(20, 20, "small")}), "stack").frame(200, 150, ui::Align::bottomTrailing),
                   {{"stack", 140, 110, 60, 40}, {"big", 140, 110, 60, 40}, {"small", 160, 120, 20, 20}}});
  // The card pattern: content, padding, a full-width leading frame, a panel behind it.
  cases.push_back({"card-panel-full-width", Container::box,
                   ui::VStack(ui::Align::leading, 8, {block(120, 20, "title"), block(100, 20, "body")})
                       .padding()
                       .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading})
                       .background(named(ui::RoundedRectangle(16).fill(ui::Color::gray), "panel")),
                   {{"panel", 0, 0, 300, 80}, {"title", 16, 16, 120, 20}, {"body", 16, 44, 100, 20}}});
  return cases;
}

std::vector<Case> shapeCases() {
  std::vector<Case> cases;
  cases.push_back({"rectangle-fills-container", Container::box, named(ui::Rectangle().fill(ui::Color::blue), "r"),
                   {{"r", 0, 0, 300, 200}}});
  // A Circle's view takes its whole box; the circle is drawn inscribed in it, centred: radius
  // 20 about (40, 20).
  cases.push_back({"circle-inscribed-in-wide-frame", Container::box, named(ui::Circle().fill(ui::Color::red), "c").frame(80, 40),
                   {{"c", 0, 0, 80, 40}},
                   {},
                   {{40, 20, true}, {23, 20, true}, {57, 20, true}, {40, 3, true}, {40, 37, true},
                    {5, 20, false}, {75, 20, false}, {22, 4, false}, {58, 36, false}}});
  // Radius 30 about (30, 70) in a 60 x 140 frame.
  cases.push_back({"circle-inscribed-in-tall-frame", Container::box, named(ui::Circle().fill(ui::Color::red), "c").frame(60, 140),
                   {{"c", 0, 0, 60, 140}},
                   {},
                   {{30, 70, true}, {30, 43, true}, {30, 97, true}, {3, 70, true}, {30, 20, false}, {30, 120, false}}});
  // A stroke border is drawn inside the box: a 4-wide ring whose outer edge is the box's.
  cases.push_back({"circle-stroke-border-inside-box", Container::box, named(ui::Circle().strokeBorder(ui::Color::red, 4), "c").frame(60, 60),
                   {{"c", 0, 0, 60, 60}},
                   {},
                   {{2, 30, true}, {58, 30, true}, {30, 2, true}, {30, 58, true}, {30, 30, false}, {10, 30, false}}});
  // A clip shape cuts what is drawn, not the view's box: radius 25 about (50, 25).
  cases.push_back({"clip-shape-keeps-the-box", Container::box,
                   named(ui::Rectangle().fill(ui::Color::red).frame(100, 50).clipShape(ui::Circle()), "a"),
                   {{"a", 0, 0, 100, 50}},
                   {},
                   {{50, 25, true}, {28, 25, true}, {72, 25, true}, {3, 25, false}, {97, 25, false}, {30, 5, false}}});
  // A capsule rounds its short side fully: radius 20 at both ends of a 100 x 40 box.
  cases.push_back({"capsule-rounds-the-short-side", Container::box,
                   named(ui::Capsule().fill(ui::Color::red), "cap").frame(100, 40),
                   {{"cap", 0, 0, 100, 40}},
                   {},
                   {{50, 2, true}, {2, 20, true}, {98, 20, true}, {3, 3, false}, {97, 37, false}}});
  cases.push_back({"capsule-upright", Container::box,
                   named(ui::Capsule().fill(ui::Color::red), "cap").frame(40, 100),
                   {{"cap", 0, 0, 40, 100}},
                   {},
                   {{20, 2, true}, {2, 50, true}, {20, 98, true}, {3, 3, false}, {37, 97, false}}});
  cases.push_back({"rounded-rectangle-corners", Container::box,
                   named(ui::RoundedRectangle(10).fill(ui::Color::red), "r").frame(100, 60),
                   {{"r", 0, 0, 100, 60}},
                   {},
                   {{1, 1, false}, {99, 59, false}, {15, 1, true}, {1, 15, true}, {50, 30, true}}});
  // A circle in a column is offered the width and what the fixed block leaves: a 300 x 100
  // box with a circle of radius 50 about (150, 50).
  cases.push_back({"circle-in-column", Container::box,
                   ui::VStack(ui::Align::center, 0, {named(ui::Circle().fill(ui::Color::red), "c"), block(300, 100, "b")}),
                   {{"c", 0, 0, 300, 100}, {"b", 0, 100, 300, 100}},
                   {},
                   {{150, 50, true}, {103, 50, true}, {197, 50, true}, {150, 3, true}, {95, 50, false}, {205, 50, false}, {110, 10, false}}});
  // A 3 : 1 rectangle above a 20-high block fits the 300 x 180 left to it: 300 x 100.
  cases.push_back({"vstack-aspect-ratio-shape", Container::box,
                   ui::VStack(ui::Align::center, 0, {named(ui::Rectangle().fill(ui::Color::blue).aspectRatio(3, "fit"), "r"), block(40, 20, "b")}),
                   {{"r", 0, 0, 300, 100}, {"b", 130, 100, 40, 20}}});
  // A rectangle's aspect ratio fits it in the offer: 2 : 1 in 300 x 200 is 300 x 150.
  cases.push_back({"rectangle-aspect-ratio-fit", Container::box, named(ui::Rectangle().fill(ui::Color::blue).aspectRatio(2, "fit"), "r"),
                   {{"r", 0, 0, 300, 150}}});
  // The column gives the rectangle what the fixed block leaves: 200 - 40 - 8.
  cases.push_back({"vstack-rectangle-takes-rest", Container::box,
                   ui::VStack({block(100, 40, "a"), named(ui::Rectangle().fill(ui::Color::green), "r")}),
                   {{"a", 100, 0, 100, 40}, {"r", 0, 48, 300, 152}}});
  // A shape in a row takes the width left and the whole height offered (200).
  cases.push_back({"hstack-capsule-takes-rest-and-height", Container::box,
                   ui::HStack(ui::Align::center, 0, {block(50, 20, "a"), named(ui::Capsule().fill(ui::Color::green), "cap"), block(50, 20, "b")}),
                   {{"a", 0, 90, 50, 20}, {"cap", 50, 0, 200, 200}, {"b", 250, 90, 50, 20}}});
  // A shape framed only in height takes the width a row leaves it, centred on the row's height.
  cases.push_back({"hstack-shape-framed-in-height", Container::box,
                   ui::HStack(ui::Align::center, 0, {named(ui::Rectangle().fill(ui::Color::blue).frame(ui::Frame{.height = 10}), "line"), block(50, 50, "a")}),
                   {{"line", 0, 20, 250, 10}, {"a", 250, 0, 50, 50}}});
  cases.push_back({"overlay-on-shape-top-trailing", Container::box,
                   named(ui::Rectangle().fill(ui::Color::gray), "r").overlay(block(20, 20, "badge"), ui::Align::topTrailing),
                   {{"r", 0, 0, 300, 200}, {"badge", 280, 0, 20, 20}}});
  // A bar: a capsule track and a layer of 0.8 of the track's width at its leading edge.
  for (double fraction : {0.8, 0.25})
    cases.push_back({fmt::format("capsule-bar-fraction-{}", fraction), Container::box,
                     ui::ZStack(ui::Align::leading,
                                {named(ui::Capsule().fill(ui::Paint::quaternary), "track"),
                                 named(ui::Capsule().fill(ui::Color::green).attr("widthFraction", fraction), "fill")})
                         .frame(ui::Frame{.height = 6, .maxWidth = ui::infinity, .alignment = ui::Align::leading}),
                     {{"track", 0, 0, 300, 6}, {"fill", 0, 0, 300 * fraction, 6}}});
  // A share bounded by a minimum width: the fill is never narrower than the bar is high, a dot at
  // its leading end even at nothing.
  for (double fraction : {0.0, 0.001, 0.5}) {
    const double width = std::max(10.0, 300 * fraction);
    cases.push_back({fmt::format("capsule-bar-minimum-width-{}", fraction), Container::box,
                     ui::ZStack(ui::Align::leading,
                                {named(ui::Capsule().fill(ui::Paint::quaternary), "track"),
                                 named(ui::Capsule().fill(ui::Color::red).attr("widthFraction", fraction), "fill")
                                     .frame(ui::Frame{.minWidth = 10})})
                         .frame(ui::Frame{.height = 10, .maxWidth = ui::infinity, .alignment = ui::Align::leading}),
                     {{"track", 0, 0, 300, 10}, {"fill", 0, 0, width, 10}},
                     {},
                     {{5, 5, true}, {width - 3, 5, true}, {width + 3, 5, false}}});
  }
  // The bar inside a padded column keeps to the column.
  cases.push_back({"capsule-bar-in-padded-column", Container::box,
                   ui::VStack(ui::Align::leading, 8,
                              {block(80, 20, "label"),
                               ui::ZStack(ui::Align::leading,
                                          {named(ui::Capsule().fill(ui::Paint::quaternary), "track"),
                                           named(ui::Capsule().fill(ui::Color::green).attr("widthFraction", 0.5), "fill")})
                                   .frame(ui::Frame{.height = 8, .maxWidth = ui::infinity})})
                       .padding(20),
                   {{"label", 20, 20, 80, 20}, {"track", 20, 48, 260, 8}, {"fill", 20, 48, 130, 8}}});
  return cases;
}

std::vector<Case> spacerCases() {
  std::vector<Case> cases;
  cases.push_back({"hstack-spacer-pushes-apart", Container::box,
                   named(ui::HStack(ui::Align::center, 0, {block(40, 20, "a"), ui::Spacer(), block(40, 20, "b")}), "row"),
                   {{"row", 0, 0, 300, 20}, {"a", 0, 0, 40, 20}, {"b", 260, 0, 40, 20}}});
  cases.push_back({"vstack-spacer-pushes-apart", Container::box,
                   named(ui::VStack(ui::Align::center, 0, {block(40, 40, "a"), ui::Spacer(), block(60, 40, "b")}), "column"),
                   {{"column", 0, 0, 60, 200}, {"a", 10, 0, 40, 40}, {"b", 0, 160, 60, 40}}});
  // The spacer keeps its minimum length even when the row then overflows the 300 offered.
  cases.push_back({"hstack-spacer-min-length-kept", Container::box,
                   ui::HStack(ui::Align::center, 0, {block(40, 20, "a"), ui::Spacer(30), block(250, 20, "b")}),
                   {{"a", 0, 0, 40, 20}, {"b", 70, 0, 250, 20}}});
  cases.push_back({"vstack-spacer-min-length-kept", Container::box,
                   ui::VStack(ui::Align::leading, 0, {block(40, 100, "a"), ui::Spacer(40), block(40, 100, "b")}),
                   {{"a", 0, 0, 40, 100}, {"b", 0, 140, 40, 100}}});
  // A spacer after a text pushes the block to the row's trailing edge.
  cases.push_back({"row-text-spacer-block", Container::box,
                   named(ui::HStack({named(ui::Text("Left"), "t"), ui::Spacer(), block(40, 20, "b")}), "row"),
                   {{"row", 0, kAny, 300, kAny}, {"t", 0, kAny, kAny, kAny}, {"b", 260, kAny, 40, 20}}});
  // A row with a spacer in a leading column takes the column's whole width.
  cases.push_back({"row-with-spacer-widens-column", Container::box,
                   ui::VStack(ui::Align::leading, 0,
                              {named(ui::HStack(ui::Align::center, 0, {block(40, 20, "a"), ui::Spacer(), block(40, 20, "b")}), "row"),
                               block(100, 20, "c")}),
                   {{"row", 0, 0, 300, 20}, {"b", 260, 0, 40, 20}, {"c", 0, 20, 100, 20}}});
  return cases;
}

std::vector<Case> nestingCases() {
  std::vector<Case> cases;
  // The row gives its fixed block 80 and the column the remaining 210 at the full 200 height;
  // in the column the rectangle takes what the 30-high block leaves.
  cases.push_back({"nested-row-column-greedy", Container::box,
                   ui::HStack(ui::Align::center, 10,
                              {block(80, 50, "a"),
                               named(ui::VStack(ui::Align::center, 10, {named(ui::Rectangle().fill(ui::Color::indigo), "r"), block(40, 30, "b")}), "column")}),
                   {{"a", 0, 75, 80, 50}, {"column", 90, 0, 210, 200}, {"r", 90, 0, 210, 160}, {"b", 175, 170, 40, 30}}});
  // A row widened by an infinite-width frame stays as tall as its content.
  cases.push_back({"wide-row-above-rectangle", Container::box,
                   ui::VStack(ui::Align::center, 0,
                              {named(ui::HStack({block(40, 20, "a"), block(40, 20, "b")}).frame(ui::Frame{.maxWidth = ui::infinity}), "row"),
                               named(ui::Rectangle().fill(ui::Color::cyan), "rest")}),
                   {{"row", 0, 0, 300, 20}, {"a", 106, 0, 40, 20}, {"b", 154, 0, 40, 20}, {"rest", 0, 20, 300, 180}}});
  // A ZStack holding a shape is greedy; its fixed layer is centred in it.
  cases.push_back({"zstack-with-shape-is-greedy", Container::box,
                   named(ui::ZStack({named(ui::Rectangle().fill(ui::Color::brown), "fill"), block(100, 40, "a")}), "stack"),
                   {{"stack", 0, 0, 300, 200}, {"fill", 0, 0, 300, 200}, {"a", 100, 80, 100, 40}}});
  // A shape capped at 50 wide takes 50; the other shape takes the rest.
  cases.push_back({"hstack-capped-shape-and-shape", Container::box,
                   ui::HStack(ui::Align::center, 0, {named(ui::Rectangle().fill(ui::Color::red).frame(ui::Frame{.maxWidth = 50}), "capped"), named(ui::Rectangle().fill(ui::Color::blue), "rest")}),
                   {{"capped", 0, 0, 50, 200}, {"rest", 50, 0, 250, 200}}});
  cases.push_back({"zstack-greedy-layer-top-trailing", Container::box,
                   ui::ZStack(ui::Align::topTrailing, {named(ui::Rectangle().fill(ui::Color::gray), "fill"), block(20, 20, "badge")}),
                   {{"fill", 0, 0, 300, 200}, {"badge", 280, 0, 20, 20}}});
  // Two shapes share a row equally.
  cases.push_back({"hstack-two-shapes-share", Container::box,
                   ui::HStack(ui::Align::center, 20, {named(ui::Rectangle().fill(ui::Color::red), "l"), named(ui::Rectangle().fill(ui::Color::blue), "r")}),
                   {{"l", 0, 0, 140, 200}, {"r", 160, 0, 140, 200}}});
  // fixedSize: the column is offered nothing and takes its widest child's ideal width; the
  // infinite-width frames then take that width.
  cases.push_back({"fixed-size-equal-widths", Container::box,
                   ui::VStack(ui::Align::center, 8,
                              {named(block(100, 20, "a").frame(ui::Frame{.maxWidth = ui::infinity}), "wa"),
                               named(block(60, 20, "b").frame(ui::Frame{.maxWidth = ui::infinity}), "wb")})
                       .fixedSize(),
                   {{"wa", 0, 0, 100, 20}, {"wb", 0, 28, 100, 20}, {"b", 20, 28, 60, 20}}});
  return cases;
}

std::vector<Case> scrollCases() {
  std::vector<Case> cases;
  // A scroll view takes the space offered, whatever its content's height; narrower content
  // is centred across it and starts at its top.
  cases.push_back({"scroll-view-bounded-by-container", Container::box,
                   named(ui::ScrollView({block(100, 500, "tall")}), "scroll"),
                   {{"scroll", 0, 0, 300, 200}, {"tall", 100, 0, 100, 500}}});
  cases.push_back({"scroll-view-short-content", Container::box,
                   named(ui::ScrollView({block(100, 50, "short")}), "scroll"),
                   {{"scroll", 0, 0, 300, 200}, {"short", 100, 0, 100, 50}}});
  cases.push_back({"scroll-view-under-header", Container::box,
                   ui::VStack(ui::Align::center, 0, {block(300, 50, "head"), named(ui::ScrollView({block(100, 500, "tall")}), "scroll")}),
                   {{"head", 0, 0, 300, 50}, {"scroll", 0, 50, 300, 150}, {"tall", 100, 50, 100, 500}}});
  // A row with a spacer in a scroll view takes the scroll view's width.
  cases.push_back({"scroll-view-row-with-spacer", Container::box,
                   named(ui::ScrollView({named(ui::HStack(ui::Align::center, 0, {block(40, 20, "a"), ui::Spacer(), block(40, 20, "b")}), "row")}), "scroll"),
                   {{"scroll", 0, 0, 300, 200}, {"row", 0, 0, 300, 20}, {"b", 260, 0, 40, 20}}});
  // A scroll view beside a fixed block takes the rest of the row and its whole height.
  cases.push_back({"hstack-scroll-view-beside-block", Container::box,
                   ui::HStack(ui::Align::center, 0, {block(100, 50, "a"), named(ui::ScrollView({block(50, 300, "tall")}), "scroll")}),
                   {{"a", 0, 75, 100, 50}, {"scroll", 100, 0, 200, 200}, {"tall", 175, 0, 50, 300}}});
  // Cards as a screen lays them out: full-width panels in a padded column that scrolls.
  auto card = [](const std::string& name, double height) {
    return named(block(100, height, name + "-content")
                     .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading})
                     .padding()
                     .background(ui::RoundedRectangle(12).fill(ui::Color::gray)),
                 name);
  };
  cases.push_back({"scroll-view-full-width-cards", Container::box,
                   named(ui::ScrollView({ui::VStack(ui::Align::center, 12, {card("first", 40), card("second", 200)}).padding()}), "scroll"),
                   {{"scroll", 0, 0, 300, 200},
                    {"first", 16, 16, 268, 72},
                    {"first-content", 32, 32, 100, 40},
                    {"second", 16, 100, 268, 232}}});
  // An empty state in a card of fixed content (a title over it) and alone in a card stretched
  // across: the card grows to hold its symbol, title, text and action.
  auto emptyState = [](const std::string& name) {
    return named(ui::ContentUnavailable("No drives yet", "car.rear.road.lane", "Drives recorded on the zavod appear here.",
                                        {named(ui::Button("Try again", [] {}), name + "-action")}),
                 name);
  };
  cases.push_back({"scroll-view-card-empty-state-keeps-its-size", Container::box,
                   ui::ScrollView({ui::VStack(ui::Align::center, 12,
                                              {named(ui::VStack(ui::Align::leading, 8, {block(120, 20, "title"), emptyState("empty")})
                                                         .padding()
                                                         .background(ui::RoundedRectangle(12).fill(ui::Color::gray)),
                                                     "card"),
                                               named(emptyState("alone")
                                                         .frame(ui::Frame{.maxWidth = ui::infinity})
                                                         .padding(ui::Edge::vertical, 12)
                                                         .background(ui::RoundedRectangle(12).fill(ui::Color::gray)),
                                                     "hero")})
                                       .padding()}),
                   {{"card", 16, 16, 268, kAny}, {"title", 32, 32, 120, 20}},
                   {{"insideBox", "empty", "card"}, {"insideBox", "empty .unavailable-icon", "card"},
                    {"insideBox", "empty .unavailable-description", "card"}, {"insideBox", "empty-action", "card"},
                    {"taller", "empty", "empty-action"}, {"insideBox", "alone", "hero"},
                    {"insideBox", "alone .unavailable-description", "hero"}, {"insideBox", "alone-action", "hero"}}});
  // A background on a scroll view is its frame's size, not its content's.
  cases.push_back({"scroll-view-background-is-its-frame", Container::box,
                   ui::ScrollView({block(100, 500, "tall")}).background(named(ui::Rectangle().fill(ui::Color::gray), "bg")),
                   {{"bg", 0, 0, 300, 200}, {"tall", 100, 0, 100, 500}}});
  // A frame's minimum height bounds what it holds in a scroll view: the shape behind the content
  // fills the frame.
  cases.push_back({"scroll-view-frame-minimum-height-is-filled", Container::box,
                   ui::ScrollView({named(ui::ZStack({named(ui::Rectangle().fill(ui::Color::gray), "fill"), block(40, 20, "a")})
                                             .frame(ui::Frame{.maxWidth = ui::infinity, .minHeight = 180}),
                                         "frame")}),
                   {{"frame", 0, 0, 300, 180}, {"fill", 0, 0, 300, 180}, {"a", 130, 80, 40, 20}}});
  // The window: a long scroll view and a toast laid over it at the bottom of the screen.
  std::vector<ui::View> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(block(353, 80, fmt::format("row{}", i)));
  cases.push_back({"window-toast-over-scroll-view", Container::window,
                   ui::ZStack(ui::Align::bottom,
                              {named(ui::ScrollView({ui::VStack(ui::Align::center, 12, std::move(rows)).padding()}), "scroll"),
                               block(200, 50, "toast").padding(ui::Edge::bottom, 24)})
                       .ignoresSafeArea(),
                   {{"scroll", 0, 0, 393, 852}, {"row0", 20, kAny, 353, 80}, {"toast", 96.5, 778, 200, 50}}});
  // The window: a shape over a bar at the window's bottom edge.
  cases.push_back({"window-bottom-bar", Container::window,
                   ui::VStack(ui::Align::center, 0, {named(ui::Rectangle().fill(ui::Color::gray), "rest"), block(393, 60, "bar")}).ignoresSafeArea(),
                   {{"rest", 0, 0, 393, 792}, {"bar", 0, 792, 393, 60}}});
  // The window: a fixed header and a scroll view below it that ends at the window's bottom.
  cases.push_back({"window-header-and-scroll-view", Container::window,
                   ui::VStack(ui::Align::center, 0,
                              {block(393, 100, "head"), named(ui::ScrollView({block(200, 2000, "tall")}), "scroll")})
                       .ignoresSafeArea(),
                   {{"head", 0, 0, 393, 100}, {"scroll", 0, 100, 393, 752}, {"tall", 96.5, 100, 200, 2000}}});
  return cases;
}

std::vector<Case> textCases() {
  std::string huge;
  while (huge.size() < 10000) huge += "x";
  std::vector<Case> cases;
  cases.push_back({"text-wraps-in-column", Container::box,
                   ui::VStack(ui::Align::leading, 8, {named(ui::Text("One line"), "one"), named(ui::Text(kSentence), "long")})
                       .frame(160, 200, ui::Align::topLeading).accessibilityIdentifier("column"),
                   {{"column", 0, 0, 160, 200}},
                   {{"inside", "long", "column"}, {"taller", "long", "one"}}});
  cases.push_back({"text-unbroken-does-not-widen", Container::box,
                   named(ui::VStack(ui::Align::leading, 8, {named(ui::Text(huge), "huge"), block(50, 20, "a")}), "column")
                       .frame(ui::Frame{.width = 200, .alignment = ui::Align::topLeading})
                       .accessibilityIdentifier("frame"),
                   {{"frame", 0, 0, 200, kAny}, {"a", 0, kAny, 50, 20}},
                   {{"inside", "huge", "frame"}, {"inside", "column", "frame"}}});
  cases.push_back({"text-line-limit-1", Container::box,
                   ui::VStack(ui::Align::leading, 8, {named(ui::Text("One line"), "one"), named(ui::Text(kSentence).lineLimit(1), "clamped")})
                       .frame(160, 200, ui::Align::topLeading).accessibilityIdentifier("column"),
                   {{"column", 0, 0, 160, 200}},
                   {{"inside", "clamped", "column"}, {"sameHeight", "clamped", "one"}}});
  cases.push_back({"text-line-limit-2", Container::box,
                   ui::VStack(ui::Align::leading, 8, {named(ui::Text("One line"), "one"), named(ui::Text(kSentence + " " + kSentence).lineLimit(2), "clamped")})
                       .frame(160, 200, ui::Align::topLeading).accessibilityIdentifier("column"),
                   {{"column", 0, 0, 160, 200}},
                   {{"inside", "clamped", "column"}, {"twoLines", "clamped", "one"}}});
  cases.push_back({"text-fixed-size-one-line", Container::box,
                   ui::VStack(ui::Align::leading, 8, {named(ui::Text("One line"), "one"), named(ui::Text(kSentence).fixedSize(), "fixed")})
                       .frame(160, 200, ui::Align::topLeading).accessibilityIdentifier("column"),
                   {{"column", 0, 0, 160, 200}},
                   {{"sameHeight", "fixed", "one"}, {"wider", "fixed", "column"}}});
  // A text in an infinite-width leading frame sits at the column's leading edge.
  cases.push_back({"text-full-width-leading", Container::box,
                   ui::VStack(ui::Align::center, 8,
                              {named(named(ui::Text("Short"), "t").frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading}), "f"),
                               block(40, 20, "a")}),
                   {{"f", 0, 0, 300, kAny}, {"t", 0, 0, kAny, kAny}, {"a", 130, kAny, 40, 20}},
                   {{"sameHeight", "t", "f"}}});
  // A label's title wraps like a text: a word longer than the line breaks inside the frame.
  cases.push_back({"label-long-word-wraps-in-its-frame", Container::box,
                   ui::VStack(ui::Align::leading, 8,
                              {named(ui::Label("Refresh failed: zavod-9f8e7d6c5b4a3928170f.local", "clock"), "long")
                                   .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading}),
                               named(ui::Label("Refresh", "clock"), "one")})
                       .frame(ui::Frame{.width = 200, .alignment = ui::Align::topLeading})
                       .accessibilityIdentifier("column"),
                   {{"column", 0, kAny, 200, kAny}},
                   {{"inside", "long", "column"}, {"taller", "long", "one"}}});
  // A value wraps beside its label, never over it.
  cases.push_back({"labeled-content-value-wraps-beside-its-label", Container::box,
                   named(ui::LabeledContent("Progress", named(ui::Text(kSentence), "value")), "row"),
                   {{"row", 0, kAny, 300, kAny}},
                   {{"leftOf", "row .control-title", "value"}, {"inside", "value", "row"}, {"taller", "value", "row .control-title"}}});
  // A model row squeezed: a name cut to one line beside a short tag over a status line, a pill
  // at the trailing edge. The tag keeps its word; the name gives way.
  auto tag = [](const std::string& text) {
    return ui::Text(text).font(ui::Font::caption).padding(ui::Edge::horizontal, 6).padding(ui::Edge::vertical, 1)
        .background(ui::Color::blue.withOpacity(0.14), ui::Capsule());
  };
  for (const char* pill : {"Get", "Retry"})
    cases.push_back({fmt::format("tag-keeps-its-word-beside-a-cut-name-and-{}", pill), Container::box,
                     ui::VStack(ui::Align::leading, 8,
                                {ui::HStack(ui::Align::center, 12,
                                            {ui::VStack(ui::Align::leading, 2,
                                                        {ui::HStack(ui::Align::center, 6,
                                                                    {named(ui::Text("Small Driving Model Two").lineLimit(1), "name"),
                                                                     named(tag("Default"), "tag")}),
                                                         ui::Text("38.2 MB \u00b7 Built in 2 min").font(ui::Font::subheadline).lineLimit(1)}),
                                             ui::Spacer(8),
                                             named(ui::Button(ui::Text(pill).font(ui::Font::subheadline).weight(ui::Weight::bold).lineLimit(1).fixedSize(),
                                                              [] {})
                                                       .buttonStyle("bordered"),
                                                   "pill")}),
                                 named(tag("Default"), "one-line")}),
                     {},
                     {{"sameHeight", "tag", "one-line"}, {"leftOf", "name", "tag"}, {"leftOf", "tag", "pill"}, {"inside", "pill", "case"}}});
  // Two pills cut to one line side by side, one of them very long (a device's state) and one
  // short (the temperature): the long one is cut, the short one keeps its word within the row.
  auto pill = [](std::string text, const char* symbol) {
    return ui::Label(ui::Text(std::move(text)).lineLimit(1), ui::Image(symbol))
        .font(ui::Font::subheadline)
        .padding(ui::Edge::horizontal, 12)
        .padding(ui::Edge::vertical, 7)
        .background(ui::Color::blue.withOpacity(0.14), ui::Capsule());
  };
  cases.push_back({"short-pill-keeps-its-word-beside-a-cut-long-one", Container::box,
                   ui::HStack(ui::Align::center, 10,
                              {named(pill(std::string(400, 'W'), "car.fill"), "long"),
                               named(pill("18\u00b0C outside", "thermometer.medium"), "short"), ui::Spacer(0)}),
                   {},
                   {{"leftOf", "long", "short"}, {"inside", "short", "case"}, {"wider", "short", "short .image"}}});
  // A text next to a fixed block wraps in what the row leaves it.
  cases.push_back({"text-wraps-beside-block", Container::box,
                   ui::HStack(ui::Align::top, 8, {block(100, 20, "a"), named(ui::Text(kSentence), "long")}),
                   {{"a", 0, 0, 100, 20}},
                   {{"inside", "long", "case"}}});
  // A one-line text too long for its row is cut; the fixed frames beside it, inside a background
  // and inside a button, keep their size.
  cases.push_back({"text-cut-beside-fixed-frames", Container::box,
                   ui::HStack(ui::Align::center, 12,
                              {named(ui::Image("flag.checkered").frame(34, 34).background(ui::Circle().fill(ui::Color::pink)), "badge"),
                               ui::VStack(ui::Align::leading, 1, {named(ui::Text(kSentence).lineLimit(1), "name"), named(ui::Text("Subtitle"), "sub")}),
                               ui::Spacer(8),
                               named(ui::Button(ui::Image("xmark").frame(30, 30).background(ui::Circle().fill(ui::Color::gray)), [] {})
                                         .buttonStyle("plain"),
                                     "cancel")}),
                   {{"badge", 0, kAny, 34, 34}, {"cancel", 270, kAny, 30, 30}},
                   {{"inside", "name", "case"}, {"sameHeight", "name", "sub"}}});
  return cases;
}

// Rows of a list, which scrolls: a row takes its content's height.
std::vector<Case> listCases() {
  std::vector<Case> cases;
  // The empty state in a row keeps its size: its icon, title, text and action all show.
  cases.push_back({"list-row-empty-state-keeps-its-size", Container::window,
                   ui::List({ui::Section("", {named(ui::ContentUnavailable("Can't load", "wifi.exclamationmark", "The zavod did not answer.",
                                                                           {named(ui::Button("Try again", [] {}), "retry")}),
                                                    "empty")})}),
                   {},
                   {{"insideBox", "retry", "empty"}, {"taller", "empty", "retry"}}});
  // So does a greedy shape given a height.
  cases.push_back({"list-row-framed-shape", Container::window,
                   ui::List({ui::Section("", {named(ui::RoundedRectangle(8).fill(ui::Color::gray).frame(ui::Frame{.height = 60}), "shape"),
                                              block(40, 20, "after")})}),
                   {{"shape", 32, kAny, 329, 60}}});
  return cases;
}

// Controls that stretch across the width they are offered, each above a fixed block.
std::vector<Case> controlCases() {
  static std::string name;
  static bool on = false;
  static double level = 0.5;
  struct Control {
    const char* name;
    ui::View view;
  };
  const Control controls[] = {
      {"text-field", ui::TextField("Name", ui::bind(name))},
      {"toggle", ui::Toggle("Wi-Fi", ui::bind(on))},
      {"progress-bar", ui::ProgressView(0.5)},
      {"slider", ui::Slider(ui::bind(level), 0, 1)},
  };
  std::vector<Case> cases;
  for (const Control& c : controls)
    cases.push_back({std::string(c.name) + "-takes-the-width", Container::box,
                     ui::VStack(ui::Align::center, 0, {named(c.view, "control"), block(40, 20, "a")}),
                     {{"control", 0, 0, 300, kAny}, {"a", 130, kAny, 40, 20}}});
  // A spinner with a label, stretched across as a loading screen shows it: the spinner stands
  // centred above its label, both in the middle of the width.
  ui::View spinner = ui::ProgressView();
  spinner.edit().text = "Loading…";
  cases.push_back({"progress-spinner-centred-above-its-label", Container::box,
                   named(spinner.frame(ui::Frame{.maxWidth = ui::infinity}), "loading"),
                   {{"loading", 0, kAny, 300, kAny}},
                   {{"centredAbove", "loading [role=progressbar]", "loading .progress > span:not([role])"},
                    {"centredOn", "loading [role=progressbar]", "loading"}}});
  return cases;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (auto group : {stackCases, zstackCases, frameCases, flexibleFrameCases, paddingCases, backgroundCases,
                     shapeCases, spacerCases, nestingCases, scrollCases, textCases, listCases, controlCases})
    for (Case& c : group()) cases.push_back(std::move(c));
  return cases;
}

// The window a case is shown in.
ui::View windowOf(const Case& c) {
  if (c.container == Container::window) return c.content;
  // A case that names its own container already is one.
  if (c.content.node().string("accessibilityIdentifier") == "case") return c.content;
  ui::View content = c.content;
  return content.frame(300, 200, ui::Align::topLeading).accessibilityIdentifier("case");
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string jsonNumber(double v) { return std::isnan(v) ? "null" : fmt::format("{}", v); }

std::string manifest(const std::vector<Case>& cases) {
  std::string out = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (i) out += ",";
    out += "\n{\"name\":" + jsonString(c.name) + ",\"path\":" + jsonString("/case/" + c.name) +
           ",\"container\":" + (c.container == Container::window ? "\"window\"" : "\"box\"") + ",\"expected\":[";
    for (std::size_t j = 0; j < c.expected.size(); ++j) {
      const Geometry& g = c.expected[j];
      if (j) out += ",";
      out += "{\"view\":" + jsonString(g.view) + ",\"x\":" + jsonNumber(g.x) + ",\"y\":" + jsonNumber(g.y) +
             ",\"width\":" + jsonNumber(g.width) + ",\"height\":" + jsonNumber(g.height) + "}";
    }
    out += "],\"relations\":[";
    for (std::size_t j = 0; j < c.relations.size(); ++j) {
      const Relation& r = c.relations[j];
      if (j) out += ",";
      out += "{\"kind\":" + jsonString(r.kind) + ",\"a\":" + jsonString(r.a) + ",\"b\":" + jsonString(r.b) + "}";
    }
    out += "],\"probes\":[";
    for (std::size_t j = 0; j < c.probes.size(); ++j) {
      const Probe& p = c.probes[j];
      if (j) out += ",";
      out += "{\"x\":" + jsonNumber(p.x) + ",\"y\":" + jsonNumber(p.y) + ",\"painted\":" + (p.painted ? "true" : "false") + "}";
    }
    out += "]}";
  }
  return out + "\n]\n";
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: layout_gallery           serves every case at /case/NAME, prints its address, runs until\n"
      "                                SIGINT or SIGTERM\n"
      "       layout_gallery --cases   prints the cases and their expected geometry as JSON\n");
  std::vector<Case> cases = allCases();
  if (argc > 1 && std::strcmp(argv[1], "--cases") == 0) {
    fmt::print("{}", manifest(cases));
    return 0;
  }
  platform::MainLoop loop;
  std::vector<std::unique_ptr<ui::Host>> hosts;
  platform::web::WebFront front({});
  for (const Case& c : cases) {
    hosts.push_back(std::make_unique<ui::Host>(windowOf(c)));
    front.addWindow("/case/" + c.name, *hosts.back());
  }
  return testing_support::serveUntilSignalled(loop, front);
}
