// The scripts a Skelvane page receives: the embed script, live lines with the frame field
// spliced in, and navigation snapshots replayed after each load; and the controller that
// attaches a page to the live link and the navigation session while it is in a window.
#include "LarkspireCar/App/SkelvaneHost.h"
#include "LarkspireCar/App/SkelvaneViewController.h"
#include "RecordingLiveLink.h"
#include "platform/UserDefaults.h"
#include "platform/ui/TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace larkspire::car {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Collects the scripts a host sends, in order. The host's callbacks capture this object's address,
// so a `Page` must stay in place and outlive the hosts it makes.
struct Page {
  std::vector<std::string> scripts;
  // Read again at each call of the callback. When empty, a line goes into the script unchanged.
  std::optional<std::string> field;
  SkelvaneHost host(SkelvaneHost::Mode mode = SkelvaneHost::Mode::preview) {
    return SkelvaneHost(
        mode, [this](std::string s) { scripts.push_back(std::move(s)); }, [this] { return field; });
  }
};

// Mode names are matched exactly: "Full" with a capital gives no mode, and no default is put in
// its place.
TEST(SkelvaneHost, ModesAndEmbedScript) {
  EXPECT_EQ(SkelvaneHost::embedScript(SkelvaneHost::Mode::tile),
            "window.SKELVANE_EMBED = { mode: 'tile', live: true };");
  EXPECT_EQ(SkelvaneHost::modeFrom("preview"), SkelvaneHost::Mode::preview);
  EXPECT_EQ(SkelvaneHost::modeFrom("Full"), std::nullopt);
  EXPECT_EQ(SkelvaneHost::rawValue(SkelvaneHost::Mode::full), "full");
}

// Live lines are not queued: `{"v":1}` is lost and only `{"v":2}` arrives. Navigation snapshots
// differ, since the latest one is kept for the load.
TEST(SkelvaneHost, LinesBeforeTheLoadAreDropped) {
  Page page;
  auto host = page.host();
  host.push(R"({"v":1})");
  host.didFinishLoad();
  host.push(R"({"v":2})");
  EXPECT_THAT(page.scripts, ElementsAre(R"(window.skelvane && window.skelvane.push({"v":2}))"));
}

// The field goes in right after the opening brace, followed by a comma, so `{"speed":20,...}`
// becomes `{"torvane":{...},"speed":20,...}`. In an object without members that comma would have
// nothing after it, so `{}` and `{ }` pass through untouched.
TEST(SkelvaneHost, TheFrameFieldBecomesTheFirstMember) {
  Page page;
  page.field = R"("torvane":{"active":true,"fps":12.5,"slow":0})";
  auto host = page.host();
  host.didFinishLoad();
  host.push(R"({"speed":20,"engaged":true})");
  host.push("{}");  // too short to take the field
  host.push("{ }");  // no members either: spliced it would not be JSON
  EXPECT_THAT(page.scripts,
              ElementsAre(R"(window.skelvane && window.skelvane.push({"torvane":{"active":true,"fps":12.5,"slow":0},"speed":20,"engaged":true}))",
                          "window.skelvane && window.skelvane.push({})", "window.skelvane && window.skelvane.push({ })"));
}

// A line becomes part of JavaScript source, so it has to be exactly one JSON object. The first
// sample would close the call early and run `alert(1)`; the last would comment out the closing
// parenthesis. Arrays, numbers and `null` are valid JSON but are refused too, as are two objects
// in a row.
TEST(SkelvaneHost, OnlyOneJsonObjectGoesIntoTheScript) {
  Page page;
  auto host = page.host();
  host.didFinishLoad();
  for (const char* line : {R"({"a":1}); alert(1); ({)", "[1,2]", "42", "null", "", R"({"a":1} {"b":2})",
                           "{\"a\":\"\\u2028\"} //"})
    host.push(line);
  EXPECT_THAT(page.scripts, IsEmpty());
}

// Before the load only the latest snapshot is held, so "left" is overwritten and never sent. The
// first load sends "right", `null` goes out at once because the page is loaded, and the second
// load sends `null` again: three scripts.
TEST(SkelvaneHost, NavigationIsKeptAndReplayedAfterEveryLoad) {
  Page page;
  auto host = page.host();
  host.pushNav(R"({"maneuver":"left"})");
  host.pushNav(R"({"maneuver":"right"})");
  EXPECT_THAT(page.scripts, IsEmpty());
  host.didFinishLoad();
  host.pushNav("null");
  host.didFinishLoad();  // a reload replays the latest
  const std::string nav = "window.skelvane && window.skelvane.nav && window.skelvane.nav(";
  EXPECT_THAT(page.scripts, ElementsAre(nav + R"({"maneuver":"right"}))", nav + "null)", nav + "null)"));
  // Text that is not JSON adds no script, so the count stays at three. A plain `null` is accepted
  // here, unlike in `push`.
  host.pushNav("alert(1)");
  EXPECT_EQ(page.scripts.size(), 3u);
}

}  // namespace
}  // namespace larkspire::car

namespace larkspire::car {
namespace {

// A navigation session that keeps its sinks, so a test can feed them.
class FeedingNavigation final : public SkelvaneNavigation {
 public:
  SinkToken attachSkelvane(Sink sink) override {
    attachSkelvane(++issued, std::move(sink));
    return issued;
  }
  // Hands over the current snapshot at once, so a new sink need not wait for an update. The call
  // has to precede the move, which leaves `sink` unusable. A token already present has its sink
  // replaced.
  void attachSkelvane(SinkToken token, Sink sink) override {
    sink(current);
    sinks[token] = std::move(sink);
  }
  void detachSkelvane(SinkToken token) override { sinks.erase(token); }
  // Stores the snapshot before passing it on, so that a sink attached later starts from it.
  void update(std::string json) {
    current = std::move(json);
    for (auto [owner, sink] : sinks) sink(current);
  }
  // JSON text, not an empty value: a sink attached before any update receives `null` as its first
  // snapshot.
  std::string current = "null";
  std::map<SinkToken, Sink> sinks;
  SinkToken issued = 0;
};

// Only `frameField()` matters here; the calls about the server's life do nothing.
class FrameStats final : public ModelServerHost {
 public:
  void launch() override {}
  void scenePhaseChanged(platform::ui::ScenePhase) override {}
  void terminate() override {}
  std::optional<std::string> frameField() const override { return field; }
  std::optional<std::string> field;
};

// The scripts the web front would send into each page's frame.
class SkelvaneController : public ::testing::Test {
 protected:
  // The delivery hook is static, shared by all pages, and captures this fixture. The destructor
  // must remove it, or a later script would be recorded into a destroyed object.
  SkelvaneController() {
    platform::web::WebPage::setDelivery([this](const std::string& key, const std::string& script) {
      delivered[key].push_back(script);
      return true;
    });
  }
  ~SkelvaneController() override { platform::web::WebPage::setDelivery(nullptr); }

  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  RecordingLiveLink live{*defaults};
  FeedingNavigation navigation;
  FrameStats modelServer;
  AppServices services{.live = live, .modelServer = &modelServer, .navigation = &navigation};
  // Keyed by page, so scripts for two pages in one test stay apart.
  std::map<std::string, std::vector<std::string>> delivered;
};

const std::string navScript = "window.skelvane && window.skelvane.nav && window.skelvane.nav(";
const std::string pushScript = "window.skelvane && window.skelvane.push(";

// Making a controller prepares its page but attaches nothing; that waits until the frame is shown.
TEST_F(SkelvaneController, EmbedScriptAndPageForEachMode) {
  for (auto mode : {SkelvaneHost::Mode::full, SkelvaneHost::Mode::tile, SkelvaneHost::Mode::preview}) {
    auto controller = SkelvaneViewController::make(mode, services);
    EXPECT_THAT(controller->page().userScripts(), ElementsAre(SkelvaneHost::embedScript(mode)));
    EXPECT_EQ(controller->page().resource(), "skelvane.html");
    EXPECT_FALSE(controller->attached());
  }
}

TEST_F(SkelvaneController, InAWindowItIsFedAndOutOfItItIsNot) {
  auto controller = SkelvaneViewController::make(SkelvaneHost::Mode::preview, services);
  auto& page = controller->page();
  // Indexing creates the empty entry if there is none, and references into a `std::map` survive
  // later insertions, so `scripts` keeps showing what is delivered.
  const auto& scripts = delivered[page.key()];
  page.frameShown();
  EXPECT_TRUE(controller->attached());
  EXPECT_EQ(live.sinks.size(), 1u);
  EXPECT_EQ(navigation.sinks.size(), 1u);
  live.line(R"({"vEgo":20})");  // before the page has loaded: lost
  navigation.update(R"({"maneuver":"Turn left"})");
  EXPECT_THAT(scripts, IsEmpty());

  page.frameLoaded();
  // Set after the controller was made and still present in the next line, so the field is fetched
  // per line and not once at creation.
  modelServer.field = R"("torvane":{"active":true,"fps":19.8,"slow":2})";
  live.line(R"({"vEgo":21})");
  EXPECT_THAT(scripts, ElementsAre(navScript + R"({"maneuver":"Turn left"}))",
                                   pushScript + R"({"torvane":{"active":true,"fps":19.8,"slow":2},"vEgo":21}))"));

  page.frameGone();
  EXPECT_FALSE(controller->attached());
  EXPECT_THAT(live.sinks, IsEmpty());
  EXPECT_THAT(navigation.sinks, IsEmpty());
  live.line(R"({"vEgo":22})");
  EXPECT_EQ(scripts.size(), 2u);

  // Back in a window: attached again, and the session's current snapshot is delivered at once.
  page.frameShown();
  EXPECT_EQ(live.sinks.size(), 1u);
  // The last script before this was a live line, so finding navigation at the end proves a new
  // delivery. No second `frameLoaded()` is needed: the page still counts as loaded.
  EXPECT_EQ(scripts.back(), navScript + R"({"maneuver":"Turn left"}))");
}

// Three showings give three attachments, but the entries go 2, 1, 2: coming back must not leave a
// stale sink beside the new one.
TEST_F(SkelvaneController, AttachingAgainReplacesTheSinks) {
  auto controller = SkelvaneViewController::make(SkelvaneHost::Mode::full, services);
  auto other = SkelvaneViewController::make(SkelvaneHost::Mode::tile, services);
  controller->page().frameShown();
  other->page().frameShown();
  controller->page().frameGone();
  controller->page().frameShown();
  EXPECT_EQ(live.attaches, 3);
  EXPECT_EQ(live.sinks.size(), 2u);
  EXPECT_EQ(navigation.sinks.size(), 2u);
}

// No `frameGone()` is reported, so destruction itself has to detach. Otherwise both sources would
// keep sinks for a controller that no longer exists.
TEST_F(SkelvaneController, AControllerLetGoWhileShownDetaches) {
  auto controller = SkelvaneViewController::make(SkelvaneHost::Mode::preview, services);
  controller->page().frameShown();
  ASSERT_EQ(live.sinks.size(), 1u);
  controller.reset();
  EXPECT_THAT(live.sinks, IsEmpty());
  EXPECT_THAT(navigation.sinks, IsEmpty());
}

// The preview's page is looked up by the key in its view node, as the test holds no controller.
// Replacing the view must release the sink although `frameGone()` is never reported.
TEST_F(SkelvaneController, TheDriveTabPreviewComesAndGoesWithItsCard) {
  platform::ui::TestLoop loop;
  {
    platform::ui::TestHost host(loop, platform::ui::make<SkelvanePreview>(services));
    auto frame = host.findRole(platform::ui::Kind::webView);
    auto* page = platform::web::WebPage::find(frame.node->string("webPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_THAT(page->userScripts(), ElementsAre("window.SKELVANE_EMBED = { mode: 'preview', live: true };"));
    page->frameShown();
    EXPECT_EQ(live.sinks.size(), 1u);
    host.show(platform::ui::Text("elsewhere"));
    host.pump();
    EXPECT_THAT(live.sinks, IsEmpty());
  }
}

}  // namespace
}  // namespace larkspire::car
