/*
 * Builds the Status page from one snapshot. The served statistics are taken once and decide which
 * sections exist; the arrangement then decides where they stand. Small builders make each card or
 * tile grid, so the three arrangements share the same pieces. Warning banners are stacked above
 * the cards last, and the result is wrapped in its width limits, margins and, if asked for, a
 * scroll view.
 */
#include "TorvaneUI/StatusContent.h"

#include "TorvaneUI/Cards.h"
#include "TorvaneUI/LatencyCharts.h"
#include "TorvaneUI/Numbers.h"

namespace torvane::ui {

using namespace platform::ui;

namespace {

constexpr double gap = StatusContent::spacing;

// The order of the modifiers matters: the 14 points of padding lie inside the orange background,
// while the 8 points on top come after it and so stay clear space above the banner.
View banner(const std::string& title, const std::string& message, const std::string& symbol) {
  Frame full;
  full.maxWidth = infinity;
  full.alignment = Align::leading;
  return Label(VStack(Align::leading, 2,
                      {Text(title).font(Font::subheadline).weight(Weight::semibold), Text(message).font(Font::footnote)}),
               Image(symbol))
      .foregroundStyle(Color::white)
      .padding(14)
      .frame(full)
      .background(Color::orange, RoundedRectangle(cardCornerRadius))
      .padding(Edge::top, 8);
}

View latency(const StatsEvent& stats, bool compact) {
  return SummaryCard{"Latency", "timer", Color::blue, "Last 10 s", LatencyBreakdown{stats, compact}};
}

View link(const StatsEvent& stats) {
  return MetricGrid({{MetricTile{"Frame Rate", "speedometer", Color::teal, numbers::decimal(stats.fps, 1), "fps",
                                 stats.fps < 18 ? std::optional<std::string>("Below 20") : std::nullopt, Color::orange},
                      MetricTile{"Slow Frames", "tortoise.fill", Color::pink, numbers::integer(stats.slow), std::nullopt,
                                 stats.slow > 0 ? std::optional<std::string>("Over 60 ms") : std::nullopt, Color::red}}});
}

// Returns an owned string, or none when no medium is known; the section header then draws no
// detail, and the Link tile falls back to "None".
std::optional<std::string> mediumTitle(const std::optional<LinkMedium>& medium) {
  if (!medium) return std::nullopt;
  return std::string(phoneTitle(*medium));
}

}  // namespace

// A known medium means the link is up. Without one, either address is enough to say "Connecting",
// since there is something to reach; with neither the server can only wait.
std::string StatusContent::linkNote() const {
  if (!state.linkMedium) return state.cableAddress || state.dialTarget ? "Connecting" : "Waiting";
  if (linkMedium::isSlow(*state.linkMedium)) return "Slow, use USB 3";
  return "Connected";
}

StatusContent::operator View() const {
  const DeviceHealth& health = state.health;
  // The four phone-health tiles, as two rows of two. Units are passed only when there is a
  // reading, so that a missing battery level or memory figure does not show a lone "%" or "GB".
  auto device = [&] {
    std::optional<Color> linkTone;
    // The same test as in linkNote, so the orange tint and the "Slow, use USB 3" note appear
    // together.
    if (state.linkMedium && linkMedium::isSlow(*state.linkMedium)) linkTone = Color::orange;
    auto note = thermalLevel::note(health.thermal);
    return MetricGrid(
        {{MetricTile{"Temperature", std::string(thermalLevel::symbol(health.thermal)), Color::orange,
                     std::string(thermalLevel::title(health.thermal)), std::nullopt,
                     note ? std::optional<std::string>(*note) : std::nullopt, thermalLevel::tone(health.thermal)},
          MetricTile{"Battery", health.batterySymbol(), Color::green, health.batteryValue(),
                     health.batteryLevel ? std::optional<std::string>("%") : std::nullopt, health.powerText(),
                     health.batteryTone()}},
         {MetricTile{"Memory", "memorychip", Color::indigo, health.memoryValue(),
                     health.availableMemory ? std::optional<std::string>("GB") : std::nullopt, health.memoryNote(),
                     health.memoryTone()},
          MetricTile{"Link", state.linkMedium ? "cable.connector" : "cable.connector.slash", Color::teal,
                     mediumTitle(state.linkMedium).value_or("None"), std::nullopt, linkNote(), linkTone}}});
  };
  auto history = [&] {
    return SummaryCard{"History", "chart.xyaxis.line", Color::purple, "2 min", LatencyHistoryChart{state.history}};
  };
  // Takes the items by value: callers move their vectors in, and the views are moved on into the
  // stack.
  auto stack = [](std::vector<View> items) { return VStack(Align::center, gap, std::move(items)); };
  HeroCard hero{state, arrangement == Arrangement::sideways, actions};
  // Empty whenever frames are not being served, which removes the latency, history and link
  // sections together; the hero and the phone's tiles then carry the page.
  std::optional<StatsEvent> stats = state.servedStats();
  // A line needs two points: with no sample or just one, the history card is left out.
  bool hasHistory = state.history.size() >= 2;

  View cards;
  switch (arrangement) {
    // While serving, the order is hero, latency, history, link, phone. Otherwise it is the hero
    // followed directly by the phone's heading and tiles.
    case Arrangement::column: {
      std::vector<View> items{hero};
      if (stats) {
        items.push_back(latency(*stats, false));
        if (hasHistory) items.push_back(history());
        items.push_back(SectionHeader("Link", mediumTitle(state.linkMedium)));
        items.push_back(link(*stats));
      }
      items.push_back(SectionHeader(state.deviceTitle, std::nullopt));
      items.push_back(device());
      cards = stack(std::move(items));
      break;
    }
    case Arrangement::sideways: {
      Frame heroWidth;
      heroWidth.width = 330;
      // There is room for one column of details, so it shows either the compact latency card with
      // the link tiles, or, when nothing is served, the phone's tiles. The history and the section
      // headings are left out in this arrangement.
      cards = HStack(Align::top, gap,
                     {View(hero).frame(heroWidth), stats ? stack({latency(*stats, true), link(*stats)}) : stack({device()})});
      break;
    }
    // The right column always has the phone's tiles, so it is not empty when there are no
    // statistics; the left one then holds the hero alone.
    case Arrangement::columns: {
      std::vector<View> left{hero};
      if (stats) left.push_back(latency(*stats, false));
      std::vector<View> right;
      if (stats) {
        if (hasHistory) right.push_back(history());
        right.push_back(SectionHeader("Link", mediumTitle(state.linkMedium)));
        right.push_back(link(*stats));
      }
      right.push_back(SectionHeader(state.deviceTitle, std::nullopt));
      right.push_back(device());
      cards = HStack(Align::top, gap, {stack(std::move(left)), stack(std::move(right))});
      break;
    }
  }

  // Banners go in before the cards, which keeps them at the top in each arrangement. Both can show
  // at once, the foreground warning first.
  std::vector<View> items;
  if (state.needsForeground)
    items.push_back(banner("Keep Torvane on Screen", "The big model stops while Torvane is in the background.",
                           "exclamationmark.triangle.fill"));
  // Two conditions: the medium must be known, and it must have advice to give. A medium without
  // advice adds no banner.
  if (state.linkMedium)
    if (auto advice = linkMedium::advice(*state.linkMedium, true))
      items.push_back(banner(std::string(linkMedium::title(*state.linkMedium)) + " Link",
                             *advice + " " + USBSpeedGuide::summary(state.deviceName), "tortoise.fill"));
  items.push_back(std::move(cards));
  View layout = stack(std::move(items));
  // The width cap is applied first and the unlimited frame goes around it, so a single column
  // stays readable on a wide window while the page still fills the width it is offered. The other
  // two arrangements have no cap.
  if (arrangement == Arrangement::column) {
    Frame readable;
    readable.maxWidth = readableContentWidth;
    layout = layout.frame(readable);
  }
  Frame offered;
  offered.maxWidth = infinity;
  layout = layout.frame(offered);

  // The margins go inside the scroll view, so the scrolling area itself reaches the screen's
  // edges. The extra 24 points at the bottom are added only here; a caller that scrolls provides
  // its own.
  View page = scrolls ? ScrollView({layout.padding(Edge::bottom, 24).padding(Edge::horizontal, margin)})
                      : layout.padding(Edge::horizontal, margin);
  return page.background(groupedBackground(), Rectangle().ignoresSafeArea());
}

SectionHeader::operator View() const {
  std::vector<View> row{Text(title).font(Font::title3).weight(Weight::bold).accessibilityAddTraits("header"), Spacer()};
  if (detail) row.push_back(Text(*detail).font(Font::subheadline).foregroundStyle(Paint::secondary));
  Frame full;
  full.maxWidth = infinity;
  full.alignment = Align::leading;
  // In a stack with the usual gap of 16, these paddings leave 24 points above the heading (16 + 8)
  // and 12 below it (16 - 4), which ties it to the group it introduces.
  return HStack(Align::firstTextBaseline, std::nullopt, std::move(row))
      .frame(full)
      .padding(Edge::top, 8)
      .padding(Edge::bottom, -4);
}

}  // namespace torvane::ui
