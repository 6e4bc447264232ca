/*
 * Draws the hub's grid from a fixed table of tiles and turns routes into screens. A tap on a tile
 * pushes the route stored in it, and the navigation stack hands that value to `destination`, which
 * builds the screen. Ten of the twenty cases have a tile; the other ten, such as a single crash
 * report, are resolved by the same switch when something else pushes them. Adding a tool therefore
 * means a route case, a branch in the switch and, if it belongs on the hub, a tile.
 */
#include "LarkspireCar/Tools/ToolsView.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Tools/BluetoothView.h"
#include "LarkspireCar/Tools/CamerasView.h"
#include "LarkspireCar/Tools/CrashReportView.h"
#include "LarkspireCar/Tools/DiagnosticsView.h"
#include "LarkspireCar/Tools/DriveStateView.h"
#include "LarkspireCar/Tools/ModelsView.h"
#include "LarkspireCar/Tools/NetworksView.h"
#include "LarkspireCar/Tools/PlotsView.h"
#include "LarkspireCar/Tools/SentryView.h"
#include "LarkspireCar/Tools/SoftwareView.h"
#include "LarkspireCar/Tools/SoundPacksView.h"
#include "LarkspireCar/Tools/SystemMonitorView.h"
#include "LarkspireCar/Tools/TmuxView.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/TroubleshootView.h"
#include "LarkspireCar/Tools/TuneView.h"
#include "LarkspireCar/Tools/WrenholtLogView.h"
#include "LarkspireCar/Tools/ToolsStyle.h"

#include <utility>

namespace larkspire::car {
namespace {

using Case = ToolsRoute::Case;

// The screen of a tool whose own screen is still to come: its title and a word of what it will
// hold.
ui::View placeholder(std::string title, std::string symbol, std::string what, bool inlineTitle = false) {
  // `title` is copied here because the navigation title below needs it again, while the symbol and
  // the text are used once and can be moved.
  ui::View screen =
      toolsBackground(ui::ScrollView({ui::ContentUnavailable(title, std::move(symbol), std::move(what)).padding(16)}))
          .navigationTitle(title);
  if (inlineTitle) screen = screen.navigationBarTitleDisplayMode("inline");
  return screen;
}

// Lays out one tile as a symbol above its texts. The spacer between them takes up spare height, so
// the symbol stays at the top and the texts at the bottom, and tiles in a row line up.
ui::View tileView(const ToolsView::Tile& tile) {
  ui::Frame tall;
  tall.maxWidth = ui::infinity;
  // This is the height inside the glass. toolsGlass adds 16 pt of padding above and below, so a
  // tile is at least 112 + 32 = 144 pt tall.
  tall.minHeight = 112;
  tall.alignment = ui::Align::leading;
  ui::View symbol = ui::Image(tile.symbol)
                        .font(ui::Font::title2.weighted(ui::Weight::semibold))
                        .foregroundStyle(tile.tint)
                        .frame(44, 44)
                        .background(tile.tint.withOpacity(0.16), ui::Circle());
  ui::View texts = ui::VStack(ui::Align::leading, 2,
                              {ui::Text(tile.title).font(ui::Font::headline).foregroundStyle(ui::Paint::primary),
                               ui::Text(tile.subtitle)
                                   .font(ui::Font::caption)
                                   .foregroundStyle(ui::Paint::secondary)
                                   .lineLimit(1)});
  // The content shape repeats the radius of the glass, so the tile responds to taps over its whole
  // rounded area, including the gaps between symbol and texts.
  return toolsGlass(ui::VStack(ui::Align::leading, 10, {std::move(symbol), ui::Spacer(0), std::move(texts)}).frame(tall),
                    Theme::radiusTile)
      .contentShape(ui::RoundedRectangle(Theme::radiusTile));
}

}  // namespace

// The table is built once, at the first call, and handed out by reference. Its order is the grid
// order. Each route comes from ToolsRoute::of, which throws for a case with a payload, so such a
// case cannot be given a tile this way. The ids must stay distinct, since they identify the cells
// and form their accessibility identifiers: "sentry" becomes "tools-tile-sentry".
const std::vector<ToolsView::Tile>& ToolsView::tiles() {
  static const std::vector<Tile> all{
      {"sentry", "Sentry", "Events & alerts", "shield.lefthalf.filled", ToolsColor::accent(), ToolsRoute::of(Case::sentry)},
      {"software", "Software", "Version & updates", "arrow.down.circle", ToolsColor::info(), ToolsRoute::of(Case::software)},
      {"models", "Models", "Driving model & Torvane", "brain.head.profile", ui::Color::purple, ToolsRoute::of(Case::models)},
      {"tune", "Your Tune", "Auto Learn findings", "tuningfork", ToolsColor::engaged(), ToolsRoute::of(Case::tune)},
      {"plots", "Live Plots", "Requested vs actual", "waveform.path.ecg", ui::Color::teal, ToolsRoute::of(Case::plots)},
      {"diagnostics", "Diagnostics", "Logs, crashes, system", "stethoscope", ToolsColor::warning(),
       ToolsRoute::of(Case::diagnostics)},
      {"cameras", "Cameras", "Snapshots, PiP, V-ASM", "camera.aperture", ui::Color::indigo, ToolsRoute::of(Case::cameras)},
      {"sounds", "Sound Packs", "Alert sounds", "speaker.wave.2", ui::Color::mint, ToolsRoute::of(Case::sounds)},
      {"networks", "Networks", "Wi-Fi & cellular", "wifi", ui::Color::cyan, ToolsRoute::of(Case::networks)},
      {"bluetooth", "Bluetooth", "Paired devices", "dot.radiowaves.left.and.right", ui::Color::blue,
       ToolsRoute::of(Case::bluetooth)},
  };
  return all;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new case without a screen. The line after it is reached only by a value that matches no branch.
ui::View ToolsView::destination(const ToolsRoute& route) {
  switch (route.kind()) {
    case Case::sentry: return ui::make<SentryView>();
    // The identity includes the event's id, so showing another event gives a new view with fresh
    // state instead of reusing the state of the last one.
    case Case::sentryEvent: return ui::make<SentryEventView>(*route.event()).id("sentry-event-" + route.event()->id);
    case Case::sentryNotifications: return ui::make<SentryNotificationsView>();
    case Case::software: return ui::make<SoftwareView>();
    case Case::models: return ui::make<ModelsView>();
    case Case::tune: return ui::make<TuneView>();
    case Case::plots: return ui::make<LivePlotsView>();
    case Case::diagnostics: return ui::make<DiagnosticsView>();
    case Case::troubleshoot: return ui::make<TroubleshootView>();
    case Case::systemMonitor: return ui::make<SystemMonitorView>();
    case Case::crashReports: return ui::make<CrashReportsView>();
    case Case::crashReport: return ui::make<CrashReportView>(route.id(), route.name());
    case Case::wrenholtLogs: return ui::make<WrenholtLogsView>();
    case Case::wrenholtLog: return ui::make<WrenholtLogView>(route.name(), route.size());
    case Case::tmux: return ui::make<TmuxView>();
    case Case::driveState: return ui::make<DriveStateView>();
    case Case::cameras: return ui::make<CamerasView>();
    case Case::sounds: return ui::make<SoundPacksView>();
    case Case::networks: return ui::make<NetworksView>();
    case Case::bluetooth: return ui::make<BluetoothView>();
  }
  return placeholder("Tools", "wrench.and.screwdriver", "");
}

ToolsView::operator ui::View() const {
  std::vector<ui::View> cells;
  for (const Tile& tile : tiles())
    cells.push_back(ui::NavigationLink(tile.route, tileView(tile))
                        .buttonStyle("plain")
                        .accessibilityIdentifier("tools-tile-" + tile.id)
                        .id(tile.id));
  // Columns are at least 158 pt wide. With 390 pt on offer, the padding leaves 358: two columns
  // need 158 + 12 + 158 = 328 and fit, while three would need 498.
  ui::GridItem column = ui::GridItem::adaptive(158);
  column.spacing = 12;
  return ui::ScrollView({ui::LazyVGrid({column}, ui::Align::center, 12, std::move(cells)).padding(16)})
      .background(AppBackground())
      .navigationTitle("Tools")
      .navigationDestination<ToolsRoute>([](const ToolsRoute& route) { return destination(route); });
}

}  // namespace larkspire::car
