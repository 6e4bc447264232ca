// larkspire-car: the companion app, served to a browser on this machine.
#include "LarkspireCar/App/AppDelegate.h"
#include "LarkspireCar/App/AppResources.h"
#include "LarkspireCar/App/AppServices.h"
#include "LarkspireCar/App/AppWindow.h"
#include "LarkspireCar/App/CarPlayScenes.h"
#include "LarkspireCar/App/DriveHome.h"
#include "LarkspireCar/Background/ZavodWatch.h"
#include "LarkspireCar/Drives/DrivesView.h"
#include "LarkspireCar/Home/DashboardView.h"
#include "LarkspireCar/Drive/LiveActivityController.h"
#include "LarkspireCar/Drive/LiveController.h"
#include "LarkspireCar/Drive/ParkSummaryCenter.h"
#include "LarkspireCar/Drive/RouteFinder.h"
#include "LarkspireCar/Drive/WidgetsBoard.h"
#include "LarkspireCar/Elantra/ElantraStore.h"
#include "LarkspireCar/Elantra/ElantraView.h"
#include "LarkspireCar/Location/PhoneLocationShare.h"
#include "LarkspireCar/Navigate/NavigateTab.h"
#include "LarkspireCar/Navigation/CarPlayNavigator.h"
#include "LarkspireCar/Navigation/NavigationController.h"
#include "LarkspireCar/Settings/PageRoute.h"
#include "LarkspireCar/Settings/SettingsViews.h"
#include "LarkspireCar/Tools/SentryStore.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsView.h"
#include "LarkspireCar/Torvane/TorvaneHost.h"
#include "platform/Files.h"
#include "platform/Logger.h"
#include "platform/MainLoop.h"
#include "platform/ProgramStart.h"
#include "platform/SaveFailure.h"
#include "platform/UserDefaults.h"
#include "platform/activity/ActivityManager.h"
#include "platform/location/LocationSources.h"
#include "platform/ui/Host.h"
#include "platform/web/ProgramOptions.h"
#include "platform/web/WebFront.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

namespace ui = platform::ui;

namespace {

// SIGINT, SIGTERM and SIGHUP (its terminal closed) end the app within 2 s, whatever is in
// flight; one the app was started with ignored (SIGHUP under nohup) stays ignored. The signals
// are blocked in every thread (the mask is set before any thread is made, and threads inherit
// it) and taken by a thread of their own. Until the app serves, one ends it at once, as it would
// a program that set no handler (a start that waits on a slow or stuck file is ended as a person
// expects, and what a kill leaves is swept at the next start); once it serves, one asks the main
// loop to stop for an orderly end and, should that end not have come within `budget` (a handler
// that does not return, a thread that holds the process's exit), ends the process itself.
class TerminationWatch {
 public:
  static constexpr std::chrono::milliseconds budget{1500};

  TerminationWatch() {
    sigemptyset(&state_->signals);
    for (int signal : platform::terminationSignals()) sigaddset(&state_->signals, signal);
    pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
    std::thread([state = state_] { waitForSignal(*state); }).detach();
  }
  ~TerminationWatch() { release(); }
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // From here on a signal stops `loop`, until release().
  void watch(platform::MainLoop& loop) {
    std::lock_guard lock(state_->mutex);
    state_->loop = &loop;
    state_->phase = Phase::serving;
  }
  // The loop is going: a signal from now on only starts the countdown.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->loop = nullptr;
    state_->phase = Phase::ending;
  }

 private:
  enum class Phase { starting, serving, ending };
  // Shared with the signal thread, which outlives main().
  struct State {
    sigset_t signals{};
    std::mutex mutex;
    Phase phase = Phase::starting;
    platform::MainLoop* loop = nullptr;
  };

  static void waitForSignal(State& state) {
    int received = 0;
    while (sigwait(&state.signals, &received) != 0) {
    }
    {
      std::lock_guard lock(state.mutex);
      if (state.phase == Phase::starting) endBy(received);
      if (state.loop != nullptr) state.loop->post([loop = state.loop] { loop->stop(); });
    }
    std::this_thread::sleep_for(budget);
    std::fputs("larkspire-car: the app did not end within 1.5 s of the signal; ending it now\n", stderr);
    std::_Exit(1);
  }

  // Ends the process by `signal`, as its default action does (the shell that started it sees
  // which): the action restored, the signal let through to this thread and raised in it.
  [[noreturn]] static void endBy(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file or a socket, which would take a closed standard stream's place.
  platform::openMissingStandardStreams();
  // Before anything else, so that no thread the app makes takes the signals.
  TerminationWatch termination;
  CLI::App app{"Larkspire Car: the zavod companion app, served to a browser on this machine", "larkspire-car"};
  std::uint16_t port = 8790;
  platform::web::addPortOption(app, port, "Port of the local web front (127.0.0.1 only; 0 picks a free one)");
  bool version = false;
  app.add_flag("--version", version, "Print the version and exit");
  bool dump = false;
  app.add_flag("--dump", dump, "Print the outline of the window and exit");
  bool newToken = false;
  app.add_flag("--new-token", newToken,
               "Replace the web front's token (kept in the configuration folder), so open pages and old "
               "addresses no longer work");
  larkspire::car::RouteHosts routeHosts;
  app.add_option("--cable-address", routeHosts.usb, "The zavod's address on the USB-C cable link")
      ->capture_default_str();
  app.add_option("--hotspot-address", routeHosts.hotspot, "The zavod's address on its own Wi-Fi hotspot")
      ->capture_default_str();
  using platform::location::GpsdSource;
  std::string gpsd;
  app.add_option("--gpsd", gpsd,
                 fmt::format("The phone's position from a GPS daemon (gpsd, JSON reports) at HOST or HOST:PORT "
                             "(port {} unless given)",
                             GpsdSource::defaultPort))
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            if (GpsdSource::address(value)) return {};
            return fmt::format("wants HOST or HOST:PORT of a GPS daemon, a port from 1 to 65535 ({} when none is given)",
                               GpsdSource::defaultPort);
          },
          ""))
      ->type_name("HOST[:PORT]");
  std::string replay;
  app.add_option("--location-replay", replay, "The phone's position replayed from a file of gpsd reports")
      ->check(CLI::ExistingFile)
      ->excludes("--gpsd");
  std::string routingServer;
  app.add_option("--routing-server", routingServer,
                 "Base URL of the Valhalla routing server (or relay) to route with; kept as the setting");
  std::string geocoder;
  app.add_option("--geocoder", geocoder,
                 "Base URL of a Nominatim-compatible geocoder for place search; kept as the setting");
  std::string torvaneDial;
  app.add_option("--torvane-dial", torvaneDial,
                 "The zavod the model server dials, HOST[:PORT], always (default: 192.168.60.1:5599 while on the cable link)");
  std::string torvaneCableDial;
  app.add_option("--torvane-cable-dial", torvaneCableDial,
                 "Where the model server dials the zavod while on the cable link, HOST[:PORT] (default: 192.168.60.1:5599)")
      ->excludes("--torvane-dial");
  std::string modelIndex;
  std::string modelHub;
  std::string codeHost;
  // Given twice, the last wins: a test's own stores replace the loopback defaults it starts with.
  app.add_option("--torvane-index", modelIndex, "Address of the model index the model server reads; kept as the setting")
      ->take_last();
  app.add_option("--torvane-model-hub", modelHub, "Base address of the model hub the models come from; kept as the setting")
      ->take_last();
  app.add_option("--torvane-code-host", codeHost, "Base address of the code host's model store; kept as the setting")
      ->take_last();
  std::string mapTiles;
  app.add_option("--map-tiles", mapTiles,
                 "URL template of the Navigate map's tiles (http or https, with {z}, {x} and {y}); kept as the "
                 "setting, an empty text clears it");
  if (auto ended = platform::web::parseCommandLine(app, argc, argv)) return *ended;
  // The log's lines come after the line that says where the page is.
  platform::HeldLogLines heldLogLines;

  if (version) {
    platform::say(stdout, "larkspire-car {}\n", LARKSPIRE_VERSION);
    return 0;
  }
  // Before anything starts: a folder of the app's that another user could have made or written
  // is never used (the app says which and what to do, and stops); one instance per user's
  // folders, as a second would write its own copy of the settings over the first's; then the
  // port.
  auto start = platform::web::startProgram("larkspire-car", platform::InstanceLock::Folder::configuration,
                                           port, !dump);
  if (!start) return 1;
  const auto& instance = start->instance;
  const auto& listener = start->listener;
  // The settings, read before anything uses them or keeps an option as one: a file that is there
  // but can't be read is kept aside first (or, when it can't be, the start ends), never written
  // over.
  try {
    platform::UserDefaults::standard();
  } catch (const std::exception& e) {
    platform::say(stderr, "larkspire-car: {}\n", e.what());
    return 1;
  }

  std::error_code ec;
  const auto resources = larkspire::car::findResourceBundle(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
  if (!resources) {
    platform::say(stderr, "larkspire-car: unable to find bundle named LarkspireCar_LarkspireCar\n");
    return 1;
  }
  larkspire::car::setWordmark(larkspire::car::wordmarkIn(*resources));

  // A setting given at start that cannot be kept (a full disk) still holds for this run.
  const platform::Logger startLog("io.tarnwick.larkspire", "start");
  auto warnUnkept = [](const std::optional<std::string>& failure) {
    if (failure) platform::say(stderr, "larkspire-car: {} It holds until the app ends.\n", *failure);
  };

  platform::MainLoop loop;
  // The widget process sees the app's Live Activities in the runtime folder, where they also
  // outlive a run: what an earlier run left on screen is listed again, for the stores to take over.
  platform::activity::ActivityManager::current().publishTo(platform::activity::ActivityManager::publishedFile());
  // Without a source this machine has no location service, and no position is ever shared.
  std::shared_ptr<platform::location::LocationSource> locationSource;
  try {
    if (!replay.empty()) locationSource = platform::location::loadReplay(replay);
  } catch (const std::exception& e) {
    platform::say(stderr, "larkspire-car: {}\n", e.what());
    return 1;
  }
  if (app.count("--gpsd")) {
    const auto daemon = GpsdSource::address(gpsd);
    locationSource = std::make_shared<GpsdSource>(daemon->host, daemon->port);
  }
  // One source feeds both managers, so sharing the position and guiding never take each
  // other's fixes.
  platform::location::SharedSource sharedLocation(locationSource);
  platform::location::LocationManager locationManager(sharedLocation.tap());
  platform::location::LocationManager navigationManager(sharedLocation.tap());

  larkspire::car::LiveController live;
  larkspire::car::RouteFinder routes(live, routeHosts);
  ui::Host* window = nullptr;
  larkspire::car::ParkSummaryCenter parkSummary(
      live, {.isActive = [&window] { return window && window->scenePhase() == ui::ScenePhase::active; }});
  larkspire::car::NavSettings navSettings;
  if (!routingServer.empty()) warnUnkept(navSettings.useValhallaURL(routingServer));
  if (!geocoder.empty()) warnUnkept(navSettings.setGeocoderURL(geocoder));
  larkspire::car::NavigationController navigation(
      {.settings = navSettings,
       .manager = navigationManager,
       .deviceClient = [&live]() -> std::optional<larkspire::ZavodClient> { return live.connection().client(); }});
  larkspire::car::LiveActivityController driveActivity([&navigation] { return navigation.guidance(); });
  live.setHandOffs({.routes = &routes,
                    .driving = [&parkSummary] { parkSummary.driving(); },
                    .parked = [&parkSummary] { parkSummary.parked(); },
                    .frame = [&driveActivity](const std::string& json, bool onroad) {
                      driveActivity.frame(json, onroad);
                    }});
  larkspire::car::DashboardStore dashboard(live.connection());
  larkspire::car::DrivesStore drives(live.connection(), dashboard);
  larkspire::car::PhoneLocationShare locationShare(live, locationManager);
  // The background check runs while the app runs: the delegate registers it and first asks for it
  // at launch.
  larkspire::car::ZavodWatch watch(live);
  // The model server inside the app, started at launch.
  larkspire::car::AppModelOptions torvaneOptions;
  for (const auto& [option, given, always] : {std::tuple{"--torvane-dial", &torvaneDial, true},
                                              std::tuple{"--torvane-cable-dial", &torvaneCableDial, false}}) {
    if (given->empty()) continue;
    const auto target = torvane::server::DialTarget::parse(*given);
    if (!target) {
      platform::say(stderr, "larkspire-car: {} wants HOST[:PORT]\n", option);
      return 1;
    }
    torvaneOptions.server.zavodDial = *target;
    torvaneOptions.server.dialAlways = always;
  }
  larkspire::car::TorvaneHost torvaneHost(std::move(torvaneOptions));
  if (!modelIndex.empty() || !modelHub.empty() || !codeHost.empty()) {
    auto& settings = torvaneHost.app().settings();
    auto stores = settings.stores();
    if (!modelIndex.empty()) stores.indexURL = modelIndex;
    if (!modelHub.empty()) stores.modelHub = modelHub;
    if (!codeHost.empty()) stores.codeHost = codeHost;
    warnUnkept(settings.setStores(stores));
  }
  larkspire::car::AppServices services{.live = live,
                                       .routes = &routes,
                                       .modelServer = &torvaneHost,
                                       .requestNotificationPermission =
                                           larkspire::car::ParkSummaryCenter::requestNotificationPermission,
                                       .navigation = &navigation,
                                       .parkSummaries = &parkSummary,
                                       .location = &locationShare,
                                       .watch = &watch};
  services.dashboard = [&dashboard] {
    larkspire::car::DashboardView view(dashboard);
    view.promptsSetUp = false;  // the Drive tab says how to connect
    return ui::View(view);
  };
  // The car server: only at the address the person saved in the Elantra tab.
  larkspire::car::ElantraStore elantra;
  // The device's settings: one store for the settings home and every settings page the app opens.
  larkspire::car::SettingsStore settings(live.connection());
  services.settingsHome = [&settings] { return ui::make<larkspire::car::SettingsHome>(settings); };
  services.drives = [&drives] { return ui::View(larkspire::car::DrivesView(drives)); };
  // The tools ask the live link's connection for the device at every request; the settings pages
  // the tools link to open in the Tools tab's own stack.
  larkspire::car::ToolsAPI::use(&live.connection());
  larkspire::car::SentryStore::shared().follow(live.connection());
  services.tools = [&settings] {
    return ui::View(larkspire::car::ToolsView())
        .navigationDestination<larkspire::car::PageRoute>(larkspire::car::settingsPageDestination(settings));
  };
  // The maps (the Navigate tab's, the car's Find My Car): their tiles come from the template the
  // person set (none by default).
  if (app.count("--map-tiles")) {
    if (!mapTiles.empty() && !larkspire::car::NavigateOptions::isTileTemplate(mapTiles)) {
      platform::say(stderr, "larkspire-car: --map-tiles wants an http or https URL with {{z}}, {{x}} and {{y}}\n");
      return 1;
    }
    try {
      platform::UserDefaults::standard().set(larkspire::car::NavigateOptions::tileURLKey, mapTiles);
    } catch (const std::exception& e) {
      warnUnkept(platform::saveFailure("the map tiles' address", e, startLog));
    }
  }
  larkspire::car::SavedPlaces savedPlaces;
  larkspire::car::NavigateOptions navigateOptions{
      .hasLocationSource = locationSource != nullptr,
      .tileURL = larkspire::car::NavigateOptions::storedTileURL(platform::UserDefaults::standard())};
  services.navigate = [&navigation, &savedPlaces, &navigateOptions] {
    return ui::make<larkspire::car::NavigateTab>(navigation, savedPlaces, navigateOptions);
  };
  services.elantra = [&elantra, &navigateOptions] {
    return ui::make<larkspire::car::ElantraView>(elantra, navigateOptions.tileURL);
  };
  larkspire::car::AppDelegate delegate(services);
  delegate.didFinishLaunching();
  ui::Host host(larkspire::car::appWindow(services, &delegate));
  window = &host;
  if (dump) {
    platform::say(stdout, "{}", host.outline());
    return 0;
  }
  torvaneHost.launch();

  // The car: its two scenes, shown at /carplay once the phone is plugged in there.
  larkspire::car::CarWindows carWindows(services);
  larkspire::car::CarPlaySceneDelegate carPlayScene(carWindows, larkspire::car::carPlayNavigatorFactory(navigation));
  larkspire::car::DashboardSceneDelegate dashboardScene(carWindows);
  platform::carplay::Car car(carPlayScene, dashboardScene);
  // The car's cable stays as the person left it across restarts: plugged in, it connects again.
  const auto cableFile = platform::appFolder(platform::AppFolder::configuration) / "carplay-cable";
  car.keepCable([&cableFile, &startLog, &warnUnkept](bool plugged) {
    try {
      if (plugged) platform::writeFileAtomically(cableFile, "plugged\n");
      else std::filesystem::remove(cableFile);
    } catch (const std::exception& e) {
      warnUnkept(platform::saveFailure("the CarPlay cable's state", e, startLog));
    }
  });
  if (std::error_code ec; std::filesystem::is_regular_file(cableFile, ec)) car.connect();
  ui::Host carHost(ui::EnvironmentReader([&car](const ui::Environment&) { return car.view(); }));

  // The app is in the background while no page shows the phone and the car is not connected;
  // fixes then reach only a manager that allows background updates.
  auto followScenePhase = [&] {
    const bool background = host.scenePhase() == ui::ScenePhase::background && !car.isConnected();
    locationManager.setInBackground(background);
    navigationManager.setInBackground(background);
  };
  host.onRender(followScenePhase);
  carHost.onRender(followScenePhase);

  // The Live Activities and notifications, at /widgets.
  ui::Host widgetsHost(ui::make<larkspire::car::WidgetsBoard>());

  // The token outlives a run, so an open page comes back after a restart.
  // One that cannot be kept (a full disk) serves this run.
  std::string token;
  try {
    token = platform::web::keptToken(platform::appFolder(platform::AppFolder::configuration) / "web-token", newToken);
  } catch (const platform::PrivateFolderError& e) {
    platform::say(stderr, "larkspire-car: {}\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    warnUnkept(platform::saveFailure("the web front's token", e, startLog));
    token = platform::web::randomToken();
  }
  // Uploads (model files added on the Models tab) come in where they are staged for import.
  platform::web::WebFront front({.listener = listener,
                                 .token = token,
                                 .scriptsDir = *resources / "page-scripts",
                                 .resourcesDir = *resources,
                                 .uploadFolder = larkspire::car::TorvaneHost::importStaging()});
  front.addWindow("/", host);
  front.addWindow("/carplay", carHost);
  front.addWindow("/widgets", widgetsHost);
  // Prompts come out of the car while it is connected, else out of the phone.
  front.preferSpeech("/carplay", [&car] { return car.isConnected(); });
  try {
    front.start();
  } catch (const std::exception& e) {
    platform::say(stderr, "larkspire-car: {}\n", e.what());
    return 1;
  }
  termination.watch(loop);
  instance->announce(front.address());
  platform::say(stdout, "larkspire-car {}\nOpen {}\n", LARKSPIRE_VERSION, front.address());
  std::fflush(stdout);
  heldLogLines.release();
  loop.run();
  larkspire::car::appWillTerminate(services);
  front.stop();
  car.disconnect();
  // The model server's threads get a bounded wait (the loop runs meanwhile, for their last
  // work); one stuck in a handler does not hold the end.
  if (!loop.runUntil([&] { return torvaneHost.waitForServer(std::chrono::milliseconds(0)); },
                     TerminationWatch::budget)) {
    platform::say(stderr, "larkspire-car: the model server did not stop within 1.5 s\n");
    std::fflush(stderr);
    std::quick_exit(1);
  }
  termination.release();
  if (larkspire::car::TorvaneHost::runtimeCallsRunning()) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
