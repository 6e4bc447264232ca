// Building the model list from the catalogue, the phone's files, downloads and the engine, and
// the texts a row is shown with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TorvaneKit/ModelRow.h"

namespace torvane {
namespace {

// Full-length hashes of 64 characters. The length matters, because a file with a shorter identity
// is treated as an orphan even when it has a name.
const std::string shaA(64, 'a');
const std::string shaB(64, 'b');
const std::string shaC(64, 'c');
const std::string refA(40, '1');
const std::string refB(40, '2');

CatalogModel catalogModel(std::string name, std::string ref, std::optional<std::string> sha,
                          std::optional<std::int64_t> bytes = std::nullopt) {
  CatalogModel model;
  model.name = std::move(name);
  model.ref = std::move(ref);
  model.buildTime = "2026-03-01T10:00:00Z";
  model.sha256 = std::move(sha);
  model.bytes = bytes;
  return model;
}

CatalogEvent catalogOf(std::vector<CatalogModel> models, std::string defaultRef = "") {
  CatalogEvent catalog;
  catalog.url = "http://127.0.0.1/index.json";
  catalog.defaultRef = std::move(defaultRef);
  catalog.models = std::move(models);
  return catalog;
}

InventoryModel file(std::string sha, std::optional<std::string> name = std::nullopt, std::int64_t bytes = 100) {
  return {std::move(sha), bytes, "/models/x.onnx", std::move(name), std::nullopt, std::nullopt};
}

// The current flag separates an artifact that makes a row prepared from a stale one, which still
// counts as a file of the row but doesn't raise its status.
InventoryArtifact artifact(std::string sha, bool current) {
  InventoryArtifact a;
  a.sha256 = std::move(sha);
  a.key = a.sha256.substr(0, 16) + ".tag";
  a.current = current;
  return a;
}

// Stage, fraction and step are fixed, so a building or loading engine is expected to show as
// preparing("build", 0.25, "compiling"). The reason is left unset, and a failure then shows the
// detail.
EngineEvent engineOf(EngineState state, std::optional<std::string> sha, std::string detail = "") {
  return {state, std::move(sha), std::move(detail), "build", 0.25, "compiling", false, std::nullopt, std::nullopt};
}

// A failed engine with the person's words for it.
EngineEvent failedBecause(std::string sha, std::string detail, std::string reason) {
  EngineEvent engine = engineOf(EngineState::failed, std::move(sha), std::move(detail));
  engine.reason = std::move(reason);
  return engine;
}

// The fixed fraction and rate are the ones expected back in downloading(0.5, 1000).
DownloadEvent downloadOf(std::string sha, std::string state, std::string detail = "") {
  DownloadEvent d;
  d.sha256 = std::move(sha);
  d.state = std::move(state);
  d.frac = 0.5;
  d.rateBps = 1000;
  d.detail = std::move(detail);
  return d;
}

const LinkEvent connected{LinkState::connected, "", std::nullopt, std::nullopt, "drive", std::nullopt};

// The defaults describe a quiet phone: no downloads, no engine, a link still waiting and no picks.
// A test then names just the inputs it is about.
std::vector<ModelRow> build(const std::optional<CatalogEvent>& catalog, const std::optional<InventoryEvent>& inventory,
                            const std::map<std::string, DownloadEvent>& downloads = {},
                            const EngineEvent& engine = EngineEvent::none, const LinkEvent& link = LinkEvent::waiting,
                            const std::map<std::string, std::string>& picks = {}) {
  return ModelRowBuilder::build(catalog, inventory, downloads, engine, link, picks);
}

// Order of the rule: a download that is running or failed, then the engine if it holds this very
// hash, then a current artifact, then the file, and last not downloaded. A finished or cancelled
// download says nothing by itself and lets the later steps decide.
TEST(ModelRowBuilderTest, StatusRuleFirstMatchWins) {
  using K = ModelStatus::Kind;
  struct Case {
    const char* what;
    std::optional<std::string> download;
    EngineEvent engine;
    std::vector<InventoryArtifact> artifacts;
    bool hasFile;
    ModelStatus expected;
  };
  // Several cases set two sources at once to prove the order. With a failed download and a ready
  // engine for the same hash, the row shows the failure. With the engine on shaB, the row for shaA
  // ignores it and is prepared through its artifact.
  const std::vector<Case> cases{
      {"started download", "started", EngineEvent::none, {}, false, ModelStatus::downloading(0.5, 1000)},
      {"progress download", "progress", engineOf(EngineState::ready, shaA), {}, true, ModelStatus::downloading(0.5, 1000)},
      {"failed download beats a ready engine", "failed", engineOf(EngineState::ready, shaA), {}, true,
       ModelStatus::downloadFailed("no route")},
      {"done download falls through", "done", EngineEvent::none, {}, true, ModelStatus::of(K::downloaded)},
      {"cancelled download falls through", "cancelled", EngineEvent::none, {}, false, ModelStatus::of(K::notDownloaded)},
      {"building", std::nullopt, engineOf(EngineState::building, shaA), {}, true,
       ModelStatus::preparing("build", 0.25, "compiling")},
      {"loading", std::nullopt, engineOf(EngineState::loading, shaA), {}, true,
       ModelStatus::preparing("build", 0.25, "compiling")},
      {"ready", std::nullopt, engineOf(EngineState::ready, shaA), {}, true, ModelStatus::of(K::loaded)},
      {"engine failed", std::nullopt, engineOf(EngineState::failed, shaA, "bad graph"), {}, true,
       ModelStatus::failed("bad graph")},
      {"engine failed, in the person's words", std::nullopt, failedBecause(shaA, "bad graph", "No room."), {}, false,
       ModelStatus::failedBecause("No room.")},
      {"engine on another model", std::nullopt, engineOf(EngineState::ready, shaB), {artifact(shaA, true)}, true,
       ModelStatus::of(K::prepared)},
      {"stale artifact only", std::nullopt, EngineEvent::none, {artifact(shaA, false)}, true,
       ModelStatus::of(K::downloaded)},
      {"nothing", std::nullopt, EngineEvent::none, {}, false, ModelStatus::of(K::notDownloaded)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InventoryEvent inventory;
    if (c.hasFile) inventory.models.push_back(file(shaA, "A"));
    inventory.artifacts = c.artifacts;
    std::map<std::string, DownloadEvent> downloads;
    // Downloads are looked up by hash. The detail is given for each state, though just the failed
    // one is expected to show it.
    if (c.download) downloads[shaA] = downloadOf(shaA, *c.download, "no route");
    const auto rows = build(catalogOf({catalogModel("A", refA, shaA)}), inventory, downloads, c.engine);
    // Stops the test before rows[0] is read from an empty list.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, c.expected);
  }
  // Without a file and engine event built with no stage, the stage reads empty.
  const auto rows = build(catalogOf({catalogModel("A", refA, shaA)}), std::nullopt, {},
                          EngineEvent{EngineState::building, shaA, "", std::nullopt, 0.1, "m", false, std::nullopt, std::nullopt});
  EXPECT_EQ(rows[0].status, ModelStatus::preparing("", 0.1, "m"));
}

// Rows are made unique by reference, not by hash: "Again" repeats refA and is dropped although its
// hash differs. An entry with no hash can't be matched to files, downloads or the engine, so it
// stays unresolved, but it can still be the default because that is decided by reference.
TEST(ModelRowBuilderTest, CatalogueRowsFirstReferenceWinsAndUnhashedAreUnresolved) {
  const auto rows = build(catalogOf({catalogModel("First", refA, shaA, 10), catalogModel("Again", refA, shaB),
                                     catalogModel("Unknown hash", refB, std::nullopt)},
                                    refB),
                          std::nullopt, {}, engineOf(EngineState::ready, shaA), connected);
  ASSERT_EQ(rows.size(), 2u);
  // The "ref:" prefix marks a catalogue row's id. Rows made from files use the bare hash, as the
  // test of further files shows.
  EXPECT_EQ(rows[0].id, "ref:" + refA);
  EXPECT_EQ(rows[0].name, "First");
  EXPECT_TRUE(rows[0].isLoaded);
  EXPECT_TRUE(rows[0].isRequestedByZavod);
  EXPECT_FALSE(rows[0].isDefault);
  EXPECT_EQ(rows[1].status, ModelStatus::of(ModelStatus::Kind::unresolved));
  EXPECT_TRUE(rows[1].isDefault);
  EXPECT_FALSE(rows[1].isLoaded);
  EXPECT_FALSE(rows[1].isRequestedByZavod);
  EXPECT_TRUE(rows[1].preparedFor.empty());
}

// Two catalogue entries may point to the same file. Showing both as loaded would be misleading, so
// the engine's state goes to one owner: the first entry, unless a pick for that hash names another
// reference.
TEST(ModelRowBuilderTest, SharedHashShowsLiveStateOnlyOnItsOwner) {
  InventoryEvent inventory;
  inventory.models.push_back(file(shaA, "A"));
  inventory.artifacts.push_back(artifact(shaA, true));
  const auto catalog = catalogOf({catalogModel("One", refA, shaA), catalogModel("Two", refB, shaA)});
  const std::map<std::string, DownloadEvent> downloads;
  const auto engine = engineOf(EngineState::ready, shaA);
  using K = ModelStatus::Kind;

  auto rows = build(catalog, inventory, downloads, engine, connected);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status.kind, K::loaded);
  EXPECT_TRUE(rows[0].isLoaded);
  // The row that isn't the owner skips the engine step of the status rule and lands on the next
  // match, here the current artifact. Files and artifacts are still shared by both.
  EXPECT_EQ(rows[1].status.kind, K::prepared);
  EXPECT_FALSE(rows[1].isLoaded);
  EXPECT_FALSE(rows[1].isRequestedByZavod);
  EXPECT_EQ(rows[0].preparedFor, rows[1].preparedFor);

  // The pick maps the hash to refB, which moves both the loaded state and the zavod's request to
  // the second row. The order of the rows doesn't change.
  rows = build(catalog, inventory, downloads, engine, connected, {{shaA, refB}});
  EXPECT_EQ(rows[0].status.kind, K::prepared);
  EXPECT_EQ(rows[1].status.kind, K::loaded);
  EXPECT_TRUE(rows[1].isRequestedByZavod);

  // Requested by the zavod only while the link is connected.
  rows = build(catalog, inventory, downloads, engine, LinkEvent::waiting);
  EXPECT_TRUE(rows[0].isLoaded);
  EXPECT_FALSE(rows[0].isRequestedByZavod);
}

// Three groups in a fixed order: catalogue rows, then files with a name and a full hash, then
// orphans. Sorting is done within a group, so "short id" comes after "model 10" because it is an
// orphan, not because of its spelling.
TEST(ModelRowBuilderTest, FurtherFilesNamedThenOrphansEachSortedByName) {
  InventoryEvent inventory;
  const std::string shaD(64, 'd'), shaE(64, 'e'), shaF(64, 'f');
  // The shaA file has its own name but gets no row, as the catalogue entry with that hash already
  // covers it and shows "Cat".
  inventory.models = {file(shaB, "model 10"), file(shaC, "Model 2"), file(shaD, std::nullopt), file(shaA, "in catalogue"),
                      file("0123456789abcdef", "short id")};
  // Neither hash has a model file, yet each artifact yields a row, so leftovers stay visible. The
  // name is built from the first 16 characters of the hash.
  inventory.artifacts = {artifact(shaE, true), artifact(shaF, false)};
  const auto rows = build(catalogOf({catalogModel("Cat", refA, shaA)}), inventory);
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Cat", "Model 2", "model 10", "short id",
                                             "Unknown model dddddddddddddddd", "Unknown model eeeeeeeeeeeeeeee",
                                             "Unknown model ffffffffffffffff"}));
  const auto& named = rows[1];
  EXPECT_EQ(named.id, shaC);
  EXPECT_TRUE(named.isLocal);
  EXPECT_FALSE(named.isOrphan);
  EXPECT_EQ(named.status.kind, ModelStatus::Kind::downloaded);
  // Local and orphan aren't opposites: having a name makes this row local, while its 16-character
  // identity makes it an orphan. The next row is the reverse case, a full hash without a name, and
  // is an orphan that isn't local.
  EXPECT_TRUE(rows[3].isLocal);
  EXPECT_TRUE(rows[3].isOrphan) << "a name does not save an identity that is not a full SHA-256";
  EXPECT_TRUE(rows[4].isOrphan);
  EXPECT_FALSE(rows[4].isLocal);
  EXPECT_EQ(rows[5].status.kind, ModelStatus::Kind::prepared);
  // A stale artifact alone gives the same status as having nothing, so the status can't tell
  // whether there is something to delete. The check for files below does.
  EXPECT_EQ(rows[6].status.kind, ModelStatus::Kind::notDownloaded);
  EXPECT_TRUE(rows[6].hasFiles(inventory)) << "a stale artifact is a file of the row";
}

// The model the connected zavod asks for that could not reach the phone (no catalogue entry, no
// file) has a row of its own saying why, as an uploaded model; not once the zavod is gone or asks
// for another, nor for a failure without the person's words, nor for a model that failed to
// prepare (deleted since).
TEST(ModelRowBuilderTest, TheZavodsModelThatFailedOffThePhoneHasARowSayingWhy) {
  const std::string why = "There is no room left on this computer's disk to save the model.";
  const auto catalog = catalogOf({catalogModel("A", refA, shaA)});
  // Copies the connected link and sets just the model asked for, so the cases below differ from
  // this one by a single condition where possible.
  LinkEvent asking = connected;
  asking.asks = shaB;
  // The inventory is present but empty, and the catalogue lists shaA alone. The second row can
  // thus come from nothing but the engine's failure together with the zavod's request.
  auto rows = build(catalog, InventoryEvent{}, {}, failedBecause(shaB, "not enough free space", why), asking);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].sha256, shaB);
  EXPECT_EQ(rows[1].status, ModelStatus::failedBecause(why));
  EXPECT_TRUE(rows[1].isOrphan);
  EXPECT_TRUE(rows[1].isRequestedByZavod);
  EXPECT_FALSE(rows[1].hasFiles(InventoryEvent{}));

  // No link is passed, so the waiting default applies and the request is void. One row means that
  // the catalogue entry alone is left.
  EXPECT_EQ(build(catalog, InventoryEvent{}, {}, failedBecause(shaB, "not enough free space", why)).size(), 1u);
  EXPECT_EQ(build(catalog, InventoryEvent{}, {}, failedBecause(shaB, "not enough free space", why), connected).size(), 1u)
      << "the zavod asks for another";
  EXPECT_EQ(build(catalog, InventoryEvent{}, {}, engineOf(EngineState::failed, shaB, "bad graph"), asking).size(), 1u);
  // The link still asks for shaB and the failure has a reason, so what differs is the failure's
  // text. A model that arrived and couldn't be read gets no row of its own.
  EXPECT_EQ(build(catalog, InventoryEvent{}, {},
                  failedBecause(shaB, "bad graph", "This file isn't an ONNX model the server can read."), asking)
                .size(),
            1u);
}

// A missing catalogue size is taken from the file with the same hash, giving 4242. The second
// entry has no file and keeps its own 7.
TEST(ModelRowBuilderTest, CatalogueSizeFallsBackToTheFile) {
  InventoryEvent inventory;
  inventory.models.push_back(file(shaA, "A", 4242));
  const auto rows = build(catalogOf({catalogModel("A", refA, shaA), catalogModel("B", refB, shaB, 7)}), inventory);
  EXPECT_EQ(rows[0].bytes, 4242);
  EXPECT_EQ(rows[1].bytes, 7);
}

// Two sources count: a file in the inventory with the row's hash, or an artifact already attached
// to the row. The second is enough even when no inventory has been received, and a stale artifact
// serves as well as a current one.
TEST(ModelRowBuilderTest, HasFiles) {
  InventoryEvent inventory;
  inventory.models.push_back(file(shaA));
  ModelRow row;
  EXPECT_FALSE(row.hasFiles(inventory)) << "no SHA-256";
  row.sha256 = shaA;
  EXPECT_TRUE(row.hasFiles(inventory));
  EXPECT_FALSE(row.hasFiles(std::nullopt));
  row.sha256 = shaB;
  EXPECT_FALSE(row.hasFiles(inventory));
  row.preparedFor.push_back(artifact(shaB, false));
  EXPECT_TRUE(row.hasFiles(std::nullopt));
}

// Runs of digits compare as numbers and letters without regard to case. So 2 comes before 10, and
// "x9" before "x010" because leading zeros don't add to the value. Names that differ just in case
// compare equal, so the result alone can't tell them apart.
TEST(ModelRowBuilderTest, NamesCompareAsAFileBrowserDoes) {
  EXPECT_LT(ModelRowBuilder::compareNames("Model 2", "model 10"), 0);
  EXPECT_LT(ModelRowBuilder::compareNames("a", "B"), 0);
  EXPECT_EQ(ModelRowBuilder::compareNames("ABC", "abc"), 0);
  EXPECT_LT(ModelRowBuilder::compareNames("x9", "x010"), 0);
  EXPECT_LT(ModelRowBuilder::compareNames("x", "x1"), 0);
}

// The date must close the name and have a month in letters, a day of one or two digits and a year
// of four. "(March 123, 2026)" and "(March 3, 26)" each break one of these and stay. A name that
// is nothing but a date is kept, since removing it would leave the row blank.
TEST(ModelRowTest, DisplayNameRemovesOnlyATrailingDate) {
  struct Case {
    const char* name;
    const char* shown;
  };
  for (const Case c : {Case{"North Star (March 3, 2026)", "North Star"}, Case{"North Star (Mar 13, 2026)", "North Star"},
                       Case{"North Star (beta)", "North Star (beta)"},
                       Case{"North Star (March 3, 2026) v2", "North Star (March 3, 2026) v2"},
                       Case{"North Star (03 3, 2026)", "North Star (03 3, 2026)"},
                       Case{"North Star (March 123, 2026)", "North Star (March 123, 2026)"},
                       Case{"North Star (March 3, 26)", "North Star (March 3, 26)"},
                       Case{"(March 3, 2026)", "(March 3, 2026)"}, Case{"", ""}}) {
    ModelRow row;
    row.name = c.name;
    EXPECT_EQ(row.displayName(), c.shown) << c.name;
  }
}

// The day shown depends on the time zone, so it is fixed to UTC first, and tzset makes the C
// library take up the new value. Without this the results would vary with the machine.
TEST(BuildTimeTest, ReadsInternetDatesWithAndWithoutFractions) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(BuildTime::text("2026-03-01T10:00:00Z"), "Mar 1, 2026");
  EXPECT_EQ(BuildTime::text("2026-03-01T10:00:00.250Z"), "Mar 1, 2026");
  // The offset is applied before the day is taken: 23:30 at two hours behind UTC is 01:30 on the
  // next day.
  EXPECT_EQ(BuildTime::text("2026-03-01T23:30:00-02:00"), "Mar 2, 2026");
  EXPECT_EQ(BuildTime::date("2026-03-01T10:00:00.5Z").value() - BuildTime::date("2026-03-01T10:00:00Z").value(),
            std::chrono::milliseconds(500));
  // Text that can't be read gives an empty string, so a row shows no date rather than a wrong one.
  // A time without a zone is refused, as are month 13 and a decimal point with no digits after it.
  for (const std::optional<std::string>& bad :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"2026-03-01"},
        std::optional<std::string>{"2026-03-01T10:00:00"}, std::optional<std::string>{"2026-13-01T10:00:00Z"},
        std::optional<std::string>{"yesterday"}, std::optional<std::string>{"2026-03-01T10:00:00.Z"}}) {
    EXPECT_EQ(BuildTime::text(bad), "") << bad.value_or("(none)");
  }
}

// Terminal means that no further progress is expected. "paused" isn't terminal, because such a
// download can still go on.
TEST(DownloadEventTest, TerminalStates) {
  for (const char* state : {"done", "failed", "cancelled"}) EXPECT_TRUE(isTerminal(downloadOf(shaA, state))) << state;
  for (const char* state : {"started", "progress", "paused"}) EXPECT_FALSE(isTerminal(downloadOf(shaA, state))) << state;
}

}  // namespace
}  // namespace torvane
