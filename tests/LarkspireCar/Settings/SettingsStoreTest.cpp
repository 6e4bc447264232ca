// The settings store: the app-wide sentence of a failed device call, the hub merged with the
// built-in sections, page loads, the bounded crawl, search, and the change flow against the
// fake device over loopback.
#include "LarkspireCar/Settings/SettingsStore.h"

#include "SettingsFixture.h"

#include "LarkspireKit/ZavodError.h"
#include "platform/Task.h"
#include "platform/ui/Question.h"
#include "support/HostileReplies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <utility>

namespace larkspire::car {
namespace {

// One row of the table below. `name` is printed when a check fails, so a broken row can be found
// without counting.
struct Case {
  const char* name;
  ZavodError error;
  std::string text;
};

// A reply's body is quoted only when it is a JSON object whose `error` member is text. An array, a
// number, HTML or bytes that are not UTF-8 fall back to the sentence with the status. An empty
// `error` text is still text, so it gives an empty sentence. Quotes stop at 300 bytes plus an
// ellipsis: 299 letters and a two-byte "é" make 301 bytes, so the whole "é" goes and 299 letters
// stay. The lead-in "Can't reach the zavod: " is not counted in the 300.
TEST(SettingsStoreDescribe, DeviceErrors) {
  const Case cases[] = {
      {"status without body", ZavodError::http(404, ""), "The zavod answered 404."},
      {"error member beside others", ZavodError::http(400, R"({"ok":false,"error":"Drive not found","code":7})"),
       "Drive not found"},
      {"error member not text", ZavodError::http(409, R"({"error":5})"), "The zavod answered 409."},
      {"array body", ZavodError::http(500, R"([{"error":"x"}])"), "The zavod answered 500."},
      {"not JSON", ZavodError::http(502, "<html>bad gateway</html>"), "The zavod answered 502."},
      {"empty error text", ZavodError::http(400, R"({"error":""})"), ""},
      {"transport", ZavodError::transport("The request timed out."), "Can't reach the zavod: The request timed out."},
      {"decoding", ZavodError::decoding("cpuPercent: expected a number, found a string"),
       "Unexpected reply: cpuPercent: expected a number, found a string"},
      {"not configured", ZavodError::notConfigured(), "Set the zavod address and token on the Drive tab."},
      {"a 1 KB error text is quoted as an excerpt", ZavodError::http(500, R"({"error":")" + std::string(1024, 'e') + "\"}"),
       std::string(300, 'e') + "\u2026"},
      {"an error text cut on a character", ZavodError::http(500, R"({"error":")" + std::string(299, 'e') + "\u00e9\"}"),
       std::string(299, 'e') + "\u2026"},
      {"an error body not UTF-8", ZavodError::http(500, "{\"error\":\"\xFF\"}"), "The zavod answered 500."},
      {"a transport text of 1 MB", ZavodError::transport(std::string(1u << 20, 't')),
       "Can't reach the zavod: " + std::string(300, 't') + "\u2026"},
  };
  for (const Case& c : cases) {
    const std::string text = SettingsStore::describe(c.error);
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(testing_support::hostile::unshowable(text), "") << c.name;
  }
}

// Errors that have no sentence of their own fall through to `what()`, and so does an exception
// that is no `ZavodError`. Comparing with `error.what()` keeps the test free of the wording.
TEST(SettingsStoreDescribe, ErrorsWithoutASentenceGiveTheirGeneralDescription) {
  for (const ZavodError& error : {ZavodError::notImplemented("ignore"), ZavodError::badURL()}) {
    EXPECT_EQ(SettingsStore::describe(error), error.what());
    EXPECT_FALSE(SettingsStore::describe(error).empty());
  }
  EXPECT_EQ(SettingsStore::describe(std::runtime_error("The network connection was lost.")),
            "The network connection was lost.");
  // The fallback must not pass raw text through either: a megabyte of bytes that are not UTF-8
  // still has to come out as something the screen can show.
  EXPECT_EQ(testing_support::hostile::unshowable(SettingsStore::describe(std::runtime_error(std::string(1u << 20, '\xFF')))), "");
}

// --- Sections ---

using Link = OrrerySection::Link;

// "id:link,link|id:link" for a list of sections.
std::string shape(const std::vector<OrrerySection>& sections) {
  std::string out;
  for (const auto& section : sections) {
    // The bar goes between sections, so nothing is written before the first one.
    if (!out.empty()) out += "|";
    out += section.id + ":";
    // A section without links still leaves its id and colon, which is how the second "wheel"
    // section below reads as "wheel:".
    for (std::size_t i = 0; i < section.pages.size(); ++i) out += (i ? "," : "") + section.pages[i].id;
  }
  return out;
}

// The hub's sections come first, in the hub's order, and gain the built-in links that belong to
// their id. Built-in sections the hub lacks follow in their own order. A built-in link listed in
// any hub section is not added again, so "sentry" under "misc" leaves cameras with "vasm" alone,
// and a built-in section left without links is dropped altogether.
TEST(SettingsStoreMerge, HubSectionsGainTheBuiltInLinksTheyLack) {
  const std::string all =
      "lateral:aol,lane_change,lane,torque,torque/developer|longitudinal:profiles,conditional,curve,slc,personalities|"
      "wheel:wheel|visual:display,appearance,pip|cameras:sentry,vasm|sounds:sounds|vehicle:vehicle|"
      "device:power,data,wrenholt_options,localization|developer:developer";
  // The built-in sections as they follow a hub that brings its own "device" section: the same
  // order with that one taken out, since it already stands in front.
  const std::string withoutDevice =
      "lateral:aol,lane_change,lane,torque,torque/developer|longitudinal:profiles,conditional,curve,slc,personalities|"
      "wheel:wheel|visual:display,appearance,pip|cameras:sentry,vasm|sounds:sounds|vehicle:vehicle|developer:developer";
  struct Case {
    const char* name;
    std::vector<OrrerySection> hub;
    std::string expected;
  };
  const Case cases[] = {
      {"no hub sections", {}, all},
      {"own device section keeps its title and place",
       {{"device", "My Device", {Link{"power", "Power"}, Link{"data", "Data"}}}},
       "device:power,data,wrenholt_options,localization|" + withoutDevice},
      {"sentry listed elsewhere",
       {{"misc", "Misc", {Link{"sentry", "Sentry"}}}},
       "misc:sentry|lateral:aol,lane_change,lane,torque,torque/developer|"
       "longitudinal:profiles,conditional,curve,slc,personalities|wheel:wheel|visual:display,appearance,pip|"
       "cameras:vasm|sounds:sounds|vehicle:vehicle|device:power,data,wrenholt_options,localization|developer:developer"},
      {"both cameras links listed elsewhere: no cameras section",
       {{"misc", "Misc", {Link{"sentry", "Sentry"}, Link{"vasm", "V"}}}},
       "misc:sentry,vasm|lateral:aol,lane_change,lane,torque,torque/developer|"
       "longitudinal:profiles,conditional,curve,slc,personalities|wheel:wheel|visual:display,appearance,pip|"
       "sounds:sounds|vehicle:vehicle|device:power,data,wrenholt_options,localization|developer:developer"},
      {"two sections with a built-in id: the first gains",
       {{"wheel", "A", {}}, {"wheel", "B", {}}},
       "wheel:wheel|wheel:|lateral:aol,lane_change,lane,torque,torque/developer|"
       "longitudinal:profiles,conditional,curve,slc,personalities|visual:display,appearance,pip|cameras:sentry,vasm|"
       "sounds:sounds|vehicle:vehicle|device:power,data,wrenholt_options,localization|developer:developer"},
  };
  for (const Case& c : cases) {
    auto merged = SettingsStore::merge(c.hub);
    EXPECT_EQ(shape(merged), c.expected) << c.name;
    // With an empty hub there is no `hub[0]` to compare with, and the first merged section is a
    // built-in one.
    if (!c.hub.empty()) EXPECT_EQ(merged[0].title, c.hub[0].title) << c.name;
  }
  EXPECT_EQ(SettingsStore::merge({}).back().title, "Developer");
  EXPECT_EQ(SettingsStore::merge({})[3].pages[2], (Link{"pip", "Picture in Picture"}));
}

// --- Loading ---

using testing::jsonReply;
using testing::settingsRoot;

class SettingsStoreTest : public testing::SettingsFixture {};

// Both loads must stop before the network. The hub load leaves its reason in `error()` and does
// not stay marked as loading; the page load returns nothing.
TEST_F(SettingsStoreTest, WithoutADeviceNothingIsSent) {
  connection.clear();
  await(store.loadHub());
  EXPECT_EQ(store.error(), "Set the zavod address and token on the Drive tab.");
  EXPECT_FALSE(store.loadingHub());
  store.setToast(std::nullopt);
  EXPECT_EQ(await(store.load("lane")), std::nullopt);
  EXPECT_TRUE(device.requests().empty());
}

TEST_F(SettingsStoreTest, TheHubLoadsOnceAndAFailureIsTriedAgain) {
  // A failed hub load leaves no sections, not even the built-in ones, and does not count as
  // loaded, so the next call asks again.
  device.script("GET", settingsRoot + "pages/hub", jsonReply(R"({"error":"Hub is busy"})", 503));
  await(store.loadHub());
  EXPECT_EQ(store.error(), "Hub is busy");
  EXPECT_TRUE(store.sections().empty());

  auto slowHub = jsonReply(R"({"page":"hub","sections":[{"id":"mine","title":"Mine","pages":[{"id":"a","title":"A"}]}]})");
  // The delay keeps the first load in flight long enough for the second call to overlap it.
  slowHub.delay = std::chrono::milliseconds(300);
  device.script("GET", settingsRoot + "pages/hub", slowHub);
  // Two loads at once send one request.
  bool first = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await store.loadHub();
    first = true;
  });
  // The spawned load has to get as far as sending its request before the second call, or the two
  // would not overlap.
  loop.runUntilIdle();
  EXPECT_TRUE(store.loadingHub());
  await(store.loadHub());
  ASSERT_TRUE(loop.runUntil([&] { return first; }));
  // One request is the failed load and one is shared by the two overlapping calls.
  EXPECT_EQ(requests("pages/hub").size(), 2u);
  EXPECT_EQ(store.error(), std::nullopt);
  EXPECT_EQ(store.sections().front().id, "mine");
  // The hub's own "mine" plus the nine built-in sections, none of which it lists.
  EXPECT_EQ(store.sections().size(), 10u);
  // The hub reply is also held as a page, under the name "hub".
  ASSERT_NE(store.page("hub"), nullptr);

  // Once a hub is held, loading it again sends nothing, so the count stays at two.
  await(store.loadHub());
  EXPECT_EQ(requests("pages/hub").size(), 2u);
}

TEST_F(SettingsStoreTest, APageIsHeldUnderTheNameItWasAskedForAndKeptWhenAReloadFails) {
  // The reply calls itself "elsewhere". Links and rows refer to a page by the name it was asked
  // for, so that name has to be the key, whatever the reply says.
  device.setPage("lane", R"({"page":"elsewhere","title":"Lane","rows":[{"label":"A"}]})");
  auto page = await(store.load("lane"));
  ASSERT_TRUE(page.has_value());
  ASSERT_NE(store.page("lane"), nullptr);
  EXPECT_EQ(store.page("elsewhere"), nullptr);
  // A cut-off body with status 200 fails in decoding, not in transport. The load returns nothing,
  // but the page from before stays readable.
  device.script("GET", settingsRoot + "pages/lane", jsonReply("{", 200));
  EXPECT_EQ(await(store.load("lane")), std::nullopt);
  EXPECT_EQ(store.page("lane")->title, "Lane");
  // Only the start is compared, because the rest is the decoder's own wording.
  EXPECT_TRUE(store.error()->starts_with("Unexpected reply: "));
}

TEST_F(SettingsStoreTest, HostileRepliesToAPageLoadAreToldShortlyInTheAppsWords) {
  using namespace std::chrono_literals;
  namespace hostile = testing_support::hostile;
  const std::string tooLarge = "Unexpected reply: The zavod's reply is over 4 MB, more than this screen can use.";
  // The port is picked when the fake device starts, so the expected sentence is put together at
  // run time.
  const std::string timedOut = "Can't reach the zavod: The request to 127.0.0.1:" + std::to_string(device.port()) +
                               " timed out.";
  // Size is judged before content: both oversized replies with a good status give the same
  // sentence, whether or not they would have parsed. With a 500 the status is still known, so it
  // is told and the 20 MB error text is left out.
  const hostile::Told cases[] = {
      {"a body neither JSON nor UTF-8", hostile::notUtf8(), "Unexpected reply: The zavod sent a reply this app can't read."},
      {"a 20 MB string never closed", hostile::unterminatedString(20u << 20), tooLarge},
      {"a 50 MB document, chunked", hostile::hugeDocument(50u << 20, false), tooLarge},
      {"a 500 whose error is 20 MB", hostile::hugeError(500, 20u << 20), "The zavod answered 500."},
      {"a body that trickles", hostile::trickle(), timedOut},
      {"silence", hostile::silence(), timedOut},
  };
  for (const hostile::Told& c : cases) {
    SCOPED_TRACE(c.what);
    device.script("GET", settingsRoot + "pages/lane", c.reply);
    // The load is spawned instead of awaited, so the test body stays free to drive the loop and
    // the clock together until the load ends. The two replies that never finish end only by the
    // request's timeout.
    bool loaded = false;
    platform::Task::spawn([&]() -> platform::Async<void> {
      co_await store.load("lane");
      loaded = true;
    });
    ASSERT_TRUE(hostile::advanceUntil(loop, clock, [&] { return loaded; }, 20s));
    // This has to be an `ASSERT`: the next lines dereference the optional.
    ASSERT_TRUE(store.error());
    EXPECT_EQ(*store.error(), c.shown);
    EXPECT_EQ(hostile::unshowable(*store.error()), "");
  }
}

// --- Crawl ---

// A hub whose one section links `links`.
std::string hubLinking(const std::vector<std::string>& links) {
  // Each id doubles as its title. An id given twice is written twice, which lets a test hand the
  // crawl a duplicate link.
  nlohmann::json pages = nlohmann::json::array();
  for (const auto& id : links) pages.push_back({{"id", id}, {"title", id}});
  // The additional pair of braces around the section makes `sections` an array of one object;
  // without it the section's members would become the value themselves.
  return nlohmann::json{{"page", "hub"}, {"sections", {{{"id", "s"}, {"title", "S"}, {"pages", pages}}}}}.dump();
}
// A page whose rows link `links`.
std::string pageLinking(const std::vector<std::string>& links) {
  // The first row links nowhere, so each page also makes the crawl pass over a row without a
  // `page`.
  nlohmann::json rows = nlohmann::json::array({{{"label", "Plain"}, {"value", "1"}}});
  for (const auto& id : links) rows.push_back({{"label", "To " + id}, {"page", id}});
  return nlohmann::json{{"title", "T"}, {"rows", rows}}.dump();
}

// The pages fetched, in order, leaving out the built-in links (which the fake does not serve).
std::vector<std::string> fetched(const std::vector<fakes::RecordedRequest>& requests) {
  // The crawl asks for the built-in links too, as merging puts them among the sections. They are
  // taken from `extras()`, so a link added there needs no change here.
  std::set<std::string> builtIn;
  for (const auto& section : SettingsStore::extras())
    for (const auto& link : section.pages) builtIn.insert(link.id);
  std::vector<std::string> names;
  for (const auto& r : requests) {
    if (!r.path().starts_with(testing::settingsRoot + "pages/")) continue;
    // The 6 is the length of "pages/". What remains is the whole name, slashes included, as in
    // "torque/developer".
    std::string name = r.path().substr(testing::settingsRoot.size() + 6);
    if (!builtIn.contains(name)) names.push_back(name);
  }
  return names;
}

// The walk goes a, b, the built-in links, then c (linked from a) and gone (linked from b). The hub
// links a twice and c links back to it, yet it is fetched once.
TEST_F(SettingsStoreTest, TheCrawlWalksBreadthFirstOnceAndSkipsHeldPages) {
  device.setPage("hub", hubLinking({"a", "b", "a"}));
  device.setPage("a", pageLinking({"b", "c"}));
  device.setPage("b", pageLinking({"d"}));
  device.setPage("c", pageLinking({"a"}));
  device.setPage("d", pageLinking({}));
  await(store.crawl());  // no sections yet: nothing to walk
  EXPECT_TRUE(device.requests().empty());
  EXPECT_FALSE(store.crawling());

  await(store.loadHub());
  // The store loads b while it links to "gone", then the device's copy changes to link to d. The
  // crawl does not fetch b again but still follows the links of the held copy, so it reaches
  // "gone" and not d.
  device.setPage("b", pageLinking({"gone"}));
  await(store.load("b"));
  device.setPage("b", pageLinking({"d"}));
  // A page that fails does not end the walk: "gone" is still asked for after c.
  device.script("GET", settingsRoot + "pages/c", jsonReply(R"({"error":"no"})", 500));
  await(store.crawl());
  // The b here is the explicit load before the crawl, not a step of the walk.
  EXPECT_EQ(fetched(device.requests()), (std::vector<std::string>{"hub", "b", "a", "c", "gone"}));
  EXPECT_FALSE(store.crawling());
  EXPECT_EQ(store.error(), "no such page");  // the last failure: "gone"
  EXPECT_EQ(store.page("d"), nullptr);     // linked only from the device's newer "b", not the held one
}

// A new device setting drops the hub, the pages and the notices at once: the next hub load asks
// the new device. A crawl of the device before stops there, asks the new one for none of the old
// one's pages, and leaves the new one's crawl alone.
TEST_F(SettingsStoreTest, ANewDeviceSettingDropsTheHubAndPagesAndEndsTheCrawlOfTheOneBefore) {
  device.setPage("hub", hubLinking({"a", "b"}));
  device.setPage("a", pageLinking({}));
  device.setPage("b", pageLinking({}));
  await(store.loadHub());
  auto held = jsonReply(pageLinking({"c"}));
  // The gate holds the reply for a until the test opens it, so the switch of device falls in the
  // middle of a crawl step. The page links c, which a walk that went on would have to ask for.
  held.gate = fakes::ReplyGate::make();
  device.script("GET", settingsRoot + "pages/a", held);
  bool crawled = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    try {
      co_await store.crawl();
    } catch (const platform::CancellationError&) {
      // Its page came from the device before: the crawl ends as cancelled.
    }
    crawled = true;
  });
  // The crawl must be waiting on the old device before the switch; otherwise the test would show
  // only a crawl that had not begun.
  waitFor([&] { return !requests("pages/a").empty(); });
  ASSERT_TRUE(store.crawling());

  fakes::FakeDevice other;
  other.setPage("hub", hubLinking({"z"}));
  connection.configure(other.address(), other.port(), "device-token");
  // These hold as soon as `configure` returns, before the loop runs again, while the old crawl's
  // task is still waiting for its reply.
  EXPECT_TRUE(store.sections().empty());
  EXPECT_TRUE(store.pages().empty());
  EXPECT_FALSE(store.crawling() || store.error() || store.toast());

  bool hub = false;
  // The new hub load starts before the gate opens, so the old reply comes in while the store is
  // already busy with the new device.
  platform::Task::spawn([&]() -> platform::Async<void> {
    co_await store.loadHub();
    hub = true;
  });
  held.gate->open();
  waitFor([&] { return crawled && hub; });
  EXPECT_EQ(store.page("a"), nullptr) << "the device before answered into the new one's pages";
  EXPECT_FALSE(store.crawling());
  ASSERT_FALSE(store.sections().empty());
  EXPECT_EQ(store.sections().front().pages.front().id, "z");
  EXPECT_EQ(fetched(other.requests()), std::vector<std::string>{"hub"}) << "the crawl went on into the new device";
  // The old device was not asked for b either, though its hub linked it.
  EXPECT_EQ(fetched(device.requests()), (std::vector<std::string>{"hub", "a"}));
}

TEST_F(SettingsStoreTest, TheCrawlWalksNothingWhenTheSectionsAloneNameMoreThanEighty) {
  std::vector<std::string> first;
  // With the 23 built-in links these 79 make 102 known names, above the limit before the first
  // fetch.
  for (int i = 0; i < 79; ++i) first.push_back("p" + std::to_string(i));
  device.setPage("hub", hubLinking(first));
  // Each page would bring two more names, but not even the first of them may be asked for.
  for (int i = 0; i < 79; ++i) device.setPage("p" + std::to_string(i), pageLinking({"q" + std::to_string(i), "r" + std::to_string(i)}));
  await(store.loadHub());
  std::size_t known = 0;
  for (const auto& s : store.sections()) known += s.pages.size();
  ASSERT_GT(known, 79u);  // the built-in links count too
  await(store.crawl());
  EXPECT_EQ(fetched(device.requests()), (std::vector<std::string>{"hub"}));
}

TEST_F(SettingsStoreTest, TheCrawlGoesOnAtEightyAndStopsAboveIt) {
  // Every built-in link is listed by the hub, so the hub's links are all the crawl knows.
  std::vector<std::string> builtIn;
  for (const auto& section : SettingsStore::extras())
    for (const auto& link : section.pages) builtIn.push_back(link.id);
  // The loop adds x0 to x55: 56 names and the 23 built-in ones make 79, one below the limit.
  std::vector<std::string> links;
  while (links.size() + builtIn.size() < 79) links.push_back("x" + std::to_string(links.size()));
  // The built-in links go last, so that x0 and x1 are the first two pages walked and the new names
  // come in exactly there.
  links.insert(links.end(), builtIn.begin(), builtIn.end());
  device.setPage("hub", hubLinking(links));
  // The first page brings one new name (80 known: the walk goes on), the second one more (81:
  // it stops).
  device.setPage(links[0], pageLinking({"n1"}));
  device.setPage(links[1], pageLinking({"n2"}));
  await(store.loadHub());
  await(store.crawl());
  // x0 brings the count to 80 and x1 is still fetched; x1 brings it to 81 and x2 is not.
  EXPECT_EQ(fetched(device.requests()), (std::vector<std::string>{"hub", links[0], links[1]}));

  // A crawl cancelled while it waits for the device ends and can start again.
  SettingsStore again(connection);
  device.setPage("hub", hubLinking({"slow"}));
  device.script("GET", settingsRoot + "pages/slow", [] {
    auto reply = jsonReply(pageLinking({}));
    // Much longer than the five seconds allowed below, so the crawl can end in time only because
    // the cancel cuts its wait short.
    reply.delay = std::chrono::seconds(30);
    return reply;
  }());
  await(again.loadHub());
  auto crawl = platform::Task::spawn([&]() -> platform::Async<void> { co_await again.crawl(); });
  // The cancel must come while the request is out, so both the flag and the device's record are
  // waited for.
  ASSERT_TRUE(loop.runUntil([&] { return again.crawling() && device.requestsFor(settingsRoot + "pages/slow").size() == 1; }));
  crawl.cancel();
  ASSERT_TRUE(loop.runUntil([&] { return crawl.isFinished(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(again.crawling());
  EXPECT_EQ(again.page("slow"), nullptr);
}

// --- Search ---

TEST_F(SettingsStoreTest, SearchFindsLabelsBeforeReasonsIgnoringCase) {
  // The hub is held as a page as well, but its rows are no settings to find: neither "hub" nor
  // "steering" may return this one.
  device.setPage("hub", R"({"sections":[],"rows":[{"label":"Steering hub row"}]})");
  // Of the rows that contain "steering", the heading and the link to another page are left out of
  // the results. "Angle" matches by its reason only, so it comes after the label matches.
  device.setPage("lane", R"({"title":"Lane","rows":[
      {"label":"Steer Ratio","value":"1.2"},
      {"label":"Angle","reason":"Applies to STEERING only","value":"3"},
      {"label":"STEERING Heading","heading":true},
      {"label":"Steering Page","page":"x"},
      {"label":"Brake"}]})");
  device.setPage("torque", R"({"title":"Torque","rows":[{"label":"Max steer torque","value":"250"}]})");
  await(store.loadHub());
  await(store.load("lane"));
  await(store.load("torque"));
  struct Case {
    std::string query;
    std::vector<std::string> labels;
  };
  // The query is trimmed first and then needs two characters: " s " finds nothing, while "\tst "
  // searches for "st". "Max steer torque" stands first although its page was loaded last, so hits
  // do not follow the order of loading.
  const Case cases[] = {
      {" s ", {}},
      {"\tst ", {"Max steer torque", "Steer Ratio", "Angle"}},
      {"STEER", {"Max steer torque", "Steer Ratio", "Angle"}},
      {"steering", {"Angle"}},
      {"brake", {"Brake"}},
      {"hub", {}},
      {"zz", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> labels;
    for (const auto& hit : store.search(c.query)) labels.push_back(hit.label);
    EXPECT_EQ(labels, c.labels) << "query '" << c.query << "'";
  }
  auto hits = store.search("ratio");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (SettingsStore::Hit{"lane", "Lane", "Steer Ratio", "1.2"}));
  EXPECT_EQ(hits[0].id(), "lane|Steer Ratio");
}

// Case is folded by Unicode rules, where "ß" equals "ss", so the two sides may differ in length
// and cannot be compared letter by letter. An empty part counts as not contained, unlike the usual
// rule for substrings.
TEST(SettingsText, ContainmentIgnoresCaseBeyondAscii) {
  struct Case {
    const char* text;
    const char* part;
    bool expected;
  };
  const Case cases[] = {
      {"Straße", "STRASSE", true}, {"ÉCLAIRAGE", "éclair", true}, {"Lane", "", false}, {"Lane", "lanes", false},
      {"Δρόμος", "ΔΡΌΜ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.part), c.expected) << c.text << " / " << c.part;
}

// --- Change flow ---

const char* lanePage = R"({"page":"lane","title":"Lane","view":"lane-view","rows":[
    {"label":"Centering","value":"On","choices":["On","Off"],"defaultValue":"On","resetAvailable":true},
    {"label":"Strength","value":50,"minimum":0,"maximum":100,"step":5,"defaultValue":"40","resetAvailable":true},
    {"label":"Recalibrate","confirm":true,"repairValue":"done","question":"Recalibrate? Takes effect on the next drive."}]})";

// Every test here starts with "lane" held, so one request for "pages/lane" is already on the
// device's record and counts of page loads begin at one.
class SettingsChangeTest : public testing::SettingsFixture {
 protected:
  SettingsChangeTest() {
    device.setPage("lane", lanePage);
    await(store.load("lane"));
  }
  // Returns a copy of the row as held now. The page must be held, since the pointer is not
  // checked; call it again after a change to see the new value.
  OrreryRow row(std::size_t i) const { return store.page("lane")->rows.at(i); }
  // `nth` counts from the oldest request to that path; `at` throws when there were fewer.
  nlohmann::json body(const std::string& path, std::size_t nth = 0) const {
    return nlohmann::json::parse(requests(path).at(nth).body);
  }
};

TEST_F(SettingsChangeTest, ANewValueIsPreviewedConfirmedAndHeld) {
  await(store.set(row(0), "Off", "lane"));
  // A change takes two steps. The preview names the row by its position in the page's `view` and
  // gets back an intent; the confirm then sends only that intent, so the value is not repeated.
  EXPECT_EQ(body("preview"), nlohmann::json::parse(R"({"view":"lane-view","row":0,"value":"Off"})"));
  EXPECT_EQ(body("confirm"), nlohmann::json::parse(R"({"intent":"intent-1","confirmed":true,"page":"lane"})"));
  EXPECT_EQ(row(0).value, "Off");
  EXPECT_EQ(store.toast(), "Saved");
  EXPECT_EQ(store.error(), std::nullopt);

  await(store.reset(row(1), "lane"));
  // A reset asks "reset-default" in place of the preview and sends no value, as the device knows
  // the default. It then goes through the same confirm, which makes two in all.
  EXPECT_EQ(body("reset-default"), nlohmann::json::parse(R"({"view":"lane-view","row":1})"));
  EXPECT_EQ(row(1).value, "40");
  EXPECT_EQ(requests("confirm").size(), 2u);
}

TEST_F(SettingsChangeTest, AnActionIsConfirmedOnlyWhenThePersonSaysYes) {
  std::vector<std::string> asked;
  for (bool yes : {false, true}) {
    // The asker stands in for the dialog. It is called with the question from the preview's
    // answer, so a preview is sent even when the person then says no.
    await(store.press(row(2), "lane", [&asked, yes](std::string question) -> platform::Async<bool> {
      asked.push_back(question);
      co_return yes;
    }));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"Recalibrate? Takes effect on the next drive.",
                                             "Recalibrate? Takes effect on the next drive."}));
  EXPECT_EQ(body("preview", 0), nlohmann::json::parse(R"({"view":"lane-view","row":2,"direction":0})"));
  ASSERT_EQ(requests("confirm").size(), 1u);
  // The first round used up "intent-1" in its preview and was refused by the person, so the one
  // confirm carries the second round's intent.
  EXPECT_EQ(body("confirm")["intent"], "intent-2");
  EXPECT_EQ(store.toast(), "Saved. Recalibrate. Takes effect on the next drive.");
}

TEST_F(SettingsChangeTest, AConflictReloadsThePageWithANotice) {
  // A 409 can come at either step, and both must end in the same reload and notice.
  for (const char* step : {"preview", "confirm"}) {
    SCOPED_TRACE(step);
    device.script("POST", settingsRoot + step, jsonReply(R"({"error":"stale"})", 409));
    const auto pageLoads = requests("pages/lane").size();
    // The 6 covers "Lane" with its quotes. The first match is the title, since the page name is in
    // lower case. The changed title shows that the held page came from the reload.
    device.setPage("lane", std::string(lanePage).replace(std::string(lanePage).find("\"Lane\""), 6, "\"Lane (new)\""));
    await(store.set(row(0), "Off", "lane"));
    EXPECT_EQ(requests("pages/lane").size(), pageLoads + 1);
    EXPECT_EQ(store.page("lane")->title, "Lane (new)");
    EXPECT_EQ(store.toast(), "Settings changed on the zavod. Reloaded; try again.");
    EXPECT_EQ(store.error(), std::nullopt);
    device.setPage("lane", lanePage);
    // Cleared so that the second round cannot pass on the notice left by the first.
    store.setToast(std::nullopt);
    // The next round fails at the confirm: the preview answers again.
    device.route("POST", settingsRoot + step, [](const fakes::RecordedRequest&) {
      return jsonReply(R"({"intent":"x","question":""})");
    });
  }
}

TEST_F(SettingsChangeTest, ARefusedChangeShowsTheDevicesTextOnItsOwnPageUntilThatPageLoadsAgain) {
  device.setPage("other", lanePage);
  // A scripted reply stays in force, so every later preview in this test is refused as well.
  device.script("POST", settingsRoot + "preview", jsonReply(R"({"error":"Only while parked","code":3})", 400));
  await(store.set(row(1), "55", "lane"));
  EXPECT_EQ(store.changeError("lane"), "Only while parked");
  // One load from the fixture and one after the refusal. That reload belongs to the change and
  // keeps its text; a load asked for separately clears it.
  EXPECT_EQ(requests("pages/lane").size(), 2u);  // reloaded, and the text kept
  EXPECT_TRUE(requests("confirm").empty());
  EXPECT_EQ(store.toast(), std::nullopt);
  // The device sent the number 50, and the row holds it as text.
  EXPECT_EQ(row(1).value, "50");
  // Not the whole browser's: another page, loaded or not, shows nothing of it.
  EXPECT_EQ(store.error(), std::nullopt);
  EXPECT_EQ(store.changeError("other"), std::nullopt);
  await(store.load("other"));
  EXPECT_EQ(store.changeError("lane"), "Only while parked");
  // The page's next load clears it; so does a later change on it that succeeds.
  await(store.load("lane"));
  EXPECT_EQ(store.changeError("lane"), std::nullopt);
  await(store.set(row(1), "55", "lane"));
  EXPECT_EQ(store.changeError("lane"), "Only while parked");
  // The reset does not go through the preview, so the scripted refusal does not touch it and the
  // change succeeds.
  await(store.reset(row(1), "lane"));
  EXPECT_EQ(store.changeError("lane"), std::nullopt);
  EXPECT_EQ(store.toast(), "Saved");
}

TEST_F(SettingsChangeTest, NothingIsSentForAPageNotHeldOrWithoutADevice) {
  const auto before = device.requests().size();
  // A change for a page that is not held is dropped silently: no request, no error and no notice.
  await(store.set(row(0), "Off", "other"));
  EXPECT_EQ(device.requests().size(), before);
  EXPECT_EQ(store.error(), std::nullopt);
  EXPECT_EQ(store.toast(), std::nullopt);
  // Taken while the page is held, so that the call after `clear()` does not have to look it up.
  const OrreryRow first = row(0);
  connection.clear();
  await(store.reset(first, "lane"));
  EXPECT_EQ(device.requests().size(), before);
  EXPECT_EQ(store.changeError("lane"), "Set the zavod address and token on the Drive tab.");
  EXPECT_EQ(store.error(), std::nullopt);
}

// A change is for the zavod its page came from. Once another one is saved, no step of it
// reaches the new zavod: not the confirm of a question the person answers after the save, nor
// the reload after the zavod before fails (it timed out, it went away), and nothing of it lands
// in the store, which now holds the new zavod's pages.
TEST_F(SettingsChangeTest, AChangeOfOneZavodSendsNothingToTheNextOneSaved) {
  enum class Saved { duringThePreview, duringTheQuestion, duringTheConfirm };
  const std::pair<Saved, const char*> cases[] = {{Saved::duringThePreview, "saved during the preview"},
                                                 {Saved::duringTheQuestion, "saved during the question"},
                                                 {Saved::duringTheConfirm, "saved during the confirm"}};
  for (const auto& [saved, name] : cases) {
    SCOPED_TRACE(name);
    // The round before left the connection on its own `other` device, which is gone by now.
    // Switching back drops the pages, so "lane" has to be loaded again.
    connection.configure(device.address(), device.port(), "device-token");
    await(store.load("lane"));
    // The step whose reply is held back. In the question round no confirm should be sent at all;
    // the count below checks that.
    const std::string held = saved == Saved::duringThePreview ? "preview" : "confirm";
    auto gate = fakes::ReplyGate::make();
    device.server().holdReplies("POST", settingsRoot + held, gate);
    // The device's record grows over all three rounds, so each one compares with its own starting
    // counts.
    const auto confirms = requests("confirm").size();
    const auto sent = requests(held).size();
    auto question = platform::ui::Question::make();
    bool ended = false;
    platform::Task::spawn([&]() -> platform::Async<void> {
      try {
        co_await store.press(row(2), "lane", platform::ui::Question::asker(question));
      } catch (const platform::CancellationError&) {
        // The zavod it was for is no longer the one in use.
      }
      ended = true;
    });
    if (saved == Saved::duringTheQuestion) {
      waitFor([&] { return question->text().has_value(); });
    } else {
      // With the preview held no question can appear, so its request ends this wait; with the
      // confirm held the question comes first and has to be answered to get there.
      waitFor([&] { return question->text().has_value() || requests(held).size() > sent; });
      question->answer(true);
      waitFor([&] { return requests(held).size() > sent; });
    }

    fakes::FakeDevice other;
    // The new device serves the same page, so a stray reload would succeed and show up in its
    // record.
    other.setPage("lane", lanePage);
    connection.configure(other.address(), other.port(), "device-token");
    // The two ways an old change can wake up after the switch: the person answers yes, or the held
    // request fails because its connection drops.
    if (saved == Saved::duringTheQuestion) question->answer(true);
    else device.server().dropConnections();
    waitFor([&] { return ended; });
    // The hold is lifted so that the next round's requests are answered until its own hold is set.
    device.server().holdReplies("POST", settingsRoot + held, nullptr);

    // The message is evaluated only when the check fails, so `front()` is not called on an empty
    // list.
    EXPECT_TRUE(other.requests().empty()) << other.requests().front().target;
    if (saved == Saved::duringTheQuestion) EXPECT_EQ(requests("confirm").size(), confirms);
    // The new device has a "lane" page, but nobody asked for it, so nothing may be held under that
    // name.
    EXPECT_EQ(store.page("lane"), nullptr);
    EXPECT_EQ(store.changeError("lane"), std::nullopt);
    EXPECT_EQ(store.toast(), std::nullopt);
    EXPECT_EQ(store.error(), std::nullopt);
  }
}

// The question is repeated in the notice only when it tells when the change takes effect, and
// letter case does not matter there. Each question mark becomes a full stop: "Restart now? Sure?"
// gives "Restart now. Sure." A question without one is repeated as it is, with no full stop added.
TEST(SettingsSavedText, NamesWhenTheChangeTakesEffect) {
  struct Case {
    const char* question;
    const char* notice;
  };
  const Case cases[] = {
      {"", "Saved"},
      {"Change it?", "Saved"},
      {"Applies on the next drive?", "Saved. Applies on the next drive."},
      {"Restart now? Sure?", "Saved. Restart now. Sure."},
      {"Needs a STARTUP", "Saved. Needs a STARTUP"},
      {"Only when offroad", "Saved. Only when offroad"},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsStore::savedText(OrreryIntent{"i", c.question, {}}), c.notice) << c.question;
}

}  // namespace
}  // namespace larkspire::car
