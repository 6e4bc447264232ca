/*
 * Draws the live plots screen from its store. body() picks what to show from the store's history,
 * state and error: a loading placeholder, a reason why there is nothing to plot, or two plot cards
 * with their grades, followed by the controller terms. The poll, the retry action and the Pause
 * button act on that same store and hold no data of their own. Numbers pass through mph() and
 * term(), which give nothing or the missing mark for values that cannot be shown.
 */
#include "LarkspireCar/Tools/PlotsView.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Tools/PlotCard.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Checked.h"

#include <cstdio>
#include <utility>

namespace larkspire::car {

// 13.4 m/s times 2.23694 is 29.97, which rounds to "30 mph". A product without a 64-bit integer
// form gives none, and termsCard() then leaves the speed out of its header.
std::optional<std::string> LivePlotsView::mph(double metresPerSecond) {
  const auto whole = platform::checkedRound<std::int64_t>(metresPerSecond * 2.23694);
  if (!whole) return std::nullopt;
  return std::to_string(*whole) + " mph";
}

std::string LivePlotsView::term(std::optional<double> value) {
  // The range check comes before the dereference, so an absent value never reaches snprintf. It
  // also bounds the text: "-1000000.000" is 12 characters, well inside the buffer.
  if (!ToolsFormat::within(value, -kMostTerm, kMostTerm)) return std::string(ToolsFormat::missing);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", *value);
  return buf;
}

ui::View LivePlotsView::termRow(const std::string& title, const std::vector<std::string>& keys, const JSONValue& latest) const {
  std::vector<ui::View> cells{ui::Text(title)
                                  .font(ui::Font::caption.weighted(ui::Weight::semibold))
                                  .foregroundStyle(ui::Paint::secondary)
                                  .frame(ui::Frame{.width = 60, .alignment = ui::Align::leading})};
  for (const std::string& key : keys) {
    const std::string shown = term(tNumber(latest[key]));
    // The cell's heading is the key's last letter, so "lateralP" shows as "P". Keys must not be
    // empty, as size() - 1 would wrap and substr would throw.
    cells.push_back(ui::VStack(ui::Align::leading, 1,
                               {ui::Text(key.substr(key.size() - 1)).font(ui::Font::caption2).foregroundStyle(ui::Paint::tertiary),
                                ui::Text(shown).font(ui::Font::caption).monospacedDigit()})
                        .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading}));
  }
  return ui::HStack(ui::Align::center, 12, std::move(cells));
}

ui::View LivePlotsView::termsCard(const JSONValue& latest) const {
  std::vector<ui::View> header{ui::Text("Controller terms").font(ui::Font::headline), ui::Spacer()};
  if (auto speed = tNumber(latest["speedMps"]))
    if (auto text = mph(*speed))
      header.push_back(ui::Text(*text).font(ui::Font::callout).monospacedDigit().foregroundStyle(ui::Paint::secondary));
  return toolsGlass(ui::VStack(ui::Align::leading, 10,
                               {ui::HStack(std::move(header)),
                                termRow("Steering", {"lateralP", "lateralI", "lateralD", "lateralF"}, latest),
                                termRow("Speed", {"longitudinalP", "longitudinalI", "longitudinalF"}, latest)}));
}

ui::View LivePlotsView::body() {
  std::vector<ui::View> items;
  // Before any reply the failure takes the loading placeholder's place ("Can't load", the
  // reason, Try again), where a spinner would turn beside it for as long as the link fails.
  const bool neverAnswered = store.history.empty() && store.state == "loading";
  // A failure after the first answer goes above whatever the store still holds, so plots already
  // received stay on screen.
  if (store.error && !neverAnswered) items.push_back(ToolsBanner{*store.error});
  if (store.history.empty()) {
    if (neverAnswered) {
      items.push_back(ToolsLoadState{true, store.error, taskAction([this]() -> platform::Async<void> { co_await store.load(); })});
    } else if (store.bootStabilizing) {
      // The store has left "loading" but has no samples. A device still settling is told apart
      // from one that is offroad, because the first needs nothing but waiting.
      items.push_back(ui::ContentUnavailable("Starting up", "waveform.path.ecg", "Waiting for the zavod to settle after starting.")
                          .padding(ui::Edge::top, 40));
    } else {
      items.push_back(ui::ContentUnavailable("No live data", "waveform.path.ecg",
                                             "Plots appear while driving. The zavod is offroad right now.")
                          .padding(ui::Edge::top, 40));
    }
  } else {
    // Samples can outlast the feed. The cards below then draw the window as last received, and
    // this banner says that it is not moving.
    if (store.state != "current")
      items.push_back(ToolsBanner{"No new samples. Showing the last window received.", ui::Color::secondary, "pause.circle"});
    const std::string unit = "m/s\u00b2";
    items.push_back(PlotCard{"Steering", "Lateral acceleration", unit, store.history, "desiredLateralAccel", "actualLateralAccel",
                             store.lateralGrade()});
    items.push_back(PlotCard{"Speed control", "Longitudinal acceleration", unit, store.history, "desiredLongitudinalAccel",
                             "actualLongitudinalAccel", store.longitudinalGrade()});
    if (store.latest) items.push_back(termsCard(*store.latest));
    items.push_back(
        ui::Text("Diagnostic only, not a driving-control check.").font(ui::Font::caption).foregroundStyle(ui::Paint::tertiary));
  }
  const bool paused = store.paused;
  // The label names what a press will do, not the current state: "Resume" while paused.
  ui::View pause = ui::Button(ui::Label(paused ? "Resume" : "Pause", paused ? "play.fill" : "pause.fill"),
                              [this] { store.set(store.paused, !store.paused); })
                       .accessibilityIdentifier("plots-pause");
  ui::View screen = ui::ScrollView({ui::VStack(ui::Align::leading, 16, std::move(items)).padding(16)})
                        .background(AppBackground())
                        .navigationTitle("Live Plots")
                        .toolbar({ui::ToolbarItem("topBarTrailing", std::move(pause))});
  // The poll is not stopped by Pause. It keeps calling load(), which asks nothing while paused, so
  // a resumed feed picks up at the next turn.
  return toolsPoll(std::move(screen), 0.75, [this]() -> platform::Async<void> { co_await store.load(); });
}

}  // namespace larkspire::car
