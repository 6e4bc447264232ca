/*
 * Renders the Status screen's parts to a text outline and checks which texts, symbols and buttons
 * a given snapshot produces. The hero card and the content are fed snapshots built by hand, mostly
 * through tables whose rows change a default state. The screen itself runs on a fixture that joins
 * a changeable snapshot, a model store and a server recording the commands it is sent. Those
 * commands travel through the loop, so a test pumps it before it reads what was recorded. Played
 * haptic feedback is shared between tests and has to be cleared around its use.
 */
#include "TorvaneUI/Cards.h"
#include "TorvaneUI/HeroCard.h"
#include "TorvaneUI/LogTone.h"
#include "TorvaneUI/StatusContent.h"
#include "TorvaneUI/StatusScreen.h"
#include "platform/ui/TestHost.h"

#include "KitLocale.h"
#include "ViewTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvane::ui {
namespace {

namespace pui = platform::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using StatusViewsTest = KitTest;

// The arguments are the values the cards react to in these tests; the rest is fixed, so expected
// texts such as "Max\n61.0\nms" hold for every window made here.
StatsEvent window(double p99, double fps = 19.8, std::int64_t slow = 3) {
  StatsEvent s;
  s.frames = 200;
  s.fps = fps;
  s.servedMs = {23.4, p99, 61};
  s.stagesMs = {1.2, 18.0, 2.1, 2.1};
  s.slow = slow;
  s.windowS = 10;
  return s;
}

// The least a snapshot needs to show the headroom: a ready engine, a connected link and a recent
// window. The client stays unset, so dropping `recent` turns the hero to idle.
StatusState serving(double p99, std::optional<LinkMedium> medium = LinkMedium::usb3) {
  StatusState s;
  s.engine.state = EngineState::ready;
  s.link.state = LinkState::connected;
  s.linkMedium = medium;
  s.recent = window(p99);
  return s;
}

// Makes samples one second apart whose p99 climbs by 1 ms from 30, so a history of two holds 30
// and 31 ms.
std::vector<StatsSample> history(std::size_t count) {
  std::vector<StatsSample> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({StatsSample::TimePoint(std::chrono::seconds(1000 + i)), window(30 + static_cast<double>(i))});
  return out;
}

// Builds the row as the default model with a known checksum; pass std::nullopt for a row without
// one. The id has to be composed before `name` is moved from in the next statement.
ModelRow row(std::string name, ModelStatus status, std::optional<std::string> sha256 = "ab12") {
  ModelRow r;
  r.id = "ref:" + name;
  r.name = std::move(name);
  r.sha256 = std::move(sha256);
  r.status = std::move(status);
  r.isDefault = true;
  return r;
}

// A hero card with the actions recording which one ran.
struct Recorded {
  std::vector<std::string> calls;
  // The returned actions hold `this`, so the Recorded must outlive the view they are given to and
  // must not be moved meanwhile. The names are matched to the actions by position, in the order
  // StatusActions declares them.
  StatusActions actions() {
    auto record = [this](std::string name) { return [this, name] { calls.push_back(name); }; };
    return {record("useDefault"), record("openModels"), record("retry"), record("openSettings"),
            record("refreshCatalog")};
  }
};

// Each row changes a default snapshot, then lists texts that must and must not appear. The absent
// texts matter as much as the present ones: they show that the other parts of the card stay away,
// and that internal error details do not reach the user.
TEST_F(StatusViewsTest, HeroCardShowsOnePartWithTheActionThatFits) {
  struct Case {
    std::string name;
    std::function<void(StatusState&)> set;
    std::vector<std::string> shows;
    std::vector<std::string> absent;
    std::string tap;    // a button to press
    std::string calls;  // the action it runs
  };
  auto failedServer = [](StatusState& s) { s.runState = ServerRunState::failed("port in use"); };
  // For the first row, a p99 of 45 ms out of the 50 ms budget leaves the 5.0 ms of headroom it
  // expects.
  const std::vector<Case> cases{
      {"budget", [](StatusState& s) { s = serving(45); },
       {"[gauge.with.needle.fill] Headroom", "Last 10 s", "5.0 ms headroom of 50 milliseconds. Tight.", "P99\n45.0\nms",
        "Max\n61.0\nms"},
       {},
       "",
       ""},
      {"building", [](StatusState& s) {
         // The fraction 0.5 appears both as "50%" and as the bar's value, and the stage "compile"
         // is worded as "Compiling".
         s.engine = {EngineState::building, "ab12", "", "compile", 0.5, "", false, std::nullopt, std::nullopt};
         s.modelName = "Supercombo";
       },
       {"[gearshape.2.fill] Preparing", "50%", "Supercombo", "[progress 0.5/1]", "Compiling"},
       {"Loading"},
       "",
       ""},
      {"loading without a fraction", [](StatusState& s) {
         // A fraction of 0 gives a bar without a value, and the elapsed time "12 s" is picked out
         // of the detail text to stand in for the percentage. As no model name is set, the card
         // says "Model".
         s.engine = {EngineState::loading, "ab12", "", "warm", 0, "warming, 12 s elapsed", false, std::nullopt, std::nullopt};
       },
       {"[gearshape.2.fill] Loading", "12 s", "Model", "[progress]", "Warming Up"},
       {"Preparing"},
       "",
       ""},
      {"model failed", [](StatusState& s) { s.engine = {EngineState::failed, "ab12", "bad graph", {}, 0, "", false, {}, {}}; },
       {"Model Failed: Couldn't prepare this model. See Logs for details.", "[button Try Again]"},
       {"bad graph"},
       "Try Again",
       "retry"},
      {"model failed for a reason a retry can mend", [](StatusState& s) {
         // The reason here equals the general sentence, and the button stays, as it does in the
         // row above that has no reason. The accelerator message is only in the detail and must
         // not show.
         s.engine = {EngineState::failed, "ab12", "HostError: the accelerator was lost", {}, 0, "", false, {},
                     "Couldn't prepare this model. See Logs for details."};
       },
       {"Model Failed: Couldn't prepare this model. See Logs for details.", "[button Try Again]"},
       {"accelerator"},
       "Try Again",
       "retry"},
      {"model failed for want of room", [](StatusState& s) {
         // A specific reason replaces the general sentence, and this row expects no retry button.
         // "free space" occurs in the detail but not in the reason, so its absence shows that the
         // detail is left out.
         s.engine = {EngineState::failed, "ab12", "not enough free space for a model of 4096 bytes (0 bytes free)", {}, 0, "",
                     false, {}, "There is no room left on this computer's disk to save the model: it needs 4.1 KB free, and 0 bytes are free."};
       },
       {"Model Failed: There is no room left on this computer's disk to save the model: it needs 4.1 KB free, and 0 bytes are free."},
       {"Try Again", "free space"},
       "",
       ""},
      {"model the runtime cannot run", [](StatusState& s) {
         // Another specific reason without a retry button. "Fused" comes from the detail alone.
         s.engine = {EngineState::failed, "ab12", "HostError: Fused is not a registered function/op", {}, 0, "", false, {},
                     "The runtime here can't run this model. See Logs for details."};
       },
       {"Model Failed: The runtime here can't run this model. See Logs for details."},
       {"Try Again", "Fused"},
       "",
       ""},
      {"server failed", failedServer,
       {"Torvane Stopped: See Logs for details.", "[button Try Again]"},
       {"port in use"},
       "Try Again",
       "retry"},
      {"small model", [](StatusState& s) {
         // serving() supplies a connected link; without its statistics, and with this client, the
         // small-model text takes the place of the headroom.
         s = serving(45);
         s.recent.reset();
         s.link.client = "dezove";
       },
       {"Driving on Small Model: Re-engage cruise to engage the big model."},
       {"Headroom"},
       "",
       ""},
      {"idle", [](StatusState& s) {
         s = serving(45);
         s.recent.reset();
       },
       {"Ready: The big model takes over when you drive."},
       {},
       "",
       ""},
      {"waiting on the cable", [](StatusState& s) {
         // The cable's address is the one difference from the next row: with it the card says it
         // is connecting over USB, without it the card asks for the zavod to be plugged in.
         s.hasPreparedModel = true;
         s.cableAddress = "192.168.60.2";
       },
       {"[unavailable [cable.connector] Waiting for Zavod: Connecting over USB.]"},
       {},
       "",
       ""},
      {"waiting to be plugged", [](StatusState& s) { s.hasPreparedModel = true; },
       {"Waiting for Zavod: Plug in the zavod."},
       {},
       "",
       ""},
      {"local network off", [](StatusState& s) {
         // The denied network wins over the cable, so "Waiting for Zavod" must give way to the
         // button that opens Settings.
         s.hasPreparedModel = true;
         s.cableAddress = "192.168.60.2";
         s.localNetworkDenied = true;
       },
       {"Local Network Off: Allow Local Network access so the zavod can connect.", "[button Open Settings]"},
       {"Waiting for Zavod"},
       "Open Settings",
       "openSettings"},
      {"no model, catalogue unavailable", [](StatusState& s) {
         // A default model is present, yet the unavailable catalogue wins: the card offers a retry
         // that refreshes the catalogue, and neither Get nor Browse.
         s.catalogUnavailable = true;
         s.defaultModel = row("Supercombo (Mar 1, 2026)", ModelStatus::of(ModelStatus::Kind::notDownloaded));
       },
       {"No Model: Couldn't load models. Check your connection.", "[button Try Again]"},
       {"Browse Models", "[button Get"},
       "Try Again",
       "refreshCatalog"},
      {"no model with a usable default", [](StatusState& s) {
         // The button shortens the name: "Supercombo (Mar 1, 2026)" becomes "Get Supercombo",
         // without the date in parentheses.
         s.defaultModel = row("Supercombo (Mar 1, 2026)", ModelStatus::of(ModelStatus::Kind::notDownloaded));
       },
       {"No Model: Get a model before you drive.", "[button Get Supercombo]\n  [button Browse Models]"},
       {},
       "Get Supercombo",
       "useDefault"},
      {"no model with a default on the phone already", [](StatusState& s) {
         // A prepared default needs no download, so the same action is labelled "Use" in place of
         // "Get".
         s.defaultModel = row("Supercombo (Mar 1, 2026)", ModelStatus::of(ModelStatus::Kind::prepared));
       },
       {"[button Use Supercombo]\n  [button Browse Models]"},
       {"[button Get"},
       "Use Supercombo",
       "useDefault"},
      {"no model while the connected zavod waits for its pick", [](StatusState& s) {
         // The default is already the zavod's pick and takes effect at its next connection, so
         // offering "Use" would add nothing. Browsing remains the one action.
         s.link.state = LinkState::connected;
         s.defaultModel = row("Supercombo (Mar 1, 2026)", ModelStatus::of(ModelStatus::Kind::prepared));
         s.defaultModel->isPickedForZavod = true;
         s.pickedModel = "Supercombo";
       },
       {"No Model: The zavod is connected, and no model answers its frames. It switches to Supercombo when it connects again.",
        "[button Browse Models]"},
       {"[button Use", "[button Get", "Choose one"},
       "Browse Models",
       "openModels"},
      {"no model with a default being downloaded", [](StatusState& s) {
         // A download already under way must not be offered again, so the Get button goes and
         // browsing stays.
         s.defaultModel = row("Supercombo", ModelStatus::downloading(0.5, 1000));
       },
       {"[button Browse Models]"},
       {"[button Get"},
       "Browse Models",
       "openModels"},
      {"no model with a default of unknown checksum", [](StatusState& s) {
         // Without a checksum the default cannot be offered, although its status alone would allow
         // Get.
         s.defaultModel = row("Supercombo", ModelStatus::of(ModelStatus::Kind::notDownloaded), std::nullopt);
       },
       {"[button Browse Models]"},
       {"[button Get"},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusState state;
    c.set(state);
    Recorded recorded;
    pui::TestLoop loop;
    pui::TestHost host(loop, HeroCard{state, false, recorded.actions()});
    std::string outline = host.outline();
    for (const auto& s : c.shows) EXPECT_THAT(outline, HasSubstr(s));
    for (const auto& s : c.absent) EXPECT_THAT(outline, Not(HasSubstr(s)));
    // An empty `tap` marks a row that checks the outline alone. For the others ElementsAre demands
    // exactly one call, so a button that ran a second action would fail too.
    if (!c.tap.empty()) {
      host.tap(c.tap);
      EXPECT_THAT(recorded.calls, ElementsAre(c.calls));
    }
  }
}

// Uses the line width of the ring, found by its arc shape, to tell whether the compact flag
// reached the headroom part.
TEST_F(StatusViewsTest, CompactHeroCardTightensOnlyTheHeadroomAndTheEmptyStatePadding) {
  auto ringWidth = [](const StatusState& s, bool compact) {
    pui::View v = HeroCard{s, compact, {}};
    auto arcs = tree::find(v, [](const pui::Node& n) { return n.string("shape") == "arc"; });
    // Without an arc the width is 0, so a missing ring fails the comparison instead of reading the
    // front of an empty list.
    return arcs.empty() ? 0.0 : arcs.front()->number("lineWidth");
  };
  EXPECT_EQ(ringWidth(serving(30), false), 22);
  EXPECT_EQ(ringWidth(serving(30), true), 16);
  // The header's tint follows the room of the budget minus the p99.
  pui::View over = HeroCard{serving(62.5), false, {}};
  // A p99 of 62.5 ms overshoots the 50 ms budget by 12.5 ms, and the first label in the tree, the
  // header, must turn red.
  EXPECT_EQ(*tree::find(over, [](const pui::Node& n) { return n.kind == pui::Kind::label; })
                 .front()
                 ->attrAs<pui::Paint>("foreground"),
            pui::Paint(pui::Color::red));
  // Default actions: every button is still there and does nothing.
  StatusState failed;
  // The card is built with neither a compact flag nor actions, so this tap goes to the defaults;
  // the title must still be there afterwards.
  failed.runState = ServerRunState::failed("x");
  pui::TestLoop loop;
  pui::TestHost host(loop, HeroCard{failed});
  host.tap("Try Again");
  EXPECT_TRUE(host.has("Torvane Stopped"));
}

// Checks the order of sections as well as their presence, since the arrangements differ in both.
// Sideways is the short one: it drops the history, and with statistics it also leaves out the
// device and link tiles.
TEST_F(StatusViewsTest, StatusContentArrangesItsSectionsForEachArrangement) {
  using A = StatusContent::Arrangement;
  struct Case {
    std::string name;
    StatusState state;
    A arrangement;
    std::vector<std::string> inOrder;  // these, in this order
    std::vector<std::string> absent;
  };
  // Tests the chart's lower limit from both sides: two samples draw a history, one sample does
  // not, although its statistics still show the latency.
  StatusState withHistory = serving(45, LinkMedium::tcp);
  withHistory.history = history(2);
  StatusState oneSample = serving(45, LinkMedium::tcp);
  oneSample.history = history(1);
  StatusState idle;  // no statistics
  StatusState both = serving(45, LinkMedium::usb2);
  // Together with the USB 2 link this calls up both banners, which must stand above the headroom
  // in this order.
  both.needsForeground = true;
  const std::vector<Case> cases{
      {"column with history", withHistory, A::column,
       {"Headroom", "[timer] Latency", "[chart.xyaxis.line] History", "Link\nWi-Fi", "Frame Rate", "iPhone\n",
        "Temperature"},
       {"USB 2 Link", "Keep Torvane on Screen"}},
      {"column with one sample", oneSample, A::column, {"Latency", "Link\nWi-Fi"}, {"History"}},
      {"column without statistics", idle, A::column, {"No Model", "iPhone\n", "Temperature"},
       {"Latency", "\nLink\n", "Frame Rate"}},
      {"sideways with statistics", withHistory, A::sideways, {"Headroom", "Latency", "Frame Rate"},
       {"History", "Temperature", "iPhone\n", "Link\nWi-Fi"}},
      {"sideways without statistics", idle, A::sideways, {"No Model", "Temperature"}, {"iPhone\n", "Latency"}},
      {"columns", withHistory, A::columns,
       {"Headroom", "Latency", "History", "Link\nWi-Fi", "Frame Rate", "iPhone\n", "Temperature"},
       {}},
      {"columns without statistics", idle, A::columns, {"No Model", "iPhone\n", "Temperature"}, {"Latency", "\nLink\n"}},
      {"both banners", both, A::column,
       {"  Keep Torvane on Screen\n  The big model stops while Torvane is in the background.",
        "  USB 2 Link\n  USB 2 costs about 5 ms a frame more than USB 3. Use a USB 3 cable and port. iPhone 15 Pro and "
        "Later are USB 3; other iphones are USB 2.",
        "Headroom"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outline = tree::outline(StatusContent{c.state, c.arrangement, {}});
    std::size_t at = 0;
    for (const auto& s : c.inOrder) {
      std::size_t found = outline.find(s, at);
      EXPECT_NE(found, std::string::npos) << s << "\n" << outline;
      // Searching goes on after the last match, so a text that occurs only earlier in the outline
      // counts as missing. After a miss `at` stays put, and the remaining texts are still checked
      // from the last good place.
      if (found != std::string::npos) at = found + s.size();
    }
    for (const auto& s : c.absent) EXPECT_THAT(outline, Not(HasSubstr(s)));
  }
  // A column is at most the readable width; the other arrangements fill the width.
  auto widest = [](A a) {
    // Counts the nodes whose frame is limited to the readable width; the final `false` turns
    // scrolling off. One such node is expected for a column and none for columns.
    pui::View v = StatusContent{serving(30), a, {}, false};
    auto frames = tree::find(v, [](const pui::Node& n) {
      // Attributes are named values of varying type, so the name is checked first and get_if then
      // yields null for a value that is not a Frame.
      return std::any_of(n.attrs.begin(), n.attrs.end(), [](const pui::Attr& a) {
        const auto* f = a.name == "frame" ? std::get_if<pui::Frame>(&a.value) : nullptr;
        return f && f->maxWidth == readableContentWidth;
      });
    });
    return frames.size();
  };
  EXPECT_EQ(widest(A::column), 1u);
  EXPECT_EQ(widest(A::columns), 0u);
  // Without scrolling there is no scroll view.
  EXPECT_TRUE(tree::ofKind(StatusContent{serving(30), A::column, {}, false}, pui::Kind::scrollView).empty());
  // Scrolling is on when the argument is left out, and it adds exactly one scroll view.
  EXPECT_EQ(tree::ofKind(StatusContent{serving(30)}, pui::Kind::scrollView).size(), 1u);
}

// Covers the link tile, the frame rate and slow frame tiles, and the device tiles, including what
// they show when a value is unknown.
TEST_F(StatusViewsTest, LinkAndDeviceTiles) {
  struct Case {
    std::optional<LinkMedium> medium;
    std::optional<std::string> cable;
    std::string tile;
    bool banner;
  };
  // With no medium the cable's address alone decides between "Waiting" and "Connecting". USB 1 and
  // USB 2 get both the note in the tile and the banner; the other media get neither.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, "[cable.connector.slash] Link\nNone\nWaiting", false},
      {std::nullopt, "192.168.60.2", "[cable.connector.slash] Link\nNone\nConnecting", false},
      {LinkMedium::usb2, std::nullopt, "[cable.connector] Link\nUSB 2\nSlow, use USB 3", true},
      {LinkMedium::usb1, std::nullopt, "[cable.connector] Link\nUSB 1\nSlow, use USB 3", true},
      {LinkMedium::usb3, std::nullopt, "[cable.connector] Link\nUSB 3\nConnected", false},
      {LinkMedium::usb, std::nullopt, "[cable.connector] Link\nUSB\nConnected", false},
      {LinkMedium::tcp, std::nullopt, "[cable.connector] Link\nWi-Fi\nConnected", false},
  };
  for (const auto& c : cases) {
    StatusState s;
    s.linkMedium = c.medium;
    s.cableAddress = c.cable;
    std::string outline = tree::outline(StatusContent{s});
    EXPECT_THAT(outline, HasSubstr(c.tile));
    // The first search also matches the USB 3 tile, so it cannot prove a banner by itself. "costs
    // about" comes from the banner's text and separates the two cases.
    EXPECT_EQ(outline.find(" Link\nUSB ") != std::string::npos && outline.find("costs about") != std::string::npos,
              c.banner);
  }

  struct RateCase {
    double fps;
    std::int64_t slow;
    std::string shows;
    std::vector<std::string> absent;
  };
  // The note follows the unrounded rate: 17.96 is printed as 18.0 and still earns "Below 20",
  // while exactly 18 does not. In the same way "Over 60 ms" needs at least one slow frame, as the
  // rows with 0 show.
  for (const auto& c : std::vector<RateCase>{{17.96, 0, "Frame Rate\n18.0\nfps\nBelow 20", {"Over 60 ms"}},
                                             {18, 3, "Slow Frames\n3\nOver 60 ms", {"Below 20"}},
                                             {19.8, 0, "Slow Frames\n0\n", {"Below 20", "Over 60 ms"}}}) {
    StatusState s = serving(30);
    s.recent = window(30, c.fps, c.slow);
    std::string outline = tree::outline(StatusContent{s});
    EXPECT_THAT(outline, HasSubstr(c.shows));
    for (const auto& a : c.absent) EXPECT_THAT(outline, Not(HasSubstr(a)));
  }

  // A charge of 0.125 is 12.5 percent and rounds up to 13. Memory is counted in decimal units, so
  // 500,000,000 bytes read as 0.5 GB, which is already low.
  StatusState hot;
  hot.health.thermal = ThermalLevel::critical;
  hot.health.batteryLevel = 0.125;
  hot.health.power = DeviceHealth::Power::unplugged;
  hot.health.availableMemory = 500'000'000;
  std::string outline = tree::outline(StatusContent{hot});
  EXPECT_THAT(outline, HasSubstr("[flame.fill] Temperature\nCritical\nThrottling"));
  EXPECT_THAT(outline, HasSubstr("Battery\n13\n%\nNot Charging"));
  EXPECT_THAT(outline, HasSubstr("[memorychip] Memory\n0.5\nGB\nLow"));
  // Unknown values show as dashes, not as zero, which would look like an empty battery or no
  // memory.
  StatusState unknown;
  outline = tree::outline(StatusContent{unknown});
  EXPECT_THAT(outline, HasSubstr("Battery\n--\nUnknown"));
  EXPECT_THAT(outline, HasSubstr("[memorychip] Memory\n--\n \n[cable")) << "a blank note line without a note";
}

// A server that records the commands the model store sends.
class RecordingServer final : public ServerControlling {
 public:
  // The stream is finished from the start, so it brings no events; tests hand the catalogue to the
  // store themselves.
  RecordingServer() { events_.finish(); }
  const LinkEvent& link() const override { return link_; }
  const EngineEvent& engine() const override { return engine_; }
  platform::AsyncStream<ControlEvent> modelEvents() const override { return events_; }
  // Stores the command, then answers at once, so a sender waiting for its reply can go on without
  // a real server.
  platform::Async<ReplyEvent> send(ControlCommand command) override {
    sent.push_back(std::move(command));
    co_return ReplyEvent{std::nullopt, true, std::nullopt, {}};
  }
  platform::Async<void> startIfNeeded() override { co_return; }

  std::vector<ControlCommand> sent;
  // Picks the checksums of the Prepare commands out of `sent`, in sending order. Other commands
  // are skipped, so compare with `sent.size()` where those count too.
  std::vector<std::string> prepared() const {
    std::vector<std::string> out;
    for (const auto& c : sent)
      if (const auto* p = std::get_if<ControlCommand::Prepare>(&c.command)) out.push_back(p->sha256);
    return out;
  }

 private:
  LinkEvent link_ = LinkEvent::waiting;
  EngineEvent engine_ = EngineEvent::none;
  platform::AsyncStream<ControlEvent> events_;
};

// Beta is the default because `defaultRef` matches its "b"; its checksum "bbbb" is what
// useDefault() should send. Alpha's "aaaa" serves the retry cases.
CatalogEvent catalog() {
  CatalogEvent c;
  c.defaultRef = "b";
  c.models = {{"Alpha", "alpha", "a", "2026-03-01T00:00:00Z", 2, "aaaa", 1000, std::nullopt},
              {"Beta", "beta", "b", "2026-03-02T00:00:00Z", 1, "bbbb", 2000, std::nullopt}};
  return c;
}

// Owns what a StatusScreen works on and records its actions by name. `server` must be declared
// before `models`, which is initialized from it. The functions from source() hold `this`, so the
// fixture has to outlive the screen and stay where it is.
struct ScreenFixture {
  pui::TestLoop loop;
  std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
  ModelStore models{server};
  StatusState state;
  std::vector<std::string> calls;
  StatusScreen::Source source() {
    // The snapshot is fetched through a function, so a later change to `state` is seen at the next
    // render. The change itself announces nothing: a test must also make the store report one.
    return {[this] { return state; },
            &models,
            [this] { calls.push_back("restart"); },
            [this] { calls.push_back("openModels"); },
            [this] { calls.push_back("openSettings"); },
            {},
            false};
  }
  // Feeds the catalogue in as a control event, so the store knows both models before a screen asks
  // for them.
  ScreenFixture() { models.apply(ControlEvent{catalog()}); }
};

// retry() has three outcomes: restart a failed server, prepare the engine's model again if the
// store knows its checksum, or open Models. The first row gives a known checksum along with a
// failed server, to show that the restart wins and nothing is prepared.
TEST_F(StatusViewsTest, StatusScreenActionsActOnTheLiveStores) {
  struct Case {
    std::string name;
    std::function<void(StatusState&)> set;
    std::vector<std::string> calls;
    std::vector<std::string> prepared;
  };
  const std::vector<Case> cases{
      {"a failed server only restarts", [](StatusState& s) {
         s.runState = ServerRunState::failed("x");
         s.engine.sha256 = "aaaa";
       },
       {"restart"}, {}},
      {"no engine model opens Models", [](StatusState&) {}, {"openModels"}, {}},
      {"an unknown engine model opens Models", [](StatusState& s) { s.engine.sha256 = "ffff"; }, {"openModels"}, {}},
      {"a known engine model is used again", [](StatusState& s) { s.engine.sha256 = "aaaa"; }, {}, {"aaaa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenFixture f;
    c.set(f.state);
    StatusScreen screen(f.source());
    screen.retry();
    // The Prepare command is sent from the loop, so reading `prepared()` before this could find it
    // empty.
    f.loop.pump();
    EXPECT_EQ(f.calls, c.calls);
    EXPECT_EQ(f.server->prepared(), c.prepared);
  }
  ScreenFixture f;
  StatusScreen screen(f.source());
  screen.useDefault();  // the catalogue's default is Beta
  screen.actions().refreshCatalog();
  f.loop.pump();
  EXPECT_EQ(f.server->prepared(), (std::vector<std::string>{"bbbb"}));
  // One command is the Prepare for Beta; the second comes from refreshing the catalogue and is not
  // a Prepare, as the line above shows.
  EXPECT_EQ(f.server->sent.size(), 2u);
}

TEST_F(StatusViewsTest, StatusScreenArrangementTitleTabBarAndHaptics) {
  using A = StatusContent::Arrangement;
  using S = pui::SizeClass;
  // A compact first size class means sideways whatever the second is. Only when the first is
  // regular does the second choose between columns and a single column.
  EXPECT_EQ(StatusScreen::arrangement(S::compact, S::regular), A::sideways);
  EXPECT_EQ(StatusScreen::arrangement(S::compact, S::compact), A::sideways);
  EXPECT_EQ(StatusScreen::arrangement(S::regular, S::regular), A::columns);
  EXPECT_EQ(StatusScreen::arrangement(S::regular, S::compact), A::column);

  // Feedback belongs to entering or leaving the connected state. Moves between waiting and
  // disconnected, and a state that stays the same, play nothing.
  struct Feedback {
    LinkState old, now;
    std::optional<std::string> played;
  };
  for (auto c : std::vector<Feedback>{{LinkState::waiting, LinkState::connected, "success"},
                                      {LinkState::disconnected, LinkState::connected, "success"},
                                      {LinkState::connected, LinkState::disconnected, "warning"},
                                      {LinkState::connected, LinkState::waiting, "warning"},
                                      {LinkState::waiting, LinkState::disconnected, std::nullopt},
                                      {LinkState::disconnected, LinkState::waiting, std::nullopt},
                                      {LinkState::connected, LinkState::connected, std::nullopt}})
    EXPECT_EQ(StatusScreen::linkFeedback(c.old, c.now), c.played);

  ScreenFixture f;
  f.state = serving(30, LinkMedium::tcp);
  f.state.modelName = "Beta";
  // The list of played feedback outlives a test, so leftovers from elsewhere would break the exact
  // match below. It is cleared again afterwards for the tests that follow.
  pui::clearPlayedFeedback();
  pui::TestHost host(f.loop, pui::make<StatusScreen>(f.source()));
  std::string outline = host.outline();
  EXPECT_THAT(outline, HasSubstr("Torvane · Connected over Wi-Fi · Beta [navigation title]"));
  EXPECT_THAT(outline, Not(HasSubstr("[tab bar hidden]")));
  f.state.link.state = LinkState::disconnected;
  f.state.recent.reset();
  f.models.changed();  // any store change renders again
  // The screen has to render the lost link before it is restored. Without this pump it would go
  // from connected to connected, and neither sound would be played.
  host.pump();
  f.state.link.state = LinkState::connected;
  f.models.changed();
  host.pump();
  EXPECT_THAT(pui::playedFeedback(), ElementsAre("warning", "success"));
  pui::clearPlayedFeedback();
  EXPECT_FALSE(host.has("Logs")) << "no logs link without a logs screen";
}

// The fixture leaves `logs` empty, which hides the link. Here a function supplies the logs view;
// tapping the link must show its line, which proves that the supplied view was pushed.
TEST_F(StatusViewsTest, TheLogsLinkPushesTheLogs) {
  ScreenFixture f;
  auto source = f.source();
  source.logs = [] { return pui::View(LogLines{{"09:00:00.000 INFO server: serving"}}); };
  pui::TestHost host(f.loop, pui::make<StatusScreen>(source));
  host.tap("Logs");
  EXPECT_THAT(host.outline(), HasSubstr("09:00:00.000 INFO server: serving"));
}

}  // namespace
}  // namespace torvane::ui
