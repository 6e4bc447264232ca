// The model server's tab frame over an app model that is not launched: the first tab the "tab"
// default picks, the status strip on every tab but Status and its tap, and the alert each
// shutdown request of the zavod opens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LarkspireCar/Torvane/RootView.h"
#include "TorvaneUI/StatusAccessory.h"
#include "fakes/TorvaneFakeBackend.h"
#include "platform/ui/TestHost.h"
#include "support/LoopbackOnly.h"
#include "support/TempFolder.h"

namespace larkspire::car {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace ui = platform::ui;
using Tab = RootView::Tab;

// Matching is exact on case: "Models" with a capital falls back to Status, as an absent key does.
// "logs" and "connect" name no tab of their own and both land on Settings.
TEST(RootViewTest, TheTabDefaultPicksTheFirstTab) {
  struct Case {
    std::optional<std::string> key;
    Tab tab;
  };
  for (const Case& c : std::vector<Case>{{"models", Tab::models},
                                         {"benchmark", Tab::benchmark},
                                         {"settings", Tab::settings},
                                         {"logs", Tab::settings},
                                         {"connect", Tab::settings},
                                         {"status", Tab::status},
                                         {"Models", Tab::status},
                                         {"", Tab::status},
                                         {std::nullopt, Tab::status}})
    EXPECT_EQ(RootView::initialTab(c.key), c.tab) << c.key.value_or("(none)");
}

// The detail is built up in steps on one state: nothing known gives an empty text, a model name
// gives that name, and figures for a served zavod replace the name.
TEST(RootViewTest, TheStripsDetailIsTheHeadroomWhileServedElseTheModel) {
  torvane::ui::StatusState state;
  state.runState = torvane::ServerRunState::serving();
  EXPECT_EQ(torvane::ui::StatusAccessory::detail(state), "");
  state.modelName = "Driving Model";
  EXPECT_EQ(torvane::ui::StatusAccessory::detail(state), "Driving Model");
  state.engine.state = torvane::EngineState::ready;
  state.link.state = torvane::LinkState::connected;
  // The figure is the p99 set against 50 ms, to one decimal: 50 - 12.3 gives 37.7 of headroom,
  // exactly 50 still counts as 0.0 headroom, and 54.2 turns the wording to 4.2 over.
  for (const auto& [p99, text] : std::vector<std::pair<double, std::string>>{{12.3, "37.7 ms headroom"}, {50, "0.0 ms headroom"}, {54.2, "4.2 ms over"}}) {
    torvane::StatsEvent stats;
    stats.servedMs.p99 = p99;
    state.recent = stats;
    // Checked first so that a wrong text below points at the wording, not at a state that has no
    // served figures to show.
    ASSERT_TRUE(state.servedStats());
    EXPECT_EQ(torvane::ui::StatusAccessory::detail(state), text) << p99;
  }
}

class RootViewHostTest : public ::testing::Test {
 protected:
  // The members declared below are already built when this body runs, so the in-memory defaults
  // can be made the standard ones before the app model exists. The model is given the same object,
  // so a key set by a test is seen by both routes.
  RootViewHostTest() {
    platform::UserDefaults::setStandard(defaults.get());
    AppModelOptions options;
    options.defaults = defaults.get();
    // No interfaces, no watching and an empty device reading keep the state of the machine running
    // the test out of the screens.
    options.interfaces = [] { return std::vector<platform::net::InterfaceAddress>{}; };
    options.watchInterfaces = false;
    options.server.zavodDial = {"127.0.0.1", 9};  // never the cable's default address
    options.device = [] { return DeviceMonitor::Reading{}; };
    app = std::make_unique<AppModel>(std::move(options));
  }
  // This body runs before the members are destroyed, so the standard defaults stop pointing at the
  // in-memory object before it is freed.
  ~RootViewHostTest() override { platform::UserDefaults::setStandard(nullptr); }

  // Kept out of the constructor because the tests must first set the "tab" key, or send a request,
  // before the screens open.
  void show() {
    host.show(ui::make<RootView>(*app));
    host.pump();
  }
  // Hands the event straight to the server's model, so no link or running server is needed; the
  // pump then lets the open screens react to it.
  void shutdownRequest() {
    app->server().apply(torvane::ControlEvent{torvane::ShutdownRequestEvent{"parked"}});
    host.pump();
  }
  bool alertShown() { return host.has("Zavod Asked to Shut Down"); }
  bool stripShown() { return host.outline().find("[tab bar accessory]") != std::string::npos; }

  // The order matters: the host takes the loop when it is built and shows a view over the app, and
  // the app holds a pointer to the defaults. Destruction runs backwards, so the host goes first
  // and the loop last.
  ui::TestLoop loop;
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<AppModel> app;
  ui::TestHost host{loop};
};

TEST_F(RootViewHostTest, TheStripShowsOnEveryTabButStatusAndATapOpensStatus) {
  defaults->set("tab", "benchmark");
  show();
  EXPECT_THAT(host.outline(), HasSubstr("*Benchmark*"));
  for (const char* tab : {"Models", "Benchmark", "Settings"}) {
    host.selectTab(tab);
    EXPECT_TRUE(stripShown()) << tab;
  }
  host.tap(host.findId("torvane.accessory"));
  EXPECT_THAT(host.outline(), HasSubstr("*Status*"));
  EXPECT_FALSE(stripShown());

  // A change of the key while the screens are open does not move the tab.
  defaults->set("tab", "models");
  // Without this pump the screens would have no chance to react to the new key, and the check
  // below would prove nothing.
  host.pump();
  EXPECT_THAT(host.outline(), HasSubstr("*Status*"));
}

// Covers a request in three situations: before the screens exist, while no alert is open, and
// while one already is. Dismissing the alert must not stop a later request from opening it.
TEST_F(RootViewHostTest, EachShutdownRequestOpensOneAlert) {
  shutdownRequest();  // before the screens open: shows nothing
  show();
  EXPECT_FALSE(alertShown());

  shutdownRequest();
  EXPECT_TRUE(alertShown());
  EXPECT_TRUE(host.has("Torvane can't turn off your " + ThisDevice::name() + ", but you can close the app."));
  shutdownRequest();
  EXPECT_EQ(host.findAll("Zavod Asked to Shut Down").size(), 1u) << "one alert however many requests";
  host.tap("OK");
  EXPECT_FALSE(alertShown());
  shutdownRequest();
  EXPECT_TRUE(alertShown()) << "the next request opens it again";
}

// The developer listener's port held by another program: the server cannot start, and the
// Settings tab shows none of this machine's addresses as a place bench tools reach it.
TEST(RootViewPortTest, ADeveloperPortThatCannotBeServedShowsNoAddressAsReachable) {
  ui::TestLoop loop;
  // This socket keeps its port until the end of the test, after the app is gone, so the server's
  // own bind cannot succeed in between.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one; getsockname below reads back which.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t busy = ntohs(address.sin_port);

  testing_support::TempFolder folder{"root-view-port"};
  auto defaults = platform::UserDefaults::inMemory();
  platform::UserDefaults::setStandard(defaults.get());
  {
    // The settings go into the defaults before the app model is built over them. The stores point
    // at loopback, so the app looks for no model index outside this machine.
    PhoneSettings settings(*defaults);
    settings.setDeveloper(true);
    settings.setPort(busy);
    settings.setStores({"http://127.0.0.1:9/index.json", "http://127.0.0.1:9", "http://127.0.0.1:9"});
  }
  // The interface's address is only shown (or not): this process may not dial it.
  ASSERT_EQ(testing_support::mayDial("192.168.1.23"), false);
  AppModelOptions options;
  options.defaults = defaults.get();
  // One plausible Wi-Fi address, so that a list of reachable addresses would have something to
  // show. The check below looks for it followed by a colon, the form with a port.
  options.interfaces = [] {
    return std::vector<platform::net::InterfaceAddress>{{"wlan0", "192.168.1.23", true, false, true}};
  };
  options.watchInterfaces = false;
  options.server.zavodDial = {"127.0.0.1", 9};
  // The same address the holder is bound to, so that the two listeners collide.
  options.server.listenHost = "127.0.0.1";
  options.server.cacheDirectory = folder / "cache";
  options.server.backend = [](const PhoneSettings&) { return std::make_shared<torvane::server::testing::FakeBackend>(); };
  options.device = [] { return DeviceMonitor::Reading{}; };
  {
    // The inner scope destroys the test host, then the app, before the standard defaults are
    // cleared and the holder closed.
    AppModel app(std::move(options));
    app.server().start();
    // Read straight after start() without turning the loop: the failure to listen is already known
    // when start() returns.
    ASSERT_TRUE(app.server().runState().isFailed());
    ui::TestHost host(loop, ui::make<RootView>(app));
    host.selectTab("Settings");
    const std::string outline = host.outline();
    EXPECT_THAT(outline, Not(HasSubstr("192.168.1.23:"))) << outline;
    EXPECT_THAT(outline, HasSubstr("Torvane isn't listening on port " + std::to_string(busy)));
    app.server().shutdown();
    // Polls with a zero wait while the loop keeps turning, so work the stopping server leaves for
    // the main loop can still run, and its threads are joined before the app is destroyed.
    EXPECT_TRUE(loop.loop().runUntil([&] { return app.server().joinStopped(std::chrono::milliseconds(0)); }));
  }
  platform::UserDefaults::setStandard(nullptr);
  ::close(holder);
}

TEST_F(RootViewHostTest, SettingsOpensWithTheLogPushedForTheLogsKey) {
  defaults->set("tab", "logs");
  show();
  EXPECT_THAT(host.outline(), HasSubstr("*Settings*"));
  EXPECT_THAT(host.outline(), HasSubstr("Logs [navigation title]"));
  // Going back must uncover the Settings screen itself, which shows that the log was pushed on top
  // of it and did not replace it.
  host.back();
  EXPECT_TRUE(host.has("Keep Screen On"));
}

}  // namespace
}  // namespace larkspire::car
