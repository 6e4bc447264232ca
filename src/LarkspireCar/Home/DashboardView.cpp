/*
 * Builds the dashboard column over one shared store and ties the store's polling to the scene
 * phase. DashboardView::view() first decides whether there is anything to show, takes the cards or
 * the set-up prompt from cards(), then adds scrolling, the toast and the polling task around them.
 * The closures capture the store by reference, so it must outlive the views made here. The strip
 * and the banner hold no state of their own: they turn optional parts of the store's replies into
 * text, symbols and colours, with a fallback when a part is absent.
 */
#include "LarkspireCar/Home/DashboardView.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Home/SoftwareCard.h"
#include "LarkspireCar/Home/TotalsCard.h"
#include "LarkspireCar/Home/VitalsCard.h"
#include "LarkspireCar/Home/WeekCard.h"
#include "LarkspireCar/Settings/SettingsStore.h"
#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireKit/ZavodError.h"

#include "platform/ui/Screen.h"

namespace larkspire::car {

ui::View DashboardView::cards() const {
  if (!store.configured()) {
    return ui::VStack(ui::Align::center, 14,
                      {DashCard("Zavod", "antenna.radiowaves.left.and.right", HomeStyle::warning(), [] {
                        return ui::Text(SettingsStore::describe(ZavodError::notConfigured())).font(ui::Font::callout);
                      })});
  }
  // The statistics may not have arrived yet. The banner then gets no analysis and draws nothing,
  // while the cards take the whole store and deal with missing data themselves.
  const auto& stats = store.stats();
  return ui::VStack(ui::Align::center, 14,
                    {
                        StatusStrip{store},
                        AnalysisBanner{stats ? stats->analysis : std::nullopt},
                        WeekCard{store},
                        LastDriveCard{store},
                        TotalsCard{store},
                        RecordsCard{store},
                        RecentDrivesCard{store},
                        ModelsShareCard{store},
                        VitalsCard{store},
                        ModelCard{store},
                        SoftwareCard{store},
                    });
}

ui::View DashboardView::view() const {
  // The closures below capture this reference rather than the view object, which is a small value
  // that may be gone by the time a refresh or a poll runs.
  DashboardStore& s = store;
  // Returning here also leaves out the toast and the polling task. With promptsSetUp true the code
  // goes on, and cards() supplies the prompt.
  if (!promptsSetUp && !s.configured()) return {};
  ui::View content = cards();
  if (scrolls) {
    content = ui::ScrollView({content.padding(16)}).refreshable([&s]() -> platform::Async<void> {
      co_await s.refreshAll();
    });
  }
  // Reads and writes go straight to the store, so the view keeps no second copy of the message
  // that could fall out of step.
  auto toast = ui::Binding<std::optional<std::string>>(
      [&s] { return s.toast(); }, [&s](std::optional<std::string> text) { s.setToast(std::move(text)); });
  // The closure can run after view() has returned, so it holds content and toast by value and only
  // the store by reference.
  return ui::EnvironmentReader([content, toast, &s](const ui::Environment& environment) {
    const bool active = environment.scenePhase == ui::ScenePhase::active;
    // The toast sits over the content at its bottom edge. The polling task restarts whenever
    // the scene turns active or leaves that phase, and polls only while it is active. It also
    // restarts with every new device setting (and when the device becomes configured or stops
    // being so), so the cards poll the device in use at once, never keeping what the polls
    // before the save found.
    return ui::ZStack(ui::Align::bottom, {content, ToastView(toast)})
        .task(std::tuple(active, s.configured(), s.generation()), [&s, active]() -> platform::Async<void> {
          // An inactive scene gets a task too, but one that ends at once.
          if (active) co_await s.run();
        });
  });
}

// --- Status strip ---

std::optional<std::string> StatusStrip::state() const {
  // A missing reply and a reply without a state both come out as no state; the callers don't tell
  // them apart.
  const auto& device = store.deviceState();
  return device ? device->state : std::nullopt;
}

// An absent optional never equals a word, so having no state falls through to the last line. The
// known words must be tested before the general branch, which would otherwise catch them too.
std::string StatusStrip::stateText() const {
  auto s = state();
  if (s == "parked") return "Parked";
  if (s == "onroad" || s == "driving") return "Driving";
  if (s) return DriveFormat::titleCase(*s);
  // With no state to show, the system monitor's error decides between a device out of reach and a
  // first answer still awaited.
  return store.monitorError() ? "Offline" : "Checking\u2026";
}

// Follows the same branches as stateText(). A newly recognised word has to be added to both, or
// the pill's text and symbol disagree.
std::string StatusStrip::stateSymbol() const {
  auto s = state();
  if (s == "parked") return "parkingsign.circle.fill";
  if (s == "onroad" || s == "driving") return "steeringwheel";
  if (s) return "car.fill";
  return store.monitorError() ? "wifi.slash" : "ellipsis.circle";
}

// "parked" needs no branch here because it shares its colour with the other words that don't mean
// driving.
ui::Color StatusStrip::stateTint() const {
  auto s = state();
  if (s == "onroad" || s == "driving") return HomeStyle::engaged();
  if (s) return HomeStyle::pink();
  return store.monitorError() ? HomeStyle::warning() : ui::Color::secondary;
}

ui::View StatusStrip::pill(std::string text, std::string symbol, ui::Color tint) {
  // A pill keeps to one line, whatever the device names its state.
  return ui::Label(ui::Text(std::move(text)).lineLimit(1), ui::Image(std::move(symbol)))
      .font(ui::Font::subheadline)
      .weight(ui::Weight::semibold)
      .foregroundStyle(tint)
      .padding(ui::Edge::horizontal, 12)
      .padding(ui::Edge::vertical, 7)
      .background(ui::Paint::glass, ui::Capsule());
}

ui::View StatusStrip::view() const {
  // The formatter can also answer with the missing mark, so the pill depends on the formatted text
  // and not just on whether a temperature is present.
  const auto& weather = store.weather();
  // A temperature that is no number (the device's garbage) shows no pill, not "– outside".
  const std::string outside = weather && weather->temperatureC
                                  ? DriveFormat::temperature(*weather->temperatureC, store.isMetric())
                                  : std::string(DriveFormat::missing);
  // The spacer takes up the spare width and keeps the pills at the leading edge.
  return ui::HStack(ui::Align::center, 10,
                    {
                        pill(stateText(), stateSymbol(), stateTint()),
                        ui::If(outside != DriveFormat::missing,
                               [&] { return pill(outside + " outside", "thermometer.medium", ui::Color::secondary); }),
                        ui::Spacer(0),
                    });
}

// --- Analysis banner ---

ui::View AnalysisBanner::view() const {
  if (!analysis) return ui::Empty();
  const std::int64_t pending = analysis->pending.value_or(0);
  const bool running = analysis->running.value_or(false);
  // An absent count reads as 0 and an absent flag as not running, so an empty analysis shows
  // nothing. A negative count is treated like 0.
  if (pending <= 0 && !running) return ui::Empty();
  // Running wins over the state word. With pending 3, not running and state "waitingParked", the
  // line reads "Drive history will update when parked · 3 remaining"; when running with nothing
  // pending, it has no count.
  std::string title = running                               ? "Updating drive history"
                      : analysis->state == "waitingParked" ? "Drive history will update when parked"
                                                            : "Drive history queued";
  if (pending > 0) title += " \u00B7 " + std::to_string(pending) + " remaining";
  ui::Frame wide;
  wide.maxWidth = ui::infinity;
  wide.alignment = ui::Align::leading;
  return ui::Label(title, "hourglass").font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary).frame(wide);
}

}  // namespace larkspire::car
