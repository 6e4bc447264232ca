// The app's window and tabs, its lifecycle hooks, the Drive tab's link texts and the
// connection sheet against the fake device.
#include "LarkspireCar/App/AppDelegate.h"
#include "LarkspireCar/App/AppWindow.h"
#include "LarkspireCar/App/ConnectionSheet.h"
#include "LarkspireCar/App/DriveHome.h"
#include "LarkspireCar/Design/Theme.h"

#include "RecordingLiveLink.h"
#include "fakes/FakeDevice.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/ui/TestHost.h"

#include <filesystem>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Notes the force flag of each refresh and changes nothing else, so a route name on screen can
// only come from what a test puts in name.
class RecordingRoutes final : public RouteSearch {
 public:
  std::optional<std::string> path() const override { return name; }
  platform::Async<void> refresh(bool force) override {
    forced.push_back(force);
    co_return;
  }
  std::optional<std::string> name;
  std::vector<bool> forced;
};

// Launch, phase changes and terminate go into one list, so a test checks their order among each
// other and not just how often each came.
class RecordingModelServer final : public ModelServerHost {
 public:
  void launch() override { calls.push_back("launch"); }
  void scenePhaseChanged(ui::ScenePhase phase) override {
    calls.push_back(phase == ui::ScenePhase::active     ? "active"
                    : phase == ui::ScenePhase::inactive ? "inactive"
                                                        : "background");
  }
  void terminate() override { calls.push_back("terminate"); }
  std::vector<std::string> calls;
};

// Both changes go through set instead of a plain assignment: the sheet test expects the window to
// follow them without any call of its own in between.
class PresentedSummaries final : public ParkSummaryPresenter {
 public:
  std::optional<std::string> presentedRouteId() const override { return presented; }
  ui::View summarySheet() override { return ui::Text("Summary of " + presented.value_or("?")); }
  void clearPresented() override { set(presented, std::nullopt); }
  void present(std::string routeId) { set(presented, std::optional<std::string>(std::move(routeId))); }
  std::optional<std::string> presented;
};

// The switch and its text change in the same call, so one toggle event on the screen can be
// checked both in the service (on) and in what the row says (status).
class SwitchedLocation final : public LocationShare {
 public:
  bool enabled() const override { return on; }
  std::optional<std::string> setEnabled(bool value) override {
    set(on, value);
    set(status, std::string(value ? "Sharing with the zavod" : "Off"));
    return std::nullopt;
  }
  std::string statusText() const override { return status; }
  bool on = false;
  std::string status = "Off";
};

// Has a row and a screen to show, which RecordingModelServer does not override. The screen's
// button calls the dismiss action of the environment it is shown in, so a test can close the
// screen from inside it.
class ShownModelServer final : public ModelServerHost {
 public:
  void launch() override {}
  void scenePhaseChanged(ui::ScenePhase) override {}
  void terminate() override {}
  ui::View statusRow() override { return ui::Text("Torvane \u00B7 Serving"); }
  ui::View screen() override {
    return ui::EnvironmentReader([](const ui::Environment& environment) {
      return ui::Button("Close Torvane", environment.dismiss);
    });
  }
};

// The members' order matters: live is built on *defaults, and services refers to live, routes and
// modelServer, so each must be declared before what uses it. The standard keychain is shared by
// the whole process; the destructor's body takes it out before the keychain member is freed, so
// the pointer never outlasts it.
class AppShell : public ::testing::Test {
 protected:
  AppShell() { platform::Keychain::setStandard(keychain.get()); }
  ~AppShell() override { platform::Keychain::setStandard(nullptr); }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  ui::TestLoop loop;
  RecordingLiveLink live{*defaults};
  RecordingRoutes routes;
  RecordingModelServer modelServer;
  int permissionRequests = 0;
  // Slots not named here keep their defaults. A test fills or clears the ones it needs before it
  // makes its host.
  AppServices services{.live = live,
                       .routes = &routes,
                       .modelServer = &modelServer,
                       .requestNotificationPermission = [this] { ++permissionRequests; }};
};

// Pairing each tab's text with its symbol lets one comparison check the number of tabs, their
// order, names and pictures.
TEST_F(AppShell, FiveTabsInOrderWithTheirSymbols) {
  ui::TestHost host(loop, appWindow(services));
  auto tabs = host.findAllRole(ui::Kind::tab);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& tab : tabs) seen.emplace_back(tab.node->text, tab.node->symbol);
  EXPECT_THAT(seen, ElementsAre(std::pair{"Drive", "car.fill"}, std::pair{"Elantra", "car.side.fill"},
                                std::pair{"Navigate", "map.fill"}, std::pair{"Drives", "road.lanes"},
                                std::pair{"Tools", "wrench.and.screwdriver.fill"}));
  EXPECT_TRUE(host.has("Connect to your zavod"));  // the first tab shows
  const auto& tabView = host.findRole(ui::Kind::tabView);
  // The tint is looked up by type and comes back as a pointer, so the test must stop here when it
  // is null: the next line reads through it.
  ASSERT_NE(tabView.node->attrAs<ui::Paint>("tint"), nullptr);
  EXPECT_EQ(*tabView.node->attrAs<ui::Paint>("tint"), ui::Paint(Theme::pink()));
}

// Each slot gives a text of its own, so a root wired to the wrong tab fails under that tab's name.
TEST_F(AppShell, EachTabShowsTheRootItsSubsystemGives) {
  services.elantra = [] { return ui::Text("Elantra remote"); };
  services.navigate = [] { return ui::Text("Where to?"); };
  services.drives = [] { return ui::Text("Drive list"); };
  services.tools = [] { return ui::Text("Tool grid"); };
  ui::TestHost host(loop, appWindow(services));
  for (auto [tab, root] : {std::pair{"Elantra", "Elantra remote"}, std::pair{"Navigate", "Where to?"},
                           std::pair{"Drives", "Drive list"}, std::pair{"Tools", "Tool grid"}}) {
    host.selectTab(tab);
    EXPECT_TRUE(host.has(root)) << tab;
  }
}

// Showing the window must ask for the permission once, launch the model server once and refresh
// the routes once, by force. The lists are never cleared, so each later check includes what came
// before it.
TEST_F(AppShell, AppearAndScenePhaseHooks) {
  ui::TestHost host(loop, appWindow(services));
  host.pump();
  EXPECT_EQ(permissionRequests, 1);
  EXPECT_THAT(modelServer.calls, ElementsAre("launch"));
  EXPECT_THAT(routes.forced, ElementsAre(true));

  // The walk goes out to the background and back, passing inactive both ways. The model server
  // hears all four changes, but the routes gain a single refresh: forced grows from one entry to
  // two, not to five.
  for (auto phase : {ui::ScenePhase::inactive, ui::ScenePhase::background, ui::ScenePhase::inactive,
                     ui::ScenePhase::active})
    host.setScenePhase(phase);
  host.pump();
  EXPECT_THAT(modelServer.calls, ElementsAre("launch", "inactive", "background", "inactive", "active"));
  EXPECT_THAT(routes.forced, ElementsAre(true, true));
  appWillTerminate(services);
  EXPECT_EQ(modelServer.calls.back(), "terminate");
}

TEST_F(AppShell, EnteringTheBackgroundSchedulesTheNextRefresh) {
  // Declared before the delegate and the host, so it is destroyed after both of them.
  struct Watch final : BackgroundWatch {
    int schedules = 0;
    void registerRefresh() override {}
    void schedule() override { ++schedules; }
  } watch;
  services.watch = &watch;
  AppDelegate delegate(services);
  ui::TestHost host(loop, appWindow(services, &delegate));
  host.setScenePhase(ui::ScenePhase::inactive);
  host.setScenePhase(ui::ScenePhase::background);
  host.pump();
  EXPECT_EQ(watch.schedules, 1);
  // The second trip starts from the background and never reaches active. It still counts as a new
  // entry, so schedules goes from 1 to 2; a count taken once per active period would stay at 1.
  host.setScenePhase(ui::ScenePhase::inactive);
  host.setScenePhase(ui::ScenePhase::background);
  host.pump();
  EXPECT_EQ(watch.schedules, 2);
}

TEST(LinkPresentation, TextsForEachState) {
  using K = LinkState::Kind;
  struct Case {
    LinkState link;
    bool configured;
    std::optional<std::string> route;
    std::string shortText, text;
  };
  // The short text has no details, while the long one is built from parts: live, not on the road,
  // with a route gives "Live", "parked" and the route's name joined by dots, and without a route
  // the last part goes together with its dot. A failure shows its own words in the long text and
  // "Offline" in the short one. For an idle link, configured decides between "Set up" and "Idle".
  const Case cases[] = {
      {LinkState{.kind = K::idle}, false, {}, "Set up", "Not connected"},
      {LinkState{.kind = K::idle}, true, {}, "Idle", "Idle"},
      {LinkState{.kind = K::failed, .failure = "Token rejected (401)"}, true, {}, "Offline", "Token rejected (401)"},
      {LinkState{.kind = K::connecting}, true, {}, "Connecting", "Connecting\u2026"},
      {LinkState{.kind = K::live, .onroad = false}, true, "USB-C (Torvane cable)", "Live", "Live \u00B7 parked \u00B7 USB-C (Torvane cable)"},
      {LinkState{.kind = K::live, .onroad = true}, true, "NetBird", "Live", "Live \u00B7 driving \u00B7 NetBird"},
      {LinkState{.kind = K::live, .onroad = false}, true, {}, "Live", "Live \u00B7 parked"},
  };
  for (const auto& c : cases) {
    auto shown = presentLink(c.link, c.configured, c.route);
    EXPECT_EQ(shown.shortText, c.shortText);
    EXPECT_EQ(shown.text, c.text);
  }
  // Colours are checked apart from the table, since they follow the kind of state: neither a
  // failure text nor a route is given here.
  EXPECT_EQ(presentLink(LinkState{.kind = K::failed}, true, {}).color, Theme::critical());
  EXPECT_EQ(presentLink(LinkState{.kind = K::connecting}, true, {}).color, Theme::warning());
}

// The address field's label stands for the open sheet. The sheet is closed and seen gone between
// the two taps, so the second opening can only come from the pill. Nothing was saved, which is why
// the pill still reads "Set up".
TEST_F(AppShell, DriveHomeOpensTheConnectionSheetFromPillAndButton) {
  ui::TestHost host(loop, ui::make<DriveHome>(services));
  EXPECT_TRUE(host.has("0 fps"));
  EXPECT_TRUE(host.has("Connection: Set up"));
  host.tap("Connect to your zavod");
  EXPECT_TRUE(host.has("NetBird or hotspot IP"));
  host.tap("Done");
  EXPECT_FALSE(host.has("NetBird or hotspot IP"));
  host.tap("Connection: Set up");
  EXPECT_TRUE(host.has("NetBird or hotspot IP"));
}

// Compares the whole text, not a part of it, and goes down the tree from the node itself, so a
// label nested several levels deep in a row is found too.
bool holds(const ui::Node& node, std::string_view text) {
  if (node.text == text) return true;
  for (const auto& child : node.children)
    if (holds(child.node(), text)) return true;
  return false;
}

// The button whose label holds `text` somewhere inside it.
ui::Found buttonHolding(ui::TestHost& host, std::string_view text) {
  // The first match in the host's order wins, so the text should be one that a single button on
  // the screen holds.
  for (const auto& button : host.findAllRole(ui::Kind::button))
    if (holds(*button.node, text)) return button;
  // Throws with the outline instead of giving back an empty result, so the failing test shows what
  // was on the screen.
  throw std::runtime_error("no button holding " + std::string(text) + " in:\n" + host.outline());
}

// Covers the three ways the sheet changes: opened by a first summary, replaced by a second one
// with no dismissal between them, and closed from the window's side. In the last case presented
// becomes empty only if the window calls clearPresented.
TEST_F(AppShell, TheParkSummarySheetFollowsThePresentedSummary) {
  PresentedSummaries parks;
  services.parkSummaries = &parks;
  ui::TestHost host(loop, appWindow(services));
  EXPECT_FALSE(host.has("Summary of 2026-12-16--08-00"));
  parks.present("2026-12-16--08-00");
  EXPECT_TRUE(host.has("Summary of 2026-12-16--08-00"));
  parks.present("2026-12-16--18-10");  // a newer drive replaces the sheet
  EXPECT_TRUE(host.has("Summary of 2026-12-16--18-10"));
  EXPECT_FALSE(host.has("Summary of 2026-12-16--08-00"));
  host.dismiss();
  EXPECT_EQ(parks.presented, std::nullopt);
  EXPECT_FALSE(host.has("Summary of 2026-12-16--18-10"));
}

TEST_F(AppShell, DrivingCardRowsAndTheDashboardSlot) {
  SwitchedLocation location;
  ShownModelServer shown;
  services.location = &location;
  services.modelServer = &shown;
  services.dashboard = [] { return ui::Text("Dashboard").id("dashboard"); };
  ui::TestHost host(loop, ui::make<DriveHome>(services));
  const std::string outline = host.outline();
  // Top to bottom: the connect button, the "Driving" card, then the dashboard.
  const auto connect = outline.find("Connect to your zavod");
  const auto driving = outline.find("Driving");
  const auto dashboard = outline.find("Dashboard");
  // The dashboard's position must be checked for npos first: npos is the largest value, so a
  // missing dashboard would pass the "driving is before it" comparison. The other two need no such
  // check, because a missing one makes its own less-than comparison fail.
  ASSERT_NE(dashboard, std::string::npos) << outline;
  EXPECT_LT(connect, driving);
  EXPECT_LT(driving, dashboard);

  host.tap(buttonHolding(host, "Torvane \u00B7 Serving"));  // the whole row is the button
  EXPECT_TRUE(host.has("Close Torvane"));
  // The button runs the environment's dismiss, so this passes only if the screen was presented
  // with a dismiss action that closes it.
  host.tap("Close Torvane");
  EXPECT_FALSE(host.has("Close Torvane"));

  EXPECT_TRUE(host.has("Off"));
  // The toggle is found by its role and sent the event directly. That must reach setEnabled, which
  // changes both the flag and the status text checked below.
  host.perform(host.findRole(ui::Kind::toggle), ui::Event{ui::EventKind::toggle});
  EXPECT_TRUE(location.on);
  EXPECT_TRUE(host.has("Sharing with the zavod"));
}

// The fixture fills in the model server but no location, so clearing the one pointer leaves the
// card with neither of its rows.
TEST_F(AppShell, WithoutItsServicesTheDrivingCardStaysAway) {
  services.modelServer = nullptr;
  ui::TestHost host(loop, ui::make<DriveHome>(services));
  EXPECT_FALSE(host.has("Driving"));
  EXPECT_TRUE(host.findAllRole(ui::Kind::toggle).empty());
}

// The wordmark setting outlives a host and this test, so it is cleared at the start, in case
// something set it earlier, and again at the end. Each host has its own scope and is gone before
// the setting changes.
TEST_F(AppShell, TheWordmarkPictureOrItsText) {
  setWordmark(std::nullopt);
  {
    ui::TestHost host(loop, Wordmark());
    EXPECT_TRUE(host.has("larkspire"));
  }
  const std::filesystem::path resources = LARKSPIRE_SOURCE_DIR "/src/LarkspireCar/resources";
  // The result is the bare file name, not a path, and a folder that does not exist gives none
  // instead of throwing.
  EXPECT_EQ(wordmarkIn(resources), "wordmark.svg");
  EXPECT_EQ(wordmarkIn(resources / "missing"), std::nullopt);
  setWordmark(wordmarkIn(resources));
  {
    ui::TestHost host(loop, Wordmark());
    EXPECT_FALSE(host.has("larkspire"));
    EXPECT_THAT(host.outline(), ::testing::HasSubstr("[image wordmark.svg]"));
  }
  setWordmark(std::nullopt);
}

// Adds a fake device that answers over a real port. Tests that talk to it wait with settle, since
// the reply is not there yet when tap returns.
class ConnectionSheetTest : public AppShell {
 protected:
  fakes::FakeDevice device;
  // Waits in real time for the fake device's reply, then lets the screen catch up.
  void settle(ui::TestHost& host, const std::string& text) {
    // Runs the loop until the text turns up in the outline or the wait gives up, which fails with
    // the outline as it then stands. The text may be any part of the outline, so a caller can give
    // just the start of a row.
    EXPECT_TRUE(loop.loop().runUntil([&] { return host.host().outline().find(text) != std::string::npos; }))
        << host.outline();
  }
};

// A tap on a button that cannot be pressed throws, which is how the test sees that Save and the
// connection test are off. An address alone does not turn Save on: the token is needed as well.
TEST_F(ConnectionSheetTest, FreshInstall) {
  ui::TestHost host(loop, ui::make<ConnectionSheet>(live, nullptr));
  EXPECT_TRUE(host.has("API token"));
  EXPECT_FALSE(host.has("API token (saved)"));
  EXPECT_THROW(host.tap("Save"), std::runtime_error);
  EXPECT_THROW(host.tap("Test connection"), std::runtime_error);
  EXPECT_TRUE(host.has("0/s"));
  EXPECT_TRUE(host.has("Checking\u2026"));
  host.type("NetBird or hotspot IP", "127.0.0.2");
  EXPECT_THROW(host.tap("Save"), std::runtime_error);  // still no token
}

// A save is a new device setting, which the live feed, the route search and the stores follow
// by themselves.
TEST_F(ConnectionSheetTest, SaveStoresPort8781ClearsTheTokenAndStartsANewDeviceSetting) {
  ui::TestHost host(loop, ui::make<ConnectionSheet>(live, &routes));
  const auto before = live.connection().generation();
  // The spaces around the address are part of the check: the stored host loses them, while the
  // field keeps the text as typed.
  host.type("NetBird or hotspot IP", " 127.0.0.1 ");
  host.type("API token", "device-token");
  host.tap("Save");
  EXPECT_EQ(live.connection().host(), "127.0.0.1");
  EXPECT_EQ(live.connection().port(), 8781);
  EXPECT_TRUE(live.connection().isConfigured());
  // Exactly one step: host, port and token are taken as one new setting, so whoever follows the
  // generation starts over once and not once per value.
  EXPECT_EQ(live.connection().generation(), before + 1);
  EXPECT_TRUE(host.has("API token (saved)"));
  // The field goes by its new label after the save, and its text must be gone, so the token does
  // not stay readable on the screen.
  EXPECT_EQ(host.find("API token (saved)").node->behavior->text.get(), "");
  EXPECT_EQ(host.find("NetBird or hotspot IP").node->behavior->text.get(), " 127.0.0.1 ");
  // Set before the tap because the recording refresh finds nothing by itself; the row then reads
  // the name through path().
  routes.name = "NetBird";
  host.tap("Find best route");
  EXPECT_TRUE(host.has("NetBird"));
  EXPECT_THAT(routes.forced, ElementsAre(true));
}

TEST_F(ConnectionSheetTest, AnAddressThatIsNoHostIsRefusedAndKeptInTheField) {
  ui::TestHost host(loop, ui::make<ConnectionSheet>(live, nullptr));
  const auto before = live.connection().generation();
  const std::string noHost = "The address must be a host name or an IP address, such as 100.64.0.12.";
  // The port is the zavod's one, never typed: a host with a port is told so.
  const std::string port = "Give the address alone, such as 100.64.0.12: the zavod is always reached on port 8781.";
  const std::pair<const char*, std::string> cases[] = {
      {"127.0.0.5/../../etc", noHost}, {"http://127.0.0.5:8781/", noHost}, {"zavod lan", noHost},
      {"127.0.0.5:", noHost},          {"127.0.0.5:8781", port},          {" zavod.local:80 ", port},
      {"[fd00::5]:8781", port},        {"127.0.0.5:x1", noHost},
  };
  for (const auto& [typed, said] : cases) {
    host.type("NetBird or hotspot IP", typed);
    host.type("API token", "device-token");
    host.tap("Save");
    EXPECT_TRUE(host.has(said)) << typed;
    EXPECT_EQ(host.find("NetBird or hotspot IP").node->behavior->text.get(), typed);
    EXPECT_FALSE(live.connection().isConfigured()) << typed;
    // The generation was read once before the loop, so this also shows that none of the earlier
    // refusals started a new device setting.
    EXPECT_EQ(live.connection().generation(), before);
  }
  // A good address then saves and the sentence goes.
  host.type("NetBird or hotspot IP", " zavod.netbird.cloud ");
  // The token is not typed again: a refused save leaves it in its field, and Save would be off
  // without it.
  host.tap("Save");
  EXPECT_EQ(live.connection().host(), "zavod.netbird.cloud");
  EXPECT_FALSE(host.has(noHost));
  EXPECT_FALSE(host.has(port));

  // The field keeps at most the longest host name.
  host.type("NetBird or hotspot IP", std::string(5000, 'a'));
  // The cut happens while typing, with no save in between: of 5000 characters the field holds
  // maxHostLength at once.
  EXPECT_EQ(host.find("NetBird or hotspot IP").node->behavior->text.get().size(), ConnectionSheet::maxHostLength);
}

// Reading finds nothing and does not throw, so the sheet opens as on a fresh install and meets the
// refusal only when it stores or removes something.
class RefusingKeychain final : public platform::Keychain {
 public:
  std::optional<std::string> get(std::string_view, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  void set(std::string_view, std::string_view, std::string_view, std::string_view) override {
    throw platform::KeychainError("refused");
  }
  void remove(std::string_view, std::string_view, std::string_view) override {
    throw platform::KeychainError("refused");
  }
};

TEST_F(ConnectionSheetTest, AConnectionThatCouldNotBeStoredIsReportedAndNotTaken) {
  RefusingKeychain refusing;
  // Takes the place of the keychain the fixture installed, and must do so before the save.
  platform::Keychain::setStandard(&refusing);
  ui::TestHost host(loop, ui::make<ConnectionSheet>(live, nullptr));
  host.type("NetBird or hotspot IP", "127.0.0.1");
  host.type("API token", "device-token");
  host.tap("Save");
  EXPECT_TRUE(host.has("The connection could not be saved."));
  EXPECT_FALSE(live.connection().isConfigured());
  EXPECT_FALSE(host.has("API token (saved)")) << "the token shows as not saved";
  // The refusing keychain is a local and ends with this body, before the fixture's destructor
  // runs, so the standard pointer goes back to the fixture's own keychain here.
  platform::Keychain::setStandard(keychain.get());
}

TEST_F(ConnectionSheetTest, TestTextsAgainstTheDevice) {
  live.connection().configure(device.address(), device.port(), "device-token");
  ui::TestHost host(loop, ui::make<ConnectionSheet>(live, nullptr));
  host.tap("Test connection");
  settle(host, "Connected");

  live.connection().configure(device.address(), device.port(), "wrong");
  // The device now wants "device-token" while the connection was just configured with "wrong", so
  // the same button that gave "Connected" gives a 401.
  device.setToken("device-token");
  host.tap("Test connection");
  settle(host, "Failed: http(status: 401");
}

// Each way a test can fail, as the row shows it: "Failed: " and the error's default form.
TEST_F(ConnectionSheetTest, TestFailuresInTheErrorsDefaultForm) {
  struct Case {
    std::optional<fakes::Reply> status;  // the device's status reply; none: the address given below
    std::string address;
    std::string shown;                   // the start of the row
  };
  // The 501 has an error kind of its own, while the 500 keeps its status and body, with the quotes
  // inside the body escaped. An empty object arrives as a good reply and fails only when it is
  // decoded. The last case sets its address through configure directly, since the sheet's own
  // check would refuse to save it.
  const Case cases[] = {
      {fakes::Reply{.status = 501}, {}, R"(Failed: notImplemented(action: "status"))"},
      {fakes::Reply{.status = 500, .body = "boom \"now\""}, {}, R"(Failed: http(status: 500, body: "boom \"now\""))"},
      {fakes::Reply{.status = 200, .body = "{}"}, {}, "Failed: decoding(\""},
      {std::nullopt, "not a host", "Failed: notConfigured"},
  };
  for (const auto& c : cases) {
    if (c.status) {
      device.script("GET", "/v1/status", *c.status);
      live.connection().configure(device.address(), device.port(), "device-token");
    } else {
      live.connection().configure(c.address, device.port(), "device-token");
    }
    // Each case gets a new sheet, so a result row left by the case before cannot satisfy the wait.
    ui::TestHost host(loop, ui::make<ConnectionSheet>(live, nullptr));
    host.tap("Test connection");
    settle(host, c.shown);
  }
}

TEST_F(ConnectionSheetTest, AnUnreachableDeviceIsATransportFailure) {
  std::uint16_t closed = 0;
  {
    fakes::FakeDevice gone;  // a loopback port that nothing listens on any more
    // The number is copied out while the device still exists; the end of this scope then closes
    // the port.
    closed = gone.port();
  }
  live.connection().configure("127.0.0.1", closed, "device-token");
  ui::TestHost host(loop, ui::make<ConnectionSheet>(live, nullptr));
  host.tap("Test connection");
  // The match stops at the opening quote, which leaves the wording of the transport error open.
  settle(host, "Failed: transport(\"");
}

}  // namespace
}  // namespace larkspire::car

namespace larkspire::car {
namespace {

// The window as the app shows it before the live link, route finder and model server join.
TEST(AppShellAlone, OpensTheConnectionSheetWithNothingElseAttached) {
  // There is no fixture here, so the test installs its own keychain and takes it out again itself.
  auto defaults = platform::UserDefaults::inMemory();
  auto keychain = platform::Keychain::inMemory();
  platform::Keychain::setStandard(keychain.get());
  {
    // The inner scope ends the host, the live link and the loop while the keychain is still
    // installed, so nothing of theirs runs without it.
    ui::TestLoop loop;
    IdleLiveLink live(*defaults);
    AppServices services{.live = live};
    ui::TestHost host(loop, appWindow(services));
    host.tap("Connection: Set up");
    // No route search is attached, so the tap must do no harm and the row must stay at
    // "Checking…".
    host.tap("Find best route");
    EXPECT_TRUE(host.has("Checking\u2026"));
    host.selectTab("Tools");
    EXPECT_FALSE(host.has("Connect to your zavod"));
  }
  platform::Keychain::setStandard(nullptr);
}

}  // namespace
}  // namespace larkspire::car
