/*
 * Builds the model server's tabbed screen out of an AppModel, which it only borrows. Each call of
 * body() assembles one source per tab, mostly callbacks and bindings that capture the app by
 * reference, so the screens read current values when they call them and their edits go straight
 * back to the settings or the server. The selected tab and the shutdown alert are the view's own
 * state, changed through bindings and through callbacks that capture the view. Both the app and
 * this view must therefore outlive the screens built here.
 */
#include "LarkspireCar/Torvane/RootView.h"

#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "TorvaneORT/Ort.h"
#include "TorvaneUI/BenchmarkScreen.h"
#include "TorvaneUI/LogsScreen.h"
#include "TorvaneUI/ModelsScreen.h"
#include "TorvaneUI/SettingsScreen.h"
#include "TorvaneUI/StatusAccessory.h"
#include "TorvaneUI/StatusScreen.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Style.h"

namespace larkspire::car {

namespace ui = platform::ui;
using torvane::server::Log;

namespace {

// Read from the defaults on each call: the constructor takes the first tab from it, and body()
// hands the same key to the Settings screen.
std::optional<std::string> tabKey() { return platform::UserDefaults::standard().string("tab"); }

// Wires the Settings screen to the stored settings and the running server. Edits go through the
// PhoneSettings setters, so a value that could not be stored leaves the old one in place and shows
// up through the saveFailure binding.
torvane::ui::SettingsScreen::Source settingsSource(AppModel& app, std::optional<std::string> tab) {
  PhoneSettings& settings = app.settings();
  // Turns a getter and setter pair into a switch's binding. The member pointers are captured by
  // value because they are parameters of this lambda and gone once it returns; the settings are
  // captured by reference and outlive it.
  auto flag = [&settings](bool (PhoneSettings::*get)() const, void (PhoneSettings::*set)(bool)) {
    return ui::Binding<bool>([&settings, get] { return (settings.*get)(); }, [&settings, set](bool on) { (settings.*set)(on); });
  };
  torvane::ui::SettingsScreen::Source source;
  source.port = ui::Binding<std::uint16_t>([&settings] { return settings.port(); },
                                           [&settings](std::uint16_t port) { settings.setPort(port); });
  source.developer = flag(&PhoneSettings::developer, &PhoneSettings::setDeveloper);
  source.keepCPUWarm = flag(&PhoneSettings::keepCPUWarm, &PhoneSettings::setKeepCPUWarm);
  source.keepGPUAwake = flag(&PhoneSettings::keepGPUAwake, &PhoneSettings::setKeepGPUAwake);
  source.keepScreenOn = flag(&PhoneSettings::keepScreenOn, &PhoneSettings::setKeepScreenOn);
  // The picker works with the profile's raw text, the same text that identifies the entries of
  // source.processors below.
  source.processor = ui::Binding<std::string>(
      [&settings] { return torvane::ort::Profiles::rawValue(settings.device()); },
      [&settings](std::string raw) {
        // Text that names no profile is dropped, and the device stays as it was.
        if (auto profile = torvane::ort::Profiles::fromRaw(raw)) settings.setDevice(*profile);
      });
  // Writing through this binding can only clear the message: an empty value dismisses it, and any
  // text written is ignored, since PhoneSettings alone sets it.
  source.saveFailure = ui::Binding<std::optional<std::string>>([&settings] { return settings.saveFailure(); },
                                                               [&settings](std::optional<std::string> failure) {
                                                                 if (!failure) settings.clearSaveFailure();
                                                               });
  // The profiles this machine's runtime runs; a phone offers its Neural Engine and its GPU.
  for (auto profile : settings.availableProfiles())
    source.processors.emplace_back(torvane::ort::Profiles::rawValue(profile), title(profile));
  // Gathered anew on each call, so the run state, addresses and disk figures are those of that
  // moment. Facts with no source yet, such as the runtime version before a server event or the
  // disk before an inventory, keep their defaults.
  source.facts = [&app] {
    torvane::ui::SettingsScreen::Facts facts;
    PhoneServer& server = app.server();
    facts.linkMedium = server.linkMedium();
    facts.cableAddress = app.network().cable().has_value();
    facts.dialling = server.options().dialAlways;
    facts.runState = server.runState();
    // The port only while the server listens on it (a listener lost and not opened again
    // serves nothing).
    if (const auto current = server.server(); current && current->isListening()) facts.serverPort = server.port();
    if (const auto& event = server.state().server()) {
      facts.runtimeVersion = event->runtimeVersion;
      facts.device = event->device;
    }
    // The version linked into this program, known even when no server event has reported one.
    facts.linkedRuntime = torvane::ort::OrtRuntime::version();
    if (const auto& inventory = app.models().inventory()) facts.disk = inventory->disk;
    for (const auto& a : app.network().addresses())
      facts.addresses.push_back({a.id(), std::string(title(a.kind)), std::string(symbol(a.kind)), a.address,
                                 a.kind == NetworkInterfaces::Address::Kind::cable});
    return facts;
  };
  source.restart = [&app] { app.server().restart(); };
  source.logs = [&app] { return ui::make<torvane::ui::LogsScreen>(app.server().logs()); };
  source.version = LARKSPIRE_VERSION;
  // The raw key goes along because initialTab() folds "settings", "logs" and "connect" into one
  // tab, and only the key still tells them apart.
  source.tab = std::move(tab);
  source.deviceName = ThisDevice::name();
  return source;
}

}  // namespace

// The match is exact, and an empty optional equals none of the literals: "Models" and no key at
// all both end at Status.
RootView::Tab RootView::initialTab(const std::optional<std::string>& key) {
  if (key == "models") return Tab::models;
  if (key == "benchmark") return Tab::benchmark;
  if (key == "settings" || key == "logs" || key == "connect") return Tab::settings;
  return Tab::status;
}

// The key decides the tab only here; a later change of the default does not move the selection.
RootView::RootView(AppModel& app) : app_(app), tab_(initialTab(tabKey())) {}

ui::View RootView::body() {
  AppModel& app = app_;
  // Values are matched to the source's members by position, so their order must follow its
  // declaration.
  torvane::ui::StatusScreen::Source status{
      [&app] { return app.status(); },
      &app.models(),
      [&app] { app.server().restart(); },
      [this] { tab_ = Tab::models; },
      {},  // local-network access is never denied here
      [&app] { return ui::make<torvane::ui::LogsScreen>(app.server().logs()); },
      ThisDevice::isPad};
  // Shared by the Models and Benchmark screens, so the warnings of both land in the server's log.
  auto warn = [&app](const std::string& text) { app.server().note(Log::Level::warning, text); };
  torvane::ui::ModelsScreen::Source models{&app.models(), warn, TorvaneHost::importStaging(), ThisDevice::name()};
  torvane::ui::BenchmarkScreen::Source benchmark;
  benchmark.state = &app.server().state();
  benchmark.runState = [&app] { return app.server().runState(); };
  benchmark.send = [&app](torvane::ControlCommand command) { return app.server().send(std::move(command)); };
  benchmark.warn = warn;
  benchmark.modelName = [&app](const std::string& sha256) { return app.modelName(sha256); };
  // A plain string fixed when body() runs, unlike runState above, which is asked for on each call.
  benchmark.processor = title(app.settings().device());
  benchmark.scripted = platform::UserDefaults::standard().number("benchmark");
  benchmark.deviceName = ThisDevice::name();

  // The selection and the tags share the Tab type: writing tab_, as the Status screen's callback
  // and the accessory's tap do, selects the page with the equal tag.
  ui::View tabs = ui::TabView(
      ui::bind(tab_),
      {ui::Tab("Status", "gauge.with.needle.fill", ui::make<torvane::ui::StatusScreen>(status)).tag(Tab::status),
       ui::Tab("Models", "shippingbox.fill", ui::make<torvane::ui::ModelsScreen>(models)).tag(Tab::models),
       ui::Tab("Benchmark", "stopwatch.fill", ui::make<torvane::ui::BenchmarkScreen>(benchmark)).tag(Tab::benchmark),
       ui::Tab("Settings", "gearshape.fill",
               ui::make<torvane::ui::SettingsScreen>(settingsSource(app, tabKey()))
                   .onAppear([&app] { app.models().refreshInventory(); }))  // the storage figures, read afresh
           .tag(Tab::settings)});
  // Left out on Status, where the strip would repeat the page and its tap would lead nowhere.
  if (tab_ != Tab::status)
    tabs = tabs.tabViewBottomAccessory(
        ui::View(torvane::ui::StatusAccessory{app.status()})
            .onTapGesture([this] { tab_ = Tab::status; })
            .accessibilityIdentifier("torvane.accessory"));
  // The requests are counted rather than flagged, so a second one is a change too: going from 0 to
  // 1 raises the alert, 1 to 2 raises it again after it was closed, and a return to 0 takes it
  // down.
  return tabs
      .onChange<std::int64_t>(app.server().state().shutdownRequests(),
                              [this](const std::int64_t&, const std::int64_t& now) { shutdownAlert_ = now > 0; })
      .alert("Zavod Asked to Shut Down", ui::bind(shutdownAlert_), {ui::Button("OK")},
             ui::Text("Torvane can't turn off your " + ThisDevice::name() + ", but you can close the app."));
}

}  // namespace larkspire::car
