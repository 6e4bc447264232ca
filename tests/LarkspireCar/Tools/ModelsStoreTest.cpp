// The driving-model record and the model-manager store: lenient reading of catalog entries,
// the store's rules on hand-made documents, and its reads and actions against the fake device's
// model manager over loopback.
#include "LarkspireCar/Tools/ModelsStore.h"

#include "LarkspireCar/Tools/SoftwareTestSupport.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsTest.h"
#include "fakes/FakeDeviceModels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::car {
namespace {

using ::testing::ElementsAre;
using testing::done;
using testing::orreryRoot;
using testing::ToolsTest;

// Each row is parsed and handed to DrivingModel::from. The rows go from what makes no record at
// all, through the fallbacks for absent members, to the words and numbers taken as flags or sizes.
TEST(DrivingModelRecord, ReadsEveryMemberLeniently) {
  struct Case {
    const char* json;
    // No value here means that from must return no record. Otherwise it is the id the record must
    // carry, so the number 42 is expected as the text "42".
    std::optional<std::string> id;
    // Left null in the rows that make no record, since there is nothing to look at. It runs only
    // after the id has matched.
    std::function<bool(const DrivingModel&)> check;
    const char* what;
  };
  const Case cases[] = {
      {R"({"value":""})", std::nullopt, nullptr, "an empty id makes no record"},
      {R"({"label":"No id"})", std::nullopt, nullptr, "a missing id makes no record"},
      {R"({"value":null})", std::nullopt, nullptr, "a null id makes no record"},
      {R"({"value":{"a":1}})", std::nullopt, nullptr, "an object id makes no record"},
      {R"("cedar")", std::nullopt, nullptr, "a text is no model object"},
      {R"({"value":42})", "42", [](const DrivingModel& m) { return m.label == "42"; }, "a number id is its text; label falls back to it"},
      {R"({"value":"a","label":"Alpha","version":1.5,"series":true})", "a",
       [](const DrivingModel& m) { return m.label == "Alpha" && m.version == "1.5" && m.series == "Yes"; }, "numbers and flags as text"},
      {R"({"value":"a"})", "a",
       [](const DrivingModel& m) {
         // The record comes from an entry with nothing but an id. Two flags, small and
         // gpuAvailable, start as true, so an entry must say false to turn them off, while the
         // others must be turned on.
         return m.small && m.gpuAvailable && !m.installed && !m.builtin && !m.selectable && !m.downloadAvailable && !m.requiresGpu &&
                !m.userFavorite && !m.communityFavorite && !m.checking && !m.size && m.unavailableReason.empty();
       },
       "defaults: small and GPU available, everything else off"},
      {R"({"value":"a","small":null,"gpuAvailable":[]})", "a", [](const DrivingModel& m) { return m.small && m.gpuAvailable; },
       "null and arrays take the default"},
      {R"({"value":"a","small":false,"gpuAvailable":"no"})", "a", [](const DrivingModel& m) { return !m.small && !m.gpuAvailable; },
       "explicit false"},
      {R"({"value":"a","installed":"yes"})", "a", [](const DrivingModel& m) { return m.installed; }, "installed \"yes\""},
      {R"({"value":"a","installed":"no"})", "a", [](const DrivingModel& m) { return !m.installed; }, "installed \"no\""},
      {R"({"value":"a","installed":0})", "a", [](const DrivingModel& m) { return !m.installed; }, "installed 0"},
      {R"({"value":"a","installed":2})", "a", [](const DrivingModel& m) { return m.installed; }, "installed 2"},
      {R"({"value":"a","installed":null})", "a", [](const DrivingModel& m) { return !m.installed; }, "installed null"},
      {R"({"value":"a","artifactSize":"512"})", "a", [](const DrivingModel& m) { return m.size == 512.0; }, "numeric text size"},
      {R"({"value":"a","artifactSize":"big"})", "a", [](const DrivingModel& m) { return !m.size; }, "text size that is no number"},
      {R"({"value":"a","artifactSize":"nan"})", "a", [](const DrivingModel& m) { return !m.size; }, "a size that is not finite"},
      {R"({"value":"a","artifactSize":"1e999"})", "a", [](const DrivingModel& m) { return !m.size; }, "an infinite size"},
      {R"({"value":"a","unavailableReason":"","checking":"TRUE"})", "a",
       [](const DrivingModel& m) { return m.unavailableReason.empty() && m.checking; }, "case-insensitive true words"},
  };
  for (const Case& c : cases) {
    const auto model = DrivingModel::from(JSONValue::parse(c.json));
    // Comparing presence first is what makes *c.id valid below: once past this line and the
    // continue, both the record and the expected id exist. A mismatch ends the whole test, so
    // later rows don't run.
    ASSERT_EQ(model.has_value(), c.id.has_value()) << c.what;
    if (!model) continue;
    EXPECT_EQ(model->id, *c.id) << c.what;
    if (c.check) EXPECT_TRUE(c.check(*model)) << c.what;
  }
}

// The separator belongs between two parts that have text. With series "A", no version and released
// "2024" the result has one dot, not two, and a lone version "3.2" has none.
TEST(DrivingModelRecord, SubtitleLeavesOutEmptyParts) {
  struct Case {
    const char *series, *version, *released, *subtitle;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"", "3.2", "", "3.2"},
      {"A", "", "2024", "A \u00b7 2024"},
      {"Cedar", "3.2", "2026-10", "Cedar \u00b7 3.2 \u00b7 2026-10"},
  };
  for (const Case& c : cases) {
    // The record is filled in by hand, so the subtitle is tested without the JSON reading.
    DrivingModel m;
    m.series = c.series;
    m.version = c.version;
    m.released = c.released;
    EXPECT_EQ(m.subtitle(), c.subtitle);
  }
}

TEST(ModelsStoreRules, CatalogKeepsDocumentOrderAndSkipsUnreadableEntries) {
  // Reduces a catalog to its ids in order, which is enough to show what was kept, dropped or
  // repeated. No store object is needed, as catalog is called on the class.
  const auto ids = [](const char* json) {
    std::vector<std::string> out;
    for (const DrivingModel& m : ModelsStore::catalog(JSONValue::parse(json))) out.push_back(m.id);
    return out;
  };
  // Of six entries, the number, the null and the one with an empty id are dropped without ending
  // the read. The second "b" stays, so ids in the catalog need not be unique and a lookup by id
  // must cope with that.
  EXPECT_THAT(ids(R"({"models":[{"value":"b"},1,{"value":""},null,{"value":"a"},{"value":"b","label":"again"}]})"),
              ElementsAre("b", "a", "b"));
  // An object in place of the list, a document without the list, and a bare list as the document
  // all give an empty catalog, not an error.
  EXPECT_THAT(ids(R"({"models":{"value":"a"}})"), ElementsAre());
  EXPECT_THAT(ids(R"({"schemaVersion":1})"), ElementsAre());
  EXPECT_THAT(ids(R"([{"value":"a"}])"), ElementsAre());
}

// Null, an object or an array counts as no answer and allows the action. Text does count as an
// answer: "On" allows it, while "no" and also an unknown word such as "maybe" forbid it, as does
// the number 0.
TEST(ModelsStoreRules, CapabilitiesOnlyAnExplicitFalseForbids) {
  struct Case {
    // No value stands for a store that has not read any document yet, which must allow everything
    // asked here.
    std::optional<std::string> document;
    bool download;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {R"({})", true},
      {R"({"capabilities":null})", true},
      {R"({"capabilities":{"select":false}})", true},
      {R"({"capabilities":{"download":false}})", false},
      {R"({"capabilities":{"download":null}})", true},
      {R"({"capabilities":{"download":{}}})", true},
      {R"({"capabilities":{"download":[false]}})", true},
      {R"({"capabilities":{"download":"no"}})", false},
      {R"({"capabilities":{"download":"maybe"}})", false},
      {R"({"capabilities":{"download":"On"}})", true},
      {R"({"capabilities":{"download":1}})", true},
      {R"({"capabilities":{"download":0}})", false},
  };
  for (const Case& c : cases) {
    ModelsStore store;
    if (c.document) store.raw = JSONValue::parse(*c.document);
    EXPECT_EQ(store.capable("download"), c.download) << c.document.value_or("no document");
    // Forbidding download must not spill over to another capability. The row that sets select to
    // false is exempt from this check.
    EXPECT_TRUE(store.capable("select") || c.document == R"({"capabilities":{"select":false}})");
  }
}

TEST(ModelsStoreRules, LabelsAndFavourites) {
  ModelsStore store;
  // The id "a" appears twice on purpose: first as the favourite "Alpha", then as "Second alpha"
  // without the flag. The checks below depend on these four positions.
  store.models = ModelsStore::catalog(JSONValue::parse(
      R"({"models":[{"value":"a","label":"Alpha","userFavorite":true},{"value":"b","label":"Beta"},)"
      R"({"value":"c","userFavorite":true},{"value":"a","label":"Second alpha"}]})"));
  // No id and an empty id both give no label. A known id gives the label of the first entry that
  // has it, so "a" is "Alpha", and an unknown id such as "zz" is shown as it is.
  EXPECT_EQ(store.label(std::nullopt), std::nullopt);
  EXPECT_EQ(store.label(""), std::nullopt);
  EXPECT_EQ(store.label("a"), "Alpha");
  EXPECT_EQ(store.label("zz"), "zz");
  // Picks by position because the id "a" would not tell the first entry from the fourth.
  const auto model = [&](std::size_t i) { return store.models[i]; };
  // The favourites are "a" and "c" in catalog order, and the newly added "b" goes after them.
  EXPECT_THAT(store.favouritesWith(model(1), true), ElementsAre("a", "c", "b")) << "an entry sharing the id of a favourite is left out too";
  EXPECT_THAT(store.favouritesWith(model(0), true), ElementsAre("c", "a")) << "an existing favourite is sent once, at the end";
  // Taking "a" away leaves "c". The fourth entry, which also has the id "a", adds nothing to the
  // list.
  EXPECT_THAT(store.favouritesWith(model(0), false), ElementsAre("c"));
  // Leaves just "Second alpha", which is no favourite. Removing it must give an empty list rather
  // than fail.
  store.models.erase(store.models.begin(), store.models.begin() + 3);
  EXPECT_THAT(store.favouritesWith(model(0), false), ElementsAre());
}

// Runs a real store against the fake device. The helpers wait for an asynchronous call to end, so
// a test can check the store's fields and the device's request log on the next line.
class ModelsStoreTest : public ToolsTest {
 protected:
  void load() { value(settle(done(store.load()))); }
  // Takes the action already started or ready to start, so the caller builds it first. It returns
  // once the action has ended, including the read that the store makes afterwards.
  void act(platform::Async<void> action) { value(settle(done(std::move(action)))); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const DrivingModel& m : store.models) out.push_back(m.id);
    return out;
  }
  // Counts every read of the manager document so far. Tests compare the count before and after a
  // step instead of expecting a fixed total.
  std::size_t reads() const { return device.requestsFor(orreryRoot + "models/manager").size(); }
  JSONValue lastBody(const std::string& action) const {
    const auto posts = device.requestsFor(orreryRoot + "models/" + action);
    // Calling back() on an empty list is undefined, so an action that posted nothing gives an
    // empty value, which then fails the comparison in the test.
    return posts.empty() ? JSONValue() : JSONValue::parse(posts.back().body);
  }
  DrivingModel model(const std::string& id) const {
    for (const DrivingModel& m : store.models)
      if (m.id == id) return m;
    // An ASSERT macro can't be used in a function that returns a value. The failure is recorded
    // and an empty model goes back, so the test carries on but is marked as failed.
    ADD_FAILURE() << "no model " << id;
    return {};
  }

  // Built on the device of the base class, which exists by now because base classes are
  // constructed before members.
  fakes::FakeModels models{device};
  ModelsStore store;
};

TEST_F(ModelsStoreTest, AnUnchangedDocumentChangesNothingButStillClearsTheError) {
  int notified = 0;
  store.observe([&] { ++notified; });
  load();
  ASSERT_THAT(ids(), ElementsAre("cedar-v3", "juniper-v1", "aspen-v2", "sequoia-xl", "redwood-xl", "birch-v1"));
  // The first read may notify any number of times. What matters is that the count stays the same
  // over the second read.
  const int afterFirst = notified;
  load();
  EXPECT_EQ(notified, afterFirst) << "the same document again notifies nobody";
  device.script("GET", orreryRoot + "models/manager", testing::json(R"({"error":"Manager busy"})", 503));
  load();
  EXPECT_EQ(store.error, "Manager busy");
  EXPECT_EQ(ids().size(), 6u) << "a failed read keeps the catalog";
  // Brings back the very document the store already holds. Nothing in the catalog changes, yet the
  // error has to go, so clearing it can't depend on the document being new.
  device.script("GET", orreryRoot + "models/manager", testing::json(models.manager()));
  load();
  EXPECT_EQ(store.error, std::nullopt);
}

// One store goes through all the rows, so each error must replace the one before. A 200 whose body
// can't be parsed is an error too, and a refusal with an error member shows that member's text
// instead of the status.
TEST_F(ModelsStoreTest, FailuresBecomeTheUsersSentence) {
  struct Case {
    fakes::Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {testing::json("", 200), "Unexpected reply: "},
      {testing::json("<html>", 200), "Unexpected reply: "},
      {testing::json(R"({"error":"Not allowed"})", 403), "Not allowed"},
      {testing::json("oops", 500), "The zavod answered 500."},
  };
  for (const Case& c : cases) {
    device.script("GET", orreryRoot + "models/manager", c.reply);
    load();
    ASSERT_TRUE(store.error);
    // Compares just the beginning, because the text after "Unexpected reply: " is not fixed here.
    EXPECT_EQ(store.error->substr(0, c.error.size()), c.error);
    // No read has succeeded yet, so there must be no document, not an empty one.
    EXPECT_FALSE(store.raw);
  }
  // Takes the connection away, so the store has to answer with its own sentence without a device
  // to ask. The setting belongs to the class and not to this store, which is why the connection is
  // put back at the end.
  ToolsAPI::use(nullptr);
  load();
  EXPECT_EQ(store.error, "Set the zavod address and token on the Drive tab.");
  ToolsAPI::use(&connection);
}

TEST_F(ModelsStoreTest, ActionsPostTheirBodiesWithTheViewAndReload) {
  // The read comes first because the "view" member in the expected bodies is taken from the
  // document.
  load();
  struct Step {
    // Kept as a function so that the model is looked up when the step runs, in the catalog left by
    // the step before it, and not when the table is built.
    std::function<platform::Async<void>()> action;
    std::string path;
    const char* body;
    const char* toast;
  };
  // The order of the steps matters. Adding aspen-v2 sends cedar-v3 and aspen-v2, and removing
  // cedar-v3 next sends aspen-v2 alone, which works only if the store has read the first change
  // back.
  const Step steps[] = {
      {[&] { return store.select(model("sequoia-xl"), true); }, "active", R"({"profile":"big","model":"sequoia-xl","view":"models"})",
       "Sequoia XL selected. It loads the next time the model starts."},
      {[&] { return store.select(model("juniper-v1"), false); }, "active",
       R"({"profile":"small","model":"juniper-v1","view":"models"})", "Juniper selected. It loads the next time the model starts."},
      {[&] { return store.download(model("birch-v1")); }, "download", R"({"model":"birch-v1","allowGpuWithoutGpu":false,"view":"models"})",
       "Downloading Birch"},
      {[&] { return store.cancel(); }, "cancel", R"({"view":"models"})", "Download cancelled"},
      {[&] { return store.setFavorite(model("aspen-v2"), true); }, "preferences", R"({"userFavorites":["cedar-v3","aspen-v2"],"view":"models"})",
       "Added to favourites"},
      {[&] { return store.setFavorite(model("cedar-v3"), false); }, "preferences", R"({"userFavorites":["aspen-v2"],"view":"models"})",
       "Removed from favourites"},
      {[&] { return store.setTorvane("usb", true); }, "torvane", R"({"mode":"usb","chargePhone":true,"view":"models"})",
       "Torvane updated"},
  };
  for (const Step& s : steps) {
    const std::size_t before = reads();
    act(s.action());
    EXPECT_EQ(lastBody(s.path), JSONValue::parse(s.body)) << s.path;
    EXPECT_EQ(store.toast, s.toast);
    EXPECT_EQ(store.error, std::nullopt);
    // Exactly one read belongs to an action. A second one would mean that the store reloads twice.
    EXPECT_EQ(reads(), before + 1) << "a read follows " << s.path;
    EXPECT_FALSE(store.saving);
  }
  // These values come from the document read last, so they show that the device took the posts.
  // The second argument of select decides which of the two active ids changes.
  EXPECT_EQ(tText((*store.raw)["activeBigModel"]), "sequoia-xl");
  EXPECT_EQ(tText((*store.raw)["activeSmallModel"]), "juniper-v1");
  EXPECT_EQ(tText((*(*store.raw)["torvane"])["mode"]), "usb");
  EXPECT_TRUE(model("aspen-v2").userFavorite);
  EXPECT_FALSE(model("cedar-v3").userFavorite);
}

// The view goes back as text, so the number 3 is sent as "3". An empty, null or absent view is
// left out of the body altogether.
TEST_F(ModelsStoreTest, TheViewEchoFollowsTheDocument) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"view":"abc"})", "abc"}, {R"({"view":3})", "3"}, {R"({"view":""})", std::nullopt},
      {R"({"view":null})", std::nullopt}, {R"({})", std::nullopt},
  };
  // A plain acknowledgement keeps the cancel reply from replacing the document, so the view under
  // test is the one that was just read.
  device.script("POST", orreryRoot + "models/cancel", testing::json(R"({"ok":true})"));
  for (const auto& [document, view] : cases) {
    device.script("GET", orreryRoot + "models/manager", testing::json(document));
    load();
    act(store.cancel());
    const JSONValue body = lastBody("cancel");
    EXPECT_EQ(tText(body["view"]), view) << document;
    // With no view the body must be an empty object. Looking at the text alone would not notice a
    // member that was sent as null.
    EXPECT_EQ(body.object().size(), view ? 1u : 0u) << document;
  }
}

TEST_F(ModelsStoreTest, OnlyAReplyWithSchemaAndModelsReplacesTheDocument) {
  load();
  // With the reads failing from here on, the catalog can change only through the reply to an
  // action.
  device.script("GET", orreryRoot + "models/manager", testing::json(R"({"error":"gone"})", 503));
  device.script("POST", orreryRoot + "models/cancel", testing::json(R"({"models":[{"value":"only"}]})"));
  act(store.cancel());
  EXPECT_EQ(ids().size(), 6u) << "models without schemaVersion are an acknowledgement";
  EXPECT_EQ(store.toast, "Download cancelled");
  EXPECT_EQ(store.error, "gone") << "the failed read after the action speaks last";
  // The same list with a schemaVersion is taken as the new document, so the six models give way to
  // one even though the read that follows still fails.
  device.script("POST", orreryRoot + "models/cancel", testing::json(R"({"schemaVersion":2,"models":[{"value":"only"}]})"));
  act(store.cancel());
  EXPECT_THAT(ids(), ElementsAre("only"));
  device.script("POST", orreryRoot + "models/cancel", testing::json("not json"));
  // The earlier cancels left the same text here. Without the reset the check below would pass on
  // the old toast.
  store.toast.reset();
  act(store.cancel());
  EXPECT_EQ(store.toast, "Download cancelled") << "a reply that is not JSON counts as a success";
}

TEST_F(ModelsStoreTest, AFailedActionShowsNoToastAndItsErrorLastsUntilTheRead) {
  load();
  // Puts the device into a running download, which is what makes it refuse the next one.
  act(store.download(model("aspen-v2")));
  store.toast.reset();
  // A second download while the first runs: the device refuses; the error is seen until the
  // read that follows clears it.
  std::vector<std::optional<std::string>> errors;
  // Notes the error at each notification but drops repeats, so the list holds the changes of the
  // error however often the store notifies.
  const auto token = store.observe([&] {
    if (errors.empty() || errors.back() != store.error) errors.push_back(store.error);
  });
  act(store.download(model("birch-v1")));
  // The observer refers to the local list. It is removed here so the action further down adds
  // nothing to it.
  store.unobserve(token);
  // The first empty entry is a notification from before the refusal. The last one is the
  // successful read wiping the refusal out.
  EXPECT_THAT(errors, ElementsAre(std::nullopt, std::optional<std::string>("A download is already running."), std::nullopt));
  EXPECT_EQ(store.toast, std::nullopt);
  // With the read failing too, its text replaces the action's.
  device.script("GET", orreryRoot + "models/manager", testing::json("", 200));
  act(store.download(model("birch-v1")));
  ASSERT_TRUE(store.error);
  EXPECT_EQ(store.error->rfind("Unexpected reply: ", 0), 0u) << *store.error;
  EXPECT_EQ(store.toast, std::nullopt);
}

TEST_F(ModelsStoreTest, ASecondActionWhileOneIsOnItsWaySendsNothing) {
  load();
  // The delay of 200 ms keeps the first post on its way while the second action starts.
  device.script("POST", orreryRoot + "models/active", [] {
    auto r = testing::json(R"({"ok":true})");
    r.delay = std::chrono::milliseconds(200);
    return r;
  }());
  std::optional<Outcome<int>> first, second;
  // start does not wait, unlike act, so both actions can be under way at once.
  start(done(store.select(model("juniper-v1"), false)), first);
  start(done(store.setFavorite(model("birch-v1"), true)), second);
  // Waits for both, since the second action must also come to an end and not hang when it sends
  // nothing.
  ASSERT_TRUE(loop.runUntil([&] { return first.has_value() && second.has_value(); }));
  EXPECT_EQ(device.requestsFor(orreryRoot + "models/active").size(), 1u);
  EXPECT_TRUE(device.requestsFor(orreryRoot + "models/preferences").empty());
  EXPECT_EQ(store.toast, "Juniper selected. It loads the next time the model starts.");
  EXPECT_FALSE(store.saving);
}

TEST_F(ModelsStoreTest, ADownloadRunsToTheEndOnTheDevice) {
  load();
  act(store.download(model("aspen-v2")));
  EXPECT_TRUE((*store.raw)["downloading"]->boolValue().value_or(false));
  // Nothing but reads happens in this loop, so the download must finish within five of them. The
  // limit keeps a download that never ends from looping forever.
  for (int i = 0; i < 5 && (*store.raw)["downloading"]->boolValue().value_or(false); ++i) load();
  EXPECT_TRUE(model("aspen-v2").installed);
  // The sample document starts with three installed models, and aspen-v2 makes four.
  EXPECT_EQ(tInt((*(*store.raw)["summary"])["installed"]), 4);
}

}  // namespace
}  // namespace larkspire::car
