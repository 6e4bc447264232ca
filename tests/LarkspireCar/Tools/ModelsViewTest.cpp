// The models screen through the test host over the fake device's model manager: the sections
// a document gives, the catalog's filter and search, choosing a model through its question, a
// download with its progress, Torvane, favourites, and the loading and failure states.
#include "LarkspireCar/Tools/ModelsView.h"

#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceModels.h"
#include "platform/ui/Outline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace larkspire::car {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::orreryRoot;
using testing::ToolsTest;

// A filter is found by its exact title, capitals included. Percentages are cut and not rounded, so
// 199 of 200 is 99%, and they are not held to the range from 0 to 100.
TEST(ModelsViewRules, FilterTitlesAndPercent) {
  EXPECT_EQ(ModelsView::filterTitled("Community picks"), ModelsView::Filter::community);
  EXPECT_EQ(ModelsView::filterTitled("community picks"), std::nullopt);
  // Joining the titles into one text checks their number and their order at the same time.
  std::string titles;
  for (auto f : ModelsView::filters()) titles += ModelsView::title(f) + "|";
  EXPECT_EQ(titles, "All|Installed|Favourites|Community picks|");
  // Dividing 1e300 by 1e-300 overflows to infinity, which has no percentage, so a dash is shown.
  const std::tuple<double, double, std::string> cases[] = {
      {50, 200, "25%"}, {199, 200, "99%"}, {300, 200, "150%"}, {1, 3, "33%"}, {1e300, 1e-300, "\u2013"}, {-5, 10, "-50%"},
  };
  for (const auto& [received, total, text] : cases) EXPECT_EQ(ModelsView::percent(received, total), text) << received << "/" << total;
}

// A row has room for one status. In use wins over checking, checking over built in, built in over
// installed, and a model that is none of these shows the download arrow with its size.
TEST(ModelsViewRows, OneStatusAccessoryByPrecedence) {
  struct Case {
    const char* model;
    // Whether a model is in use comes from the caller and not from the record, so the first two
    // rows can use the same JSON with different results.
    bool active;
    const char* shows;
    const char* lacks;
  };
  // Sizes are in decimal units, so 2500000 bytes read as 2.5 MB. A missing size is a dash. The
  // last row also fixes the order of label, star, heart and subtitle.
  const Case cases[] = {
      {R"({"value":"a","checking":true,"installed":true})", true, "[checkmark]\nIn use", "[progress]"},
      {R"({"value":"a","checking":true,"installed":true})", false, "[progress]", "checkmark.circle.fill"},
      {R"({"value":"a","installed":true,"builtin":true})", false, "[shippingbox.fill]", "checkmark.circle.fill"},
      {R"({"value":"a","installed":true})", false, "[checkmark.circle.fill]", "arrow.down.circle"},
      {R"({"value":"a","artifactSize":2500000})", false, "[arrow.down.circle]\n2.5 MB", "In use"},
      {R"({"value":"a"})", false, "[arrow.down.circle]\n\u2013", "In use"},
      {R"({"value":"a","label":"Alpha","userFavorite":1,"communityFavorite":"yes","series":"S","released":"2026"})", false,
       "Alpha\n[star.fill]\n[heart.fill]\nS \u00b7 2026\n", "In use"},
  };
  for (const Case& c : cases) {
    // The record is dereferenced without a check, so every row's JSON needs a non-empty "value".
    const std::string outline = ui::renderOutline(ModelsView::ModelRow{*DrivingModel::from(JSONValue::parse(c.model)), c.active});
    EXPECT_THAT(outline, HasSubstr(c.shows)) << c.model << "\n" << outline;
    EXPECT_THAT(outline, Not(HasSubstr(c.lacks))) << c.model;
  }
}

// Builds the menu straight from a model, the two active ids, the download flag and the
// capabilities, with no device behind the screen.
TEST(ModelsViewRows, MenuItemsFollowTheModelTheActiveIdsAndTheCapabilities) {
  struct Case {
    const char* model;
    // The active ids of the small and the big model. They are separate, so a model can be active
    // as one and still be offered as the other, as in the second row.
    std::optional<std::string> small, big;
    bool downloading;
    const char* capabilities;
    const char* menu;
  };
  // A forbidden capability removes its item, while a running download or a missing GPU leaves the
  // item in place but disabled. A model with small set to false is offered as the big model.
  const Case cases[] = {
      {R"({"value":"a","selectable":true,"installed":true})", "a", std::nullopt, false, "{}",
       "[checkmark.circle] In use\n[button [star] Add to favourites]\n"},
      {R"({"value":"a","selectable":true,"installed":true})", "b", "a", false, "{}",
       "[checkmark.circle] In use\n[button [steeringwheel] Use as driving model]\n[button [star] Add to favourites]\n"},
      {R"({"value":"a","selectable":true,"small":false,"userFavorite":true})", std::nullopt, std::nullopt, false, "{}",
       "[button [brain] Use as big model]\n[button [star.slash] Remove from favourites]\n"},
      {R"({"value":"a","selectable":true})", std::nullopt, std::nullopt, false, R"({"select":false,"favorites":"no"})", ""},
      {R"({"value":"a","installed":true,"downloadAvailable":true})", std::nullopt, std::nullopt, false, R"({"favorites":0})", ""},
      {R"({"value":"a","downloadAvailable":true})", std::nullopt, std::nullopt, true, R"({"favorites":false})",
       "[button [arrow.down.circle] Download (\u2013), disabled]\n"},
      {R"({"value":"a","downloadAvailable":true,"requiresGpu":true,"gpuAvailable":false,"artifactSize":1000,"unavailableReason":"No GPU"})",
       std::nullopt, std::nullopt, false, R"({"favorites":false})", "[button [arrow.down.circle] Download (1 KB), disabled]\nNo GPU\n"},
      {R"({"value":"a","downloadAvailable":true,"artifactSize":1000})", std::nullopt, std::nullopt, false,
       R"({"favorites":false,"download":null})", "[button [arrow.down.circle] Download (1 KB)]\n"},
      {R"({"value":"a","downloadAvailable":true})", std::nullopt, std::nullopt, false, R"({"favorites":false,"download":false})", ""},
  };
  for (const Case& c : cases) {
    ModelsView screen;
    // The capabilities are written into the store's document directly, as if a read had brought
    // them.
    screen.store.raw = JSONValue::parse(std::string(R"({"capabilities":)") + c.capabilities + "}");
    std::string menu;
    // Items are joined in menu order, so the comparison also fails on an extra item or a changed
    // order. An empty text means that there is no menu content at all.
    for (const ui::View& item : screen.menu(*DrivingModel::from(JSONValue::parse(c.model)), c.small, c.big, c.downloading))
      menu += ui::renderOutline(item);
    EXPECT_EQ(menu, c.menu) << c.model << " " << c.capabilities;
  }
}

// Shows the whole screen over the fake device. Two clocks matter here: requests travel in real
// time, while the polling period runs on the test's virtual clock, and nextPoll keeps the two in
// step.
class ModelsScreenTest : public ToolsTest {
 protected:
  // Pumps until the row `id` shows `part`.
  bool waitForRow(platform::ui::TestHost& ui, std::string_view id, std::string_view part) {
    // The screen is pumped on every pass, so the outline reflects the replies that have come in
    // since the last look. The row itself must already exist, because rowOf reads the found node
    // without a check.
    return loop.runUntil([&] {
      ui.pump();
      return rowOf(ui, id).find(part) != std::string::npos;
    });
  }
  // The next poll's read, and its reply read. A period counts from the end of the exchange
  // before it (a poll, a command and its reload), which a loaded machine may end after the
  // clock has moved: so the virtual clock moves a quarter of a second at a time, only while the
  // device has answered everything and the app has had nothing to do for a moment, until the
  // read comes. (An exchange in flight keeps its deadline far ahead of that pace.)
  void nextPoll(platform::ui::TestHost& ui) {
    // Counted before the clock moves, so a read that was sent earlier is not taken for the poll's.
    const std::size_t reads = device.requestsFor(orreryRoot + "models/manager").size();
    // A limit in real time, as the virtual clock moves only when the loop below moves it. A screen
    // that has stopped polling then fails the test after two minutes instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + 2min;
    while (device.requestsFor(orreryRoot + "models/manager").size() == reads) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the poll sent no read";
        return;
      }
      // The order of the two conditions counts: first the device must owe no reply, then the app
      // must have had nothing to run for 5 ms. Only then does the virtual clock move.
      if (device.server().allAnswered() && loop.runUntilIdle(5ms) == 0) testLoop.pump(250ms);
    }
    // The loop ends when the request has reached the device, which is before the app has read the
    // reply. Without this the outline could still show the old document.
    readReplies();
    ui.pump();
  }
  // The catalog part of the outline: the last section.
  static std::string catalog(const std::string& outline) {
    // Relies on the catalog being drawn last. If there is no section, as before the first
    // document, the whole outline is returned.
    const auto at = outline.rfind("Section");
    return at == std::string::npos ? outline : outline.substr(at);
  }
  // What a catalog row shows (its menu's label) and holds (the menu and the swipe action).
  static std::string rowOf(platform::ui::TestHost& ui, std::string_view id) {
    // Finds the row by its "model-" id and not by its label, since the name of an active model
    // also appears in the card above the catalog.
    const ui::Node& row = *ui.findId(id).node;
    const auto* label = row.attrAs<ui::View>("label");
    // The menu's label is kept as an attribute and is rendered by itself, ahead of the node. The
    // node is copied into a shared pointer because a View is made from one.
    return (label ? ui::renderOutline(*label) : std::string()) + ui::renderOutline(ui::View(std::make_shared<ui::Node>(row)));
  }

  // Answers the screen's requests with the sample document until a test scripts a reply or sets
  // another document.
  fakes::FakeModels models{device};
};

TEST_F(ModelsScreenTest, ShowsTheActiveModelsTorvaneAndTheCatalog) {
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  // The first read runs asynchronously, so the outline holds no models until this text has
  // appeared.
  ASSERT_TRUE(waitFor(ui, "Driving model"));
  const std::string outline = ui.outline();
  // The spaces after the line break are the outline's indentation, so these texts also fix how
  // deep the value lies under its title.
  for (const char* text : {"Models [navigation title]", "Search models", "Cedar", "Big model\n      None", "of 6", "Torvane",
                           "Torvane runs the big model on a phone or computer plugged into the zavod.", "Catalog",
                           "[line.3.horizontal.decrease.circle]", "[picker Show: All] (All | Installed | Favourites | Community picks)"})
    EXPECT_THAT(outline, HasSubstr(text)) << text;
  // Cedar is both a favourite and in use, and the status on its row is "In use" instead of the
  // installed mark that Juniper has.
  EXPECT_THAT(rowOf(ui, "model-cedar-v3"), HasSubstr("Cedar\n[star.fill]\nCedar \u00b7 3.2 \u00b7 2026-10\n[checkmark]\nIn use"));
  EXPECT_THAT(rowOf(ui, "model-juniper-v1"), HasSubstr("Juniper\n[heart.fill]\nJuniper \u00b7 1.4 \u00b7 2026-11\n[checkmark.circle.fill]"));
  EXPECT_THAT(rowOf(ui, "model-aspen-v2"), HasSubstr("[arrow.down.circle]\n53.4 MB"));
  EXPECT_THAT(rowOf(ui, "model-sequoia-xl"), HasSubstr("[checkmark.circle.fill]"));
  EXPECT_THAT(outline, Not(HasSubstr("Cancel download")));
  EXPECT_THAT(outline, Not(HasSubstr("Driving: model changes apply after the drive.")));
}

TEST_F(ModelsScreenTest, FilterAndSearchNarrowTheCatalog) {
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  struct Case {
    const char* filter;
    const char* query;
    const char* header;
    // Names of the rows that must be there. The loop below checks all six models, so a row too
    // many fails as much as a missing one.
    std::vector<std::string> shown;
    const char* note;
  };
  // The search ignores capitals and also looks at the id, as "birch-v" is not in the label
  // "Birch". The query is not trimmed, so "Cedar " with a space finds nothing. Filter and query
  // both apply: Aspen exists but is not installed.
  const Case cases[] = {
      {"All", "", "Catalog", {"Cedar", "Juniper", "Aspen", "Sequoia XL", "Redwood XL", "Birch"}, nullptr},
      {"Installed", "", "Installed", {"Cedar", "Juniper", "Sequoia XL"}, nullptr},
      {"Favourites", "", "Favourites", {"Cedar"}, nullptr},
      {"Community picks", "", "Community picks", {"Juniper", "Aspen"}, nullptr},
      {"All", "SEQUOIA", "Catalog", {"Sequoia XL"}, nullptr},
      {"All", "birch-v", "Catalog", {"Birch"}, nullptr},
      {"All", "xl", "Catalog", {"Sequoia XL", "Redwood XL"}, nullptr},
      {"All", "Cedar ", "Catalog", {}, "No models match \u201cCedar \u201d."},
      {"Installed", "aspen", "Installed", {}, "No models match \u201caspen\u201d."},
  };
  for (const Case& c : cases) {
    // Position 0 is the catalog's filter. The Torvane card has a picker of its own, so the
    // position matters.
    ui.pick(ui.findRole(ui::Kind::picker, 0), c.filter);
    ui.search(c.query);
    ui.pump();
    // Cut down to the catalog because the cards above it name models whatever the filter is.
    const std::string part = catalog(ui.outline());
    EXPECT_THAT(part, HasSubstr(std::string("Section \"") + c.header + "\"")) << c.filter;
    const std::pair<const char*, const char*> all[] = {{"Cedar", "cedar-v3"},        {"Juniper", "juniper-v1"}, {"Aspen", "aspen-v2"},
                                                       {"Sequoia XL", "sequoia-xl"}, {"Redwood XL", "redwood-xl"}, {"Birch", "birch-v1"}};
    for (const auto& [name, id] : all) {
      const bool want = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
      // Looks for the row's id, as the note for an empty result repeats the query and could
      // contain a model's name.
      EXPECT_EQ(part.find(std::string("[id=model-") + id + "]") != std::string::npos, want) << c.filter << " \"" << c.query << "\" " << name;
    }
    if (c.note) EXPECT_THAT(part, HasSubstr(c.note));
  }
  // The last case left the filter on "Installed", and any filter but "All" is expected to fill the
  // icon.
  EXPECT_THAT(ui.outline(), HasSubstr("line.3.horizontal.decrease.circle.fill"));
  // No installed model at all, with an empty query.
  models.setManager(R"({"schemaVersion":2,"models":[{"value":"a","label":"Alpha"}]})");
  nextPoll(ui);
  // An empty query with an empty result gets a note about the filter, not one about a search.
  ui.search("");
  ui.pick(ui.findRole(ui::Kind::picker, 0), "Installed");
  ui.pump();
  EXPECT_THAT(catalog(ui.outline()), HasSubstr("No models in this filter."));
}

TEST_F(ModelsScreenTest, ChoosingAModelAsksFirstAndPostsOnlyWhenConfirmed) {
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  // The model in use has no item to choose it again.
  const std::string cedar = rowOf(ui, "model-cedar-v3");
  EXPECT_THAT(cedar, HasSubstr("In use"));
  EXPECT_THAT(cedar, Not(HasSubstr("Use as driving model")));
  EXPECT_THAT(rowOf(ui, "model-aspen-v2"), Not(HasSubstr("Use as"))) << "not selectable";
  EXPECT_THAT(rowOf(ui, "model-sequoia-xl"), Not(HasSubstr("Use as driving model")));

  // Sequoia XL is the model that offers this item, so the text alone is enough to find it.
  ui.tap("Use as big model");
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("Use Sequoia XL?"));
  EXPECT_THAT(ui.outline(), HasSubstr("It becomes the big model the next time the model starts."));
  ui.tap("Cancel");
  ui.pump();
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Use Sequoia XL?")));
  // Gives a request sent by mistake 50 ms to reach the device. Checking the log at once could pass
  // just because nothing had arrived yet.
  loop.runUntilIdle(50ms);
  EXPECT_TRUE(device.requestsFor(orreryRoot + "models/active").empty());

  // Cedar is in use and Aspen can't be selected, which leaves Juniper as the row with this item.
  ui.tap("Use as driving model");
  ui.pump();
  EXPECT_THAT(ui.outline(), HasSubstr("It becomes the driving model the next time the model starts."));
  ui.tap("Use Juniper");
  // The row changes only after the post has been answered and the document read again, so waiting
  // for it covers both exchanges.
  ASSERT_TRUE(waitForRow(ui, "model-juniper-v1", "In use"));
  const auto posts = device.requestsFor(orreryRoot + "models/active");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(JSONValue::parse(posts[0].body), JSONValue::parse(R"({"profile":"small","model":"juniper-v1","view":"models"})"));
  // There is one driving model at a time, so Cedar loses its mark and can be chosen again.
  EXPECT_THAT(rowOf(ui, "model-cedar-v3"), HasSubstr("Use as driving model"));
  EXPECT_THAT(ui.outline(), HasSubstr("Driving model\n      Juniper"));
}

TEST_F(ModelsScreenTest, ADownloadShowsItsProgressAndCanBeCancelled) {
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  EXPECT_THAT(rowOf(ui, "model-redwood-xl"), HasSubstr("Download (1.46 GB), disabled]")) << "needs a GPU the device lacks";
  EXPECT_THAT(rowOf(ui, "model-redwood-xl"), HasSubstr("Needs a GPU this zavod doesn't have."));
  // The size in the title picks Aspen out of the rows that offer a download.
  ui.tap("Download (53.4 MB)");
  ASSERT_TRUE(waitFor(ui, "Section \"Download\""));
  std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Cancel download"));
  EXPECT_THAT(rowOf(ui, "model-birch-v1"), HasSubstr("Download (47.1 MB), disabled]")) << "one download at a time";
  // One more read takes the sample download to its half: 26.7 MB of 53.4 MB is 50%.
  nextPoll(ui);
  outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Aspen"));
  EXPECT_THAT(outline, HasSubstr("50%"));
  EXPECT_THAT(outline, HasSubstr("26.7 MB of 53.4 MB"));
  EXPECT_THAT(outline, HasSubstr("6.7 MB/s"));
  ui.tap("Cancel download");
  // Tapping does not remove the section by itself. It goes once a document without a running
  // download has been read.
  ASSERT_TRUE(loop.runUntil([&] {
    ui.pump();
    return ui.outline().find("Section \"Download\"") == std::string::npos;
  })) << "the read after the cancel ends it";
  EXPECT_EQ(device.requestsFor(orreryRoot + "models/cancel").size(), 1u);
  // Falls back to true, so a flag that can't be read fails the test instead of passing for a
  // finished download.
  EXPECT_FALSE(JSONValue::parse(models.manager())["downloading"]->boolValue().value_or(true));
}

// Feeds the screen small documents, one per poll, to cover how the download section combines
// flags, numbers and free text.
TEST_F(ModelsScreenTest, DownloadSectionTexts) {
  struct Case {
    // Members put as they are into a document that already has a version and one model, so they
    // must be valid JSON without the outer braces.
    const char* members;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // The percentage may pass 100 but the bar may not: 300 of 200 gives 150% and a full bar of 200.
  // A total of 0 gives a bar without numbers, and a rate of 0 is not shown. While refreshing there
  // is no cancel button, even with a download running.
  const Case cases[] = {
      {R"("downloading":true,"downloadProgress":{"received":50,"total":200,"model":"aspen-v2"})",
       {"Aspen", "25%", "[progress 50/200]", "Cancel download"}, {"/s"}},
      {R"("downloading":true,"downloadProgress":{"received":300,"total":200,"rate":0})", {"150%", "[progress 200/200]"}, {"/s"}},
      {R"("downloading":true,"progress":"Verifying","downloadProgress":{"total":0})", {"Verifying\n", "[progress]"}, {"%"}},
      {R"("downloading":true)", {"Working\u2026"}, {}},
      {R"("downloading":true,"modelToDownload":"zz","downloadProgress":{"error":"Disk full"})", {"zz", "Disk full"}, {}},
      {R"("refreshing":true)", {"Section \"Download\""}, {"Cancel download"}},
      {R"("refreshing":true,"downloading":true)", {"Section \"Download\""}, {"Cancel download"}},
      {R"("downloading":true,"cancelRequested":true)", {"Cancel download, destructive, disabled]"}, {}},
      {R"("downloading":true,"capabilities":{"cancel":false})", {"Section \"Download\""}, {"Cancel download"}},
      {R"("downloading":false,"refreshing":"no")", {}, {"Section \"Download\""}},
  };
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  // Lets the first read finish on the sample document, so that each scripted reply below is met by
  // the poll that nextPoll waits for.
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  for (const Case& c : cases) {
    device.script("GET", orreryRoot + "models/manager",
                  testing::json(std::string(R"({"schemaVersion":2,"models":[{"value":"aspen-v2","label":"Aspen"}],)") + c.members + "}"));
    nextPoll(ui);
    const std::string outline = ui.outline();
    for (const std::string& t : c.shown) EXPECT_THAT(outline, HasSubstr(t)) << c.members;
    for (const std::string& t : c.hidden) EXPECT_THAT(outline, Not(HasSubstr(t))) << c.members;
  }
}

// Torvane's mode and charging flag are posted together, so changing one must send the other as it
// is drawn at that moment.
TEST_F(ModelsScreenTest, TorvaneModeAndChargingPostWhatIsDrawn) {
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  ASSERT_TRUE(waitFor(ui, "Charge phone over USB"));
  EXPECT_THAT(ui.outline(), HasSubstr("[toggle Charge phone over USB: off, disabled]")) << "mode off";
  ui.pick("Mode", "USB computer");
  // The text appears when the new mode has been read back. Until then the charging switch is
  // disabled, so toggling it earlier would not work.
  ASSERT_TRUE(waitFor(ui, "Waiting for handshake"));
  std::string outline = ui.outline();
  EXPECT_THAT(outline, HasSubstr("Transport: USB Ethernet"));
  EXPECT_THAT(outline, HasSubstr("The computer hasn't answered yet."));
  ui.toggle("Charge phone over USB");
  loop.runUntil([&] { return device.requestsFor(orreryRoot + "models/torvane").size() == 2; });
  const auto posts = device.requestsFor(orreryRoot + "models/torvane");
  // Must hold before posts[1] is read, which would otherwise be out of range if the wait above had
  // run out.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(JSONValue::parse(posts[0].body), JSONValue::parse(R"({"mode":"usb","chargePhone":false,"view":"models"})"));
  // The mode picked earlier goes along with the charging flag. Had the screen sent its starting
  // mode, the device would have been switched off again.
  EXPECT_EQ(JSONValue::parse(posts[1].body), JSONValue::parse(R"({"mode":"usb","chargePhone":true,"view":"models"})"));
  // Pill colours and the capability.
  models.setManager(R"({"schemaVersion":2,"models":[],"capabilities":{"torvane":false},)"
                    R"("torvane":{"supported":"yes","mode":"ios","active":true,"state":"serving_model-now"}})");
  nextPoll(ui);
  outline = ui.outline();
  // The state is an identifier made readable: underscores and hyphens become spaces and the first
  // letter a capital.
  EXPECT_THAT(outline, HasSubstr("Serving model now"));
  // Without the capability the picker stays visible, still showing the mode, but can't be used.
  // This differs from an unsupported Torvane, which is not drawn at all.
  EXPECT_THAT(outline, HasSubstr("[picker Mode: iPhone / iPad, disabled]"));
  models.setManager(R"({"schemaVersion":2,"models":[],"torvane":{"supported":false,"mode":"usb"}})");
  nextPoll(ui);
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Torvane")));
}

TEST_F(ModelsScreenTest, TheLeadingSwipeTogglesTheFavouriteWhateverTheCapabilities) {
  // Set before the screen is made, so that its first read already forbids favourites.
  models.setManager([] {
    std::string text = fakes::FakeModels::sampleManager();
    const std::string from = R"("favorites":true)";
    // If the sample document no longer had this member, find would give npos and replace would
    // throw, so the test can't go on with favourites still allowed.
    text.replace(text.find(from), from.size(), R"("favorites":false)");
    return text;
  }());
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  const std::string birch = rowOf(ui, "model-birch-v1");
  // The menu item follows the capability while the swipe action does not, so the two ways to mark
  // a favourite differ here.
  EXPECT_THAT(birch, Not(HasSubstr("Add to favourites")));
  EXPECT_THAT(birch, HasSubstr("Favourite"));
  // Several rows have this action. Birch is last in the catalog, so the last match is its own.
  ui.tap(ui.findAll("Favourite").back());
  ASSERT_TRUE(waitForRow(ui, "model-birch-v1", "Unfavourite"));
  EXPECT_THAT(rowOf(ui, "model-birch-v1"), HasSubstr("Birch\n[star.fill]"));
  const auto posts = device.requestsFor(orreryRoot + "models/preferences");
  ASSERT_EQ(posts.size(), 1u);
  // The whole list is posted, not just the change, with the favourite that was there first and the
  // new one at the end.
  EXPECT_EQ(JSONValue::parse(posts[0].body), JSONValue::parse(R"({"userFavorites":["cedar-v3","birch-v1"],"view":"models"})"));
}

TEST_F(ModelsScreenTest, LoadingFailureAndTheBanner) {
  // Done before the screen is made, so that its very first load finds no connection and there is
  // no document to fall back on.
  ToolsAPI::use(nullptr);
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  ASSERT_TRUE(waitFor(ui, "Set the zavod address and token on the Drive tab."));
  EXPECT_THAT(ui.outline(), HasSubstr("Can't load"));
  ToolsAPI::use(&connection);
  // The screen must keep polling after a failure, as nothing here asks it to load again.
  nextPoll(ui);
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Can't load")));
  device.script("GET", orreryRoot + "models/manager", testing::json(R"({"error":"Manager restarting"})", 503));
  nextPoll(ui);
  std::string outline = ui.outline();
  const auto banner = outline.find("Manager restarting");
  ASSERT_NE(banner, std::string::npos);
  // A failed read over an existing document gives a banner above the cards, in contrast to the
  // failure that fills the screen when there has never been one.
  EXPECT_LT(banner, outline.find("Driving model")) << "the banner comes first";
  EXPECT_THAT(outline, HasSubstr("Catalog")) << "the last document stays";
  // The scripted failure would go on answering, so the fake's current document is put in its place
  // to let the next poll succeed.
  device.script("GET", orreryRoot + "models/manager", testing::json(models.manager()));
  nextPoll(ui);
  EXPECT_THAT(ui.outline(), Not(HasSubstr("Manager restarting")));
}

// Covers what the card shows when ids, labels or counts are missing or odd.
TEST_F(ModelsScreenTest, ActiveCardTexts) {
  struct Case {
    const char* members;
    std::vector<std::string> shown;
  };
  // An unknown id is shown as it is. Text such as "7" counts as a number, and 9.9 is cut to 9.
  // When the total is missing or too large, like 1e300, the number of models in the list stands
  // in, here 2, and an installed count that is no number becomes 0.
  const Case cases[] = {
      {R"("activeBigModel":"a")", {"Driving model\n      None", "Big model\n      Alpha", "of 2"}},
      {R"("activeSmallModel":"zz","bigNoneLabel":"Off","isOnroad":true)",
       {"Driving model\n      zz", "Big model\n      Off", "Driving: model changes apply after the drive."}},
      {R"("activeSmallModel":"a","summary":{"installed":"7","total":9.9})", {"Driving model\n      Alpha", "Installed\n      7\n      of 9"}},
      {R"("summary":{"installed":"x","total":1e300})", {"Installed\n      0\n      of 2"}},
  };
  platform::ui::TestHost ui(testLoop, ui::make<ModelsView>());
  // The first read ends before the polls are counted.
  ASSERT_TRUE(waitFor(ui, "Catalog"));
  for (const Case& c : cases) {
    device.script("GET", orreryRoot + "models/manager",
                  testing::json(std::string(R"({"schemaVersion":2,"models":[{"value":"a","label":"Alpha"},{"value":"b"}],)") +
                                c.members + "}"));
    // Waits for the poll that brings this row's document, so the outline can't be the one left by
    // the row before.
    nextPoll(ui);
    const std::string outline = ui.outline();
    for (const std::string& t : c.shown) EXPECT_THAT(outline, HasSubstr(t)) << c.members;
  }
}

}  // namespace
}  // namespace larkspire::car
