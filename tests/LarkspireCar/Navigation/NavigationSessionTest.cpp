// The navigation session's phases over a loopback routing server: previews and their stale
// outcomes, starting and ending guidance, the events and what the Skelvane pages and the
// recent destinations see.
#include "LarkspireCar/Navigation/NavigationTestSupport.h"

#include "platform/location/LocationManager.h"
#include "support/FullDisk.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace larkspire::car {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Phase = NavigationController::Phase;
using Fixture = fakes::FakeRoutingServer::Fixture;

const Coordinate here{37.0, -122.0};
const NavPlace cafe("Cafe", "1 Main Street", {37.0, -121.98});
const NavPlace depot("Depot", "", {37.01, -121.99});

class NavigationSessionTest : public SessionFixture {
 protected:
  // Routes to `place` shown, from a fresh fix.
  void previewed(const NavPlace& place = cafe, Fixture fixture = Fixture::alternates) {
    routing.serve(fixture);
    locate(here);
    // A failed ASSERT in here returns from this helper only. The calling test goes on, so its own
    // checks will fail as well.
    ASSERT_TRUE(preview(place));
    ASSERT_EQ(session->phase(), Phase::preview);
  }
  // A delayed answer, so a newer request can overtake it.
  void serveSlowly(Fixture fixture, std::chrono::milliseconds delay = 300ms) {
    auto reply = fakes::FakeRoutingServer::reply(fixture);
    reply.delay = delay;
    routing.serve(reply);
  }
};

TEST_F(NavigationSessionTest, AFirstLaunchIsIdleWithNothingChosen) {
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_FALSE(session->destination());
  EXPECT_TRUE(session->plans().empty());
  // The selected index is 0 even with no plans, so it can't be used as an index before plans() is
  // known not to be empty.
  EXPECT_EQ(session->selectedPlan(), 0);
  EXPECT_FALSE(session->route() || session->guidance() || session->lastError() || session->location());
  EXPECT_TRUE(session->recents().empty());
  EXPECT_FALSE(session->isRerouting() || session->isSearching());
  EXPECT_FALSE(source->running()) << "no location updates before someone asks";
  // The page already receives a "null" when there is no guidance, so it needn't wait for the first
  // trip to know the state.
  EXPECT_THAT(pages, ElementsAre("null"));
}

TEST_F(NavigationSessionTest, APreviewThenStartGuidesAndEndingClearsEverything) {
  previewed();
  EXPECT_EQ(session->plans().size(), 3u);
  EXPECT_EQ(session->plans()[0].name, "Fastest");
  EXPECT_EQ(session->destination(), cafe);
  EXPECT_TRUE(events.empty()) << "a preview emits nothing";
  EXPECT_THAT(pages, ElementsAre("null"));

  session->start();
  EXPECT_EQ(session->phase(), Phase::guiding);
  ASSERT_TRUE(session->route());
  EXPECT_EQ(session->route()->id, session->plans()[0].id);
  ASSERT_TRUE(session->guidance());
  // start() sends "started" first, then handles the fix that previewed() delivered a moment ago,
  // which gives the first "guidance" without waiting for another one.
  EXPECT_THAT(events, ElementsAre("started", "guidance")) << "the fresh fix is handled at once";
  // The idle "null" from before plus two pages sent by start(). The second of the three already
  // holds a guidance object.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_THAT(pages[1], HasSubstr(R"("maneuver":"arrive")"));
  EXPECT_THAT(said(), ElementsAre("Drive east on Main Street."));
  // Guidance has to go on with the app in the background, so it holds one activity session and
  // sets the manager's flag. Both are checked again after the end, where a leak would show.
  EXPECT_EQ(platform::location::BackgroundActivitySession::active(), 1);
  EXPECT_TRUE(manager.allowsBackgroundLocationUpdates);
  ASSERT_EQ(session->recents().size(), 1u);
  EXPECT_EQ(session->recents()[0], cafe);
  // The destination is stored when guidance starts, not when it ends, so a trip that is cut short
  // is remembered too.
  EXPECT_TRUE(defaults->data("nav.recents"));

  session->end();
  EXPECT_THAT(events, ElementsAre("started", "guidance", "ended"));
  // The name is noted while the "ended" event is delivered, so end() must send the event before it
  // clears the destination.
  EXPECT_EQ(destinationAtEnd, "Cafe") << "observers of the end still read the destination";
  EXPECT_EQ(session->phase(), Phase::idle);
  EXPECT_FALSE(session->destination() || session->route() || session->guidance());
  EXPECT_TRUE(session->plans().empty());
  EXPECT_EQ(pages.back(), "null");
  EXPECT_EQ(platform::location::BackgroundActivitySession::active(), 0);
  EXPECT_FALSE(manager.allowsBackgroundLocationUpdates);
  EXPECT_FALSE(source->running()) << "idle again: location is released";
}

TEST_F(NavigationSessionTest, StartTakesTheGivenAlternativeClampedOrTheSelectedOne) {
  struct Case {
    std::optional<int> select;  // selectPlan() before starting
    std::optional<int> start;
    int guided;
  };
  // With three plans the valid indexes are 0 to 2. An index given to start() is clamped: 5 becomes
  // 2 and -1 becomes 0. One given to selectPlan() is not: 7 leaves plan 0 selected. An explicit
  // start index wins over the selection, as in the last case. The 7 follows a round that guided on
  // plan 1, so its 0 also shows that no selection carries over into a new preview.
  for (const Case& c : {Case{std::nullopt, 5, 2}, Case{std::nullopt, -1, 0}, Case{1, std::nullopt, 1},
                        Case{7, std::nullopt, 0}, Case{2, 0, 0}}) {
    previewed();
    if (c.select) session->selectPlan(*c.select);
    session->start(c.start);
    EXPECT_EQ(session->selectedPlan(), c.guided);
    ASSERT_TRUE(session->route());
    EXPECT_EQ(session->route()->id, session->plans()[static_cast<std::size_t>(c.guided)].id);
    session->end();
  }
}

TEST_F(NavigationSessionTest, StartOutsideThePreviewDoesNothing) {
  session->start(0);
  EXPECT_EQ(session->phase(), Phase::idle);
  // The delay holds the session in the routing phase long enough to call start() there.
  serveSlowly(Fixture::oneLeg);
  locate(here);
  auto done = std::make_shared<bool>(false);
  platform::Task::spawn([this, done]() -> platform::Async<void> {
    co_await session->preview(cafe);
    *done = true;
  });
  // Gets the preview as far as its request. The delayed answer is still to come, so the phase
  // stays at routing.
  loop.runUntilIdle();
  ASSERT_EQ(session->phase(), Phase::routing);
  session->start(0);
  EXPECT_EQ(session->phase(), Phase::routing);
  EXPECT_TRUE(events.empty());
  // The coroutine uses the fixture through its captured pointer, so it has to finish before the
  // test ends and the fixture is destroyed.
  ASSERT_TRUE(loop.runUntil([&] { return *done; }));
}

TEST_F(NavigationSessionTest, AFailedPreviewLeavesItsTextAndIdle) {
  struct Case {
    std::string name;
    std::string url;      // the routing server's URL; "" keeps the fake's
    bool withFix;
    Fixture fixture;
    std::string text;
  };
  // An address that is no web URL is treated like having no server: the preview asks for one to be
  // set and sends no request.
  const std::vector<Case> cases{
      {"no routing server", "mailto:someone", true, Fixture::oneLeg,
       "Set the Valhalla server URL in the app's Navigation panel."},
      {"no fix", "", false, Fixture::oneLeg, "Waiting for a location fix."},
      {"routing error", "", true, Fixture::cannotRoute, "Valhalla could not route: No path could be found for input."},
      {"relay refuses", "", true, Fixture::unauthorized, "The server rejected the relay token."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each round, because the first case leaves an unusable address behind in the settings,
    // which outlive the session.
    settings->setValhallaURL(c.url.empty() ? routing.baseURL() : c.url);
    routing.serve(c.fixture);
    const auto requestsBefore = routing.requests().size();
    if (c.withFix) locate(here);
    auto result = std::make_shared<std::optional<bool>>();
    platform::Task::spawn([this, result]() -> platform::Async<void> { *result = co_await session->preview(cafe); });
    // With a fix the routing server's answer (or none asked) ends the preview: the clock stays,
    // so a slow loopback reply never meets a deadline the test moved.
    if (c.withFix) ASSERT_TRUE(loop.runUntil([&] { return result->has_value(); }));
    // Without a fix the session waits about 8 s of the clock, then gives up.
    for (int i = 0; i < 40 && !result->has_value(); ++i) {
      loop.runUntil([&] { return result->has_value(); }, 50ms);
      if (!result->has_value()) clock.advance(250ms);
    }
    ASSERT_TRUE(result->has_value());
    // The first star follows the shared pointer, the second reads the optional. With one star the
    // check would only ask whether there is a result.
    EXPECT_FALSE(**result);
    EXPECT_EQ(session->lastError(), c.text);
    EXPECT_EQ(session->phase(), Phase::idle);
    EXPECT_FALSE(session->destination());
    if (c.url == "mailto:someone") EXPECT_EQ(routing.requests().size(), requestsBefore);
    EXPECT_TRUE(events.empty());
    makeSession();  // a fresh session: no fix left over
  }
}

TEST_F(NavigationSessionTest, AnOutcomeThatIsNoLongerCurrentIsDropped) {
  struct Case {
    std::string name;
    Fixture answer;
    bool newerPreview;  // else cancelled
  };
  for (const Case& c : {Case{"routes, then cancelled", Fixture::oneLeg, false},
                        Case{"failure, then cancelled", Fixture::cannotRoute, false},
                        Case{"routes, then a newer place", Fixture::oneLeg, true},
                        Case{"failure, then a newer place", Fixture::cannotRoute, true}}) {
    SCOPED_TRACE(c.name);
    makeSession();
    locate(here);
    serveSlowly(c.answer);
    auto first = std::make_shared<std::optional<bool>>();
    auto second = std::make_shared<std::optional<bool>>();
    platform::Task::spawn([this, first]() -> platform::Async<void> { *first = co_await session->preview(cafe); });
    // Lets the first preview send its request before it is overtaken or cancelled. Otherwise there
    // would be no outcome to drop.
    loop.runUntilIdle();
    if (c.newerPreview) {
      // Swapped only once the first request is out, so the second preview gets a quick answer and
      // is finished before the 300 ms of the first are over.
      routing.serve(Fixture::oneLeg);
      platform::Task::spawn([this, second]() -> platform::Async<void> { *second = co_await session->preview(depot); });
    } else {
      session->cancelPreview();
      // Cancelling returns to idle at once and doesn't wait for the answer that is still under
      // way.
      EXPECT_EQ(session->phase(), Phase::idle);
    }
    ASSERT_TRUE(loop.runUntil([&] { return first->has_value() && (!c.newerPreview || second->has_value()); }));
    // A preview that is no longer current returns false even when its routes arrived, so a caller
    // can't take it for the one that is shown.
    EXPECT_FALSE(**first);
    EXPECT_FALSE(session->lastError()) << "a dropped failure is not reported";
    if (c.newerPreview) {
      EXPECT_TRUE(**second);
      EXPECT_EQ(session->phase(), Phase::preview);
      EXPECT_EQ(session->destination(), depot);
    } else {
      EXPECT_EQ(session->phase(), Phase::idle);
      EXPECT_FALSE(session->destination());
    }
  }
}

TEST_F(NavigationSessionTest, PreviewingWhileGuidingEndsGuidanceFirst) {
  previewed();
  session->start();
  events.clear();
  routing.serve(Fixture::oneLeg);
  EXPECT_TRUE(preview(depot));
  // A preview emits nothing itself, so the single event comes from the guidance it ended. That
  // guidance still reported its own destination, not the new one.
  EXPECT_THAT(events, ElementsAre("ended"));
  EXPECT_EQ(destinationAtEnd, "Cafe");
  EXPECT_EQ(session->phase(), Phase::preview);
  EXPECT_EQ(session->destination(), depot);
}

TEST_F(NavigationSessionTest, GoPreviewsAndStartsOrReportsFailure) {
  locate(here);
  routing.serve(Fixture::cannotRoute);
  EXPECT_FALSE(run([this] { return session->go(cafe); }));
  EXPECT_EQ(session->phase(), Phase::idle);
  // No new fix is given: the one from the start of the test still serves the second try, so the
  // failure hasn't cost the session its location.
  routing.serve(Fixture::oneLeg);
  EXPECT_TRUE(run([this] { return session->go(cafe); }));
  EXPECT_EQ(session->phase(), Phase::guiding);
}

TEST_F(NavigationSessionTest, AStartingFixIsUsedOnlyWhenYoungerThanTenSeconds) {
  // The limit is exclusive: at 9 s the fix is used, at exactly 10 s it no longer is.
  for (auto age : {9s, 10s}) {
    SCOPED_TRACE(age.count());
    makeSession();
    previewed(cafe, Fixture::oneLeg);
    events.clear();
    // Only the start comes late. The preview was made while the fix was fresh, so the age matters
    // to the first guidance update alone.
    clock.advance(age);
    session->start();
    if (age < 10s) {
      EXPECT_THAT(events, ElementsAre("started", "guidance"));
    } else {
      // An old fix doesn't prevent the start. The first "guidance" just has to wait for the next
      // fix.
      EXPECT_THAT(events, ElementsAre("started"));
    }
    session->end();
  }
}

TEST_F(NavigationSessionTest, RecentDestinationsKeepOneEntryPerSpotNewestFirstAndAtMostEight) {
  routing.serve(Fixture::oneLeg);
  locate(here);
  auto trip = [&](const NavPlace& place) {
    ASSERT_TRUE(run([this, place] { return session->go(place); }));
    session->end();
  };
  // The spots run from 37.10 to 37.17 in steps of 0.01 degree, about 1.1 km apart, so none of them
  // counts as the same place as another.
  for (int i = 0; i < 8; ++i) trip(NavPlace("P" + std::to_string(i), "", {37.1 + i * 0.01, -122.0}));
  // Half a metre from P3, under another name: it replaces P3 at the front.
  trip(NavPlace("Renamed", "", {37.13 + 0.000004, -122.0 - 0.000004}));
  // The list now reads Renamed, P7, P6, P5, P4, P2, P1, P0. P3 gave up its entry, so the number
  // stays at eight and nothing had to fall off.
  ASSERT_EQ(session->recents().size(), 8u);
  EXPECT_EQ(session->recents()[0].name, "Renamed");
  // Same name 100 m away is a spot of its own; the oldest (P0) falls off.
  trip(NavPlace("P7", "", {37.17 + 0.0009, -122.0}));
  // The new P7 lies 0.0009 degree, about 100 m, north of the old one, so the list holds that name
  // twice. Entries are matched by position, never by name.
  std::vector<std::string> names;
  for (const auto& p : session->recents()) names.push_back(p.name);
  EXPECT_THAT(names, ElementsAre("P7", "Renamed", "P7", "P6", "P5", "P4", "P2", "P1"));

  makeSession();  // the next launch reads the same list
  ASSERT_EQ(session->recents().size(), 8u);
  EXPECT_EQ(session->recents()[1].name, "Renamed");
  // Also empties the stored list, or the session made next would read the eight entries back.
  session->forgetRecents();
  makeSession();
  EXPECT_TRUE(session->recents().empty());
}

TEST_F(NavigationSessionTest, StoredRecentsAreTakenWholeOrIgnoredWhenUnreadable) {
  // Writes the raw bytes under the key the session reads when it is made, so each store() needs a
  // makeSession() after it to have an effect.
  auto store = [&](const std::string& text) { defaults->setData("nav.recents", {text.begin(), text.end()}); };
  // Two more than the eight that a trip leaves, to tell reading the list apart from adding to it.
  std::string ten = "[";
  for (int i = 0; i < 10; ++i)
    ten += (i ? "," : "") + std::string(R"({"name":"R)") + std::to_string(i) + R"(","subtitle":"","latitude":)" +
           std::to_string(10 + i) + R"(,"longitude":1})";
  ten += "]";
  store(ten);
  makeSession();
  EXPECT_EQ(session->recents().size(), 10u) << "not trimmed when read";

  // Wrong container, wrong element, wrong field type and no JSON at all. In the third the latitude
  // is the text "1", which is not converted to a number.
  for (const std::string bad : {"{}", "[1]", R"([{"name":"x","subtitle":"","latitude":"1","longitude":2}])", "not json"}) {
    store(bad);
    makeSession();
    EXPECT_TRUE(session->recents().empty()) << bad;
    EXPECT_TRUE(defaults->data("nav.recents")) << "the unreadable entry stays";
  }
}

TEST_F(NavigationSessionTest, AFailedRecentsWriteNeverStopsGuidanceFromStarting) {
  // The defaults file's folder is a plain file: every write fails, for root too.
  const auto blocker = std::filesystem::temp_directory_path() / ("nav-defaults-" + std::to_string(::getpid()));
  { std::ofstream(blocker) << "not a folder"; }
  // The session and the settings go before the defaults are replaced, because the settings are
  // built on a reference to that object.
  session.reset();
  settings.reset();
  defaults = platform::UserDefaults::file(blocker / "defaults.json");
  settings = std::make_unique<NavSettings>(*defaults);
  settings->useValhallaURL(routing.baseURL());
  EXPECT_EQ(settings->valhallaURL(), routing.baseURL()) << "an address given at start serves this run unkept";
  makeSession();
  // Routing still works in this state, since it needs the server's address only in memory.
  previewed(cafe, Fixture::oneLeg);
  session->start();
  EXPECT_EQ(session->phase(), Phase::guiding);
  EXPECT_TRUE(session->recents().empty()) << "what was not kept is not shown";
  EXPECT_EQ(session->recentsFailure(), "This destination in your recent places could not be saved.");
  EXPECT_THAT(events, Contains("started"));
  session->dismissRecentsFailure();
  EXPECT_EQ(session->recentsFailure(), std::nullopt);
  // Released before its blocker is removed, so that nothing can write to that path once the folder
  // could be created.
  session.reset();
  std::filesystem::remove(blocker);
}

// On a full disk a destination is not added to the recent places and they are not cleared:
// each says so, and the next start finds the list the run showed.
TEST_F(NavigationSessionTest, RecentPlacesOnAFullDiskStayAsKeptAndSaySo) {
  testing_support::FullDisk disk;
  // Where such a disk can't be set up the test is skipped, not failed.
  SKIP_WITHOUT_FULL_DISK(disk);
  session.reset();
  settings.reset();
  defaults = platform::UserDefaults::file(disk / "defaults.json");
  settings = std::make_unique<NavSettings>(*defaults);
  // Done while the disk still has room, like the first trip below: both have to be stored for the
  // later checks to mean anything.
  settings->setValhallaURL(routing.baseURL());
  makeSession();
  previewed(cafe, Fixture::oneLeg);
  session->start();
  session->end();
  ASSERT_EQ(session->recents().size(), 1u);
  disk.fill();
  // Clearing returns its failure to the caller. A destination that couldn't be added is reported
  // through recentsFailure() instead, as start() goes on regardless.
  EXPECT_EQ(session->forgetRecents(), "There is no room left on this computer's disk to save your cleared recent places.");
  EXPECT_EQ(session->recents().size(), 1u) << "not cleared";
  previewed(depot, Fixture::oneLeg);
  session->start();
  EXPECT_EQ(session->phase(), Phase::guiding);
  EXPECT_EQ(session->recentsFailure(),
            "There is no room left on this computer's disk to save this destination in your recent places.");
  ASSERT_EQ(session->recents().size(), 1u) << "not added";
  EXPECT_EQ(session->recents()[0].name, cafe.name);
  session->end();
  session.reset();
  // A new store on the same file, so the list comes from what the disk kept and not from values
  // held in memory.
  defaults = platform::UserDefaults::file(disk / "defaults.json");
  makeSession();
  ASSERT_EQ(session->recents().size(), 1u) << "the next start finds what the run showed";
  EXPECT_EQ(session->recents()[0].name, cafe.name);
}

TEST_F(NavigationSessionTest, ObserversAndSinksAreOnePerOwnerAndRemovedOnesHearNothing) {
  std::vector<std::string> second;
  session->addObserver(&second, [&](const NavigationController::Event& e) { second.push_back("first:" + describe(e)); });
  // The same owner again, so this replaces the first observer. If both were kept, texts with
  // "first:" would appear in the list below.
  session->addObserver(&second, [&](const NavigationController::Event& e) { second.push_back(describe(e)); });
  std::vector<std::string> page;
  const auto token = session->attachSkelvane([&](const std::string& json) { page.push_back("old " + json); });
  // Reusing the token swaps the sink and keeps the attachment. Each attach sends the current page
  // at once, which is why the old and the new sink both get a "null".
  session->attachSkelvane(token, [&](const std::string& json) { page.push_back(json); });
  EXPECT_THAT(page, ElementsAre("old null", "null"));
  session->detachSkelvane(999);  // never attached: nothing happens

  previewed(cafe, Fixture::oneLeg);
  session->start();
  // Observer and sink are removed while guidance runs, so the end that follows must reach neither
  // of them.
  session->removeObserver(&second);
  session->detachSkelvane(token);
  session->end();
  EXPECT_THAT(second, ElementsAre("started", "guidance"));
  // Two pages from attaching and two from start(). A fifth would be the "null" of the end, sent to
  // a sink that had been detached.
  ASSERT_EQ(page.size(), 4u);
  EXPECT_NE(page[2], "null");
}

}  // namespace
}  // namespace larkspire::car
