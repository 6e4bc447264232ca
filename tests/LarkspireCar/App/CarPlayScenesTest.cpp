// The CarPlay scenes: which controller each window shows across connections, the navigator's
// life, the attachment that follows the windows, the launch line, and the car's screens.
#include "LarkspireCar/App/AppDelegate.h"
#include "LarkspireCar/App/CarPlayScenes.h"

#include "RecordingLiveLink.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace larkspire::car {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Counts the navigators observing the session, as the navigation session would.
struct Session {
  // Goes up in the navigator's constructor and comes down once per navigator, in `disconnect()` or
  // in the destructor, whichever comes first.
  int observers = 0;
  std::vector<std::string> events;
};

// Does no navigation: it only reports its own life to the `Session` it was given. It keeps a
// reference, so the `Session` has to outlive it; the fixture declares `session` before the scene
// that owns the navigators.
class CountedNavigator final : public CarNavigator {
 public:
  CountedNavigator(Session& session, std::weak_ptr<carplay::InterfaceController> controller)
      : session_(session), controller_(std::move(controller)) {
    ++session_.observers;
    session_.events.push_back("navigator");
  }
  // Covers a navigator destroyed without a `disconnect()`. It lowers the count but records no
  // event, so `events` shows only explicit disconnects.
  ~CountedNavigator() override {
    if (observing_) --session_.observers;
  }
  void disconnect() override {
    if (observing_) --session_.observers;
    observing_ = false;
    session_.events.push_back("disconnect");
  }

 private:
  Session& session_;
  std::weak_ptr<carplay::InterfaceController> controller_;
  // Guards against counting down twice: made gives 1, `disconnect()` gives 0, and the destructor
  // that follows leaves it at 0 instead of -1.
  bool observing_ = true;
};

// The member order matters: each member is built from those above it, and destruction runs in
// reverse, so the car and scenes go before the windows, session and live link they use.
class CarPlayScenes : public ::testing::Test {
 protected:
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  RecordingLiveLink live{*defaults};
  AppServices services{.live = live};
  Session session;
  CarWindows windows{services};
  // The factory runs for every navigator the scene makes, so the check on the map's navigation bar
  // is repeated at each connection. The bar has to be set to hide before the factory is called.
  CarPlaySceneDelegate scene{windows, [this](const auto& controller, const auto& map) {
                               EXPECT_TRUE(map->automaticallyHidesNavigationBar);
                               return std::make_unique<CountedNavigator>(session, controller);
                             }};
  DashboardSceneDelegate dashboardScene{windows};
  carplay::Car car{scene, dashboardScene};
};

// The controllers belong to `windows` and outlive a connection, while the navigator is made anew
// for each one. The observer count goes 1, 0, 1; a navigator left observing after the disconnect
// would make it 2.
TEST_F(CarPlayScenes, ReconnectingKeepsTheControllerAndOneNavigator) {
  car.connect();
  auto fullScreen = windows.fullScreen();
  EXPECT_EQ(car.window()->rootViewController(), fullScreen);
  EXPECT_EQ(car.dashboardWindow()->rootViewController(), windows.dashboard());
  EXPECT_EQ(fullScreen->mode(), SkelvaneHost::Mode::full);
  EXPECT_EQ(windows.dashboard()->mode(), SkelvaneHost::Mode::tile);
  ASSERT_NE(std::dynamic_pointer_cast<carplay::MapTemplate>(car.interfaceController()->rootTemplate()), nullptr);
  EXPECT_EQ(session.observers, 1);

  fullScreen->page().frameLoaded();  // the page loaded once, at the first connection
  // Held here so that its root can still be examined once the car has disconnected.
  auto window = car.window();
  car.disconnect();
  EXPECT_EQ(window->rootViewController(), nullptr);
  EXPECT_EQ(session.observers, 0);

  car.connect();
  EXPECT_EQ(car.window()->rootViewController(), fullScreen);
  // No second `frameLoaded()` was reported, so readiness can only come from the first load:
  // reconnecting must not reset the page's state.
  EXPECT_TRUE(fullScreen->ready());
  EXPECT_EQ(session.observers, 1);
  EXPECT_THAT(session.events, ElementsAre("navigator", "disconnect", "navigator"));
}

// On disconnect a delegate clears the root only if it is still the controller it installed. The
// app window, given another root meanwhile, keeps it; the dashboard window, left as it was, is
// emptied.
TEST_F(CarPlayScenes, ADisconnectLeavesAnotherRootAlone) {
  struct Other final : carplay::ViewController {
    platform::ui::View view() override { return platform::ui::Text("other"); }
  };
  car.connect();
  auto window = car.window();
  auto dashboard = car.dashboardWindow();
  auto other = std::make_shared<Other>();
  window->setRootViewController(other);
  car.disconnect();
  EXPECT_EQ(window->rootViewController(), other);
  EXPECT_EQ(dashboard->rootViewController(), nullptr);
}

// Sinks are stored by token, so two entries mean that the two pages hold different tokens. With a
// shared token the second page would overwrite the first and only one would be fed.
TEST_F(CarPlayScenes, EachWindowKeepsItsOwnPageAttached) {
  car.connect();
  windows.fullScreen()->page().frameShown();
  windows.dashboard()->page().frameShown();
  EXPECT_EQ(live.sinks.size(), 2u);
  // The dashboard leaves the car's screen; the full-screen page stays attached.
  dashboardScene.didDisconnect(nullptr, car.dashboardWindow());
  // No browser runs here, so the test itself reports that the frame has gone.
  windows.dashboard()->page().frameGone();
  EXPECT_EQ(live.sinks.size(), 1u);
  EXPECT_TRUE(windows.fullScreen()->attached());
}

TEST_F(CarPlayScenes, TheCarShowsBothScreensAndItsCableButton) {
  platform::ui::TestLoop loop;
  // The reader calls `car.view()` whenever it is built, so the host follows the car's connection
  // instead of showing one fixed view.
  platform::ui::TestHost host(loop, platform::ui::EnvironmentReader([this](const auto&) { return car.view(); }));
  // The cable's button alone tells what is kept of it; the app's own connecting does not.
  std::vector<bool> kept;
  car.keepCable([&kept](bool plugged) { kept.push_back(plugged); });
  car.connect();
  car.disconnect();
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(host.has("CarPlay is not connected"));
  host.tap("Connect CarPlay");
  // One entry, from the tap alone; the `connect()` and `disconnect()` calls above added nothing.
  EXPECT_EQ(kept, std::vector<bool>{true});
  EXPECT_TRUE(car.isConnected());
  auto frames = host.findAllRole(platform::ui::Kind::webView);
  // Fatal on failure, because the lines below index both frames. The full-screen page is expected
  // first, the dashboard second.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].node->string("webPage"), windows.fullScreen()->page().key());
  EXPECT_EQ(frames[1].node->string("webPage"), windows.dashboard()->page().key());
  host.tap("Disconnect CarPlay");
  EXPECT_FALSE(car.isConnected());
  EXPECT_EQ(kept, (std::vector<bool>{true, false}));
  EXPECT_TRUE(host.findAllRole(platform::ui::Kind::webView).empty());
}

// The status bar's keys choose the window in front; the other stays on the screen, its page attached.
TEST_F(CarPlayScenes, TheStatusBarBringsEitherWindowToTheFront) {
  platform::ui::TestLoop loop;
  platform::ui::TestHost host(loop, platform::ui::EnvironmentReader([this](const auto&) { return car.view(); }));
  host.tap("Connect CarPlay");
  // Tells the front window by the larger `zIndex`. Equal values would fall through to "dashboard",
  // so the inequality is checked first.
  auto front = [&] {
    double app = host.findId("car-template").node->number("zIndex");
    double dashboard = host.findId("car-dashboard-screen").node->number("zIndex");
    EXPECT_NE(app, dashboard);
    return app > dashboard ? "app" : "dashboard";
  };
  EXPECT_STREQ(front(), "app");
  // "Dashboard" comes twice in a row to show that a key selects its window and does not toggle:
  // the second press must leave the dashboard in front.
  for (const char* key : {"Dashboard", "Dashboard", "App", "Dashboard"}) {
    host.tap(key);
    // The `string_view` makes this a comparison of text; two plain `const char*` would be compared
    // by address.
    EXPECT_STREQ(front(), key == std::string_view("App") ? "app" : "dashboard") << key;
    EXPECT_EQ(host.findAllRole(platform::ui::Kind::webView).size(), 2u) << key;
  }
  // The choice outlasts a reconnection.
  host.tap("Disconnect CarPlay");
  host.tap("Connect CarPlay");
  EXPECT_STREQ(front(), "dashboard");
}

// Buttons set before the host exists must appear in its first view, and a later change must reach
// the view already on show.
TEST_F(CarPlayScenes, TheMapTemplatesButtonsShowOverThePage) {
  car.connect();
  auto map = std::dynamic_pointer_cast<carplay::MapTemplate>(car.interfaceController()->rootTemplate());
  ASSERT_NE(map, nullptr);
  int centred = 0;
  map->setMapButtons({{.title = "Recenter", .symbol = "location.fill", .handler = [&] { ++centred; }}});
  map->setTrailingNavigationBarButtons({{.title = "Destinations"}});
  platform::ui::TestLoop loop;
  platform::ui::TestHost host(loop, platform::ui::EnvironmentReader([this](const auto&) { return car.view(); }));
  EXPECT_TRUE(host.has("Destinations"));
  host.tap("Recenter");
  EXPECT_EQ(centred, 1);
  // An empty list replaces the earlier one, so "Recenter" disappears without a new host or a
  // reconnection.
  map->setMapButtons({});
  EXPECT_FALSE(host.has("Recenter"));
}

// Launching registers the refresh and then schedules it; entering the background schedules it once
// more. That gives register, schedule, schedule, with a single registration.
TEST(AppDelegateLaunch, RegistersSchedulesAndNamesTheSceneDelegates) {
  struct Watch final : BackgroundWatch {
    std::vector<std::string> calls;
    void registerRefresh() override { calls.push_back("register"); }
    void schedule() override { calls.push_back("schedule"); }
  } watch;
  std::vector<std::string> lines;
  // The sink is shared by the whole process and captures the local `lines` by reference, so it is
  // removed below before `lines` goes out of scope.
  platform::Logger::setSink([&](const platform::Logger::Entry& e) { lines.push_back(e.message); });
  auto defaults = platform::UserDefaults::inMemory();
  IdleLiveLink live(*defaults);
  AppDelegate delegate(AppServices{.live = live, .watch = &watch});
  EXPECT_TRUE(delegate.didFinishLaunching());
  delegate.didEnterBackground();
  platform::Logger::setSink(nullptr);
  EXPECT_THAT(watch.calls, ElementsAre("register", "schedule", "schedule"));
  EXPECT_THAT(lines, ElementsAre("larkspire scenes: larkspire::car::CarPlaySceneDelegate, "
                                 "larkspire::car::DashboardSceneDelegate"));
}

}  // namespace
}  // namespace larkspire::car
