// The model store over a scripted server on a virtual clock: events folded into rows, ended
// downloads lingering, the confirmation rule, picks, and failures of every kind in lastError.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

#include "TorvaneKit/ModelStore.h"
#include "platform/MainLoop.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

const std::string shaA(64, 'a');
const std::string shaB(64, 'b');
const std::string refA(40, '1');
const std::string refB(40, '2');

// A server whose replies, start failure, link and engine the test sets; it records commands.
class ScriptedServer final : public ServerControlling {
 public:
  const LinkEvent& link() const override { return link_; }
  const EngineEvent& engine() const override { return engine_; }
  void setLink(LinkEvent link) { set(link_, std::move(link)); }
  void setEngine(EngineEvent engine) { set(engine_, std::move(engine)); }
  platform::AsyncStream<ControlEvent> modelEvents() const override { return events; }
  platform::Async<ReplyEvent> send(ControlCommand command) override {
    sent.push_back(command);
    if (sendFailure) throw std::runtime_error(*sendFailure);
    ReplyEvent reply{std::nullopt, true, std::nullopt, {}};
    if (!replies.empty()) {
      reply = replies.front();
      replies.pop_front();
    }
    co_return reply;
  }
  platform::Async<void> startIfNeeded() override {
    ++starts;
    if (startFailure) throw std::runtime_error(*startFailure);
    co_return;
  }

  platform::AsyncStream<ControlEvent> events;
  std::vector<ControlCommand> sent;
  std::deque<ReplyEvent> replies;
  std::optional<std::string> startFailure;
  std::optional<std::string> sendFailure;
  int starts = 0;

 private:
  LinkEvent link_ = LinkEvent::waiting;
  EngineEvent engine_ = EngineEvent::none;
};

class ModelStoreTest : public ::testing::Test {
 protected:
  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scoped{clock};
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::unique_ptr<ModelStore> store = std::make_unique<ModelStore>(server);

  // A cancelled task ends on the loop's next turn: let the store's event task end before the
  // loop goes.
  void TearDown() override {
    store.reset();
    loop.runUntilIdle();
  }

  void deliver(ControlEvent event) {
    server->events.yield(std::move(event));
    loop.runUntilIdle();
  }
  static DownloadEvent download(const std::string& sha, std::string state) {
    DownloadEvent d;
    d.sha256 = sha;
    d.state = std::move(state);
    d.detail = "store unreachable";
    return d;
  }
  static CatalogEvent catalog() {
    CatalogEvent c;
    c.url = "http://127.0.0.1/index.json";
    c.defaultRef = refA;
    for (const auto& [name, ref] : {std::pair{"Alpha", refA}, std::pair{"Beta", refB}}) {
      CatalogModel m;
      m.name = name;
      m.ref = ref;
      m.sha256 = shaA;
      c.models.push_back(m);
    }
    return c;
  }
  ModelRow rowFor(const std::string& sha, std::optional<std::string> ref = std::nullopt) {
    ModelRow row;
    row.id = sha;
    row.sha256 = sha;
    row.ref = std::move(ref);
    return row;
  }
};

TEST_F(ModelStoreTest, EndedDownloadsLingerThreeSecondsThenLeaveAndFailedOnesStayUntilSomethingNewer) {
  deliver({download(shaA, "progress")});
  deliver({download(shaA, "done")});
  EXPECT_EQ(store->downloads().at(shaA).state, "done");
  clock.advance(2900ms);
  EXPECT_TRUE(store->downloads().contains(shaA));
  clock.advance(100ms);
  EXPECT_FALSE(store->downloads().contains(shaA));

  InventoryEvent inventory;
  inventory.models.push_back({shaB, 10, "/models/b.onnx", "Bee", std::nullopt, std::nullopt});
  deliver({inventory});
  deliver({download(shaB, "failed")});
  ASSERT_EQ(store->rows().size(), 1u);
  EXPECT_EQ(store->rows()[0].status, ModelStatus::downloadFailed("store unreachable"));
  clock.advance(5s);
  EXPECT_EQ(store->rows()[0].status, ModelStatus::downloadFailed("store unreachable"))
      << "a failure stays, to be read, while nothing newer is true of the model";
  deliver({inventory});
  EXPECT_EQ(store->rows()[0].status, ModelStatus::downloadFailed("store unreachable"))
      << "the file that was there when it failed is nothing new";
  deliver({download(shaB, "started")});
  clock.advance(5s);
  EXPECT_EQ(store->downloads().at(shaB).state, "started") << "the old timer leaves a new download alone";
  EXPECT_EQ(store->rows()[0].status.kind, ModelStatus::Kind::downloading);
}

// What ends a failed download's reason on its row: the model's file arriving, the engine at work
// on the model, and, for a download that found no room, a change of the free space its figures
// were read from; another model's news ends nothing.
TEST_F(ModelStoreTest, AFailedDownloadLeavesItsRowOnceSomethingNewerIsTrueOfTheModel) {
  const std::string noRoom = "There is no room left on this computer's disk to save the model: it needs 70.1 MB, "
                             "and 12 MB are free.";
  struct Case {
    const char* name;
    std::string detail;
    std::function<void()> newer;
  };
  const auto inventoryWith = [](std::vector<std::string> files, std::int64_t free) {
    InventoryEvent inventory;
    for (const auto& sha : files) inventory.models.push_back({sha, 10, "/models/" + sha.substr(0, 4), "M", std::nullopt, std::nullopt});
    inventory.disk.freeBytes = free;
    return inventory;
  };
  const std::vector<Case> cases{
      {"the file arrived", "store unreachable", [&] { deliver({inventoryWith({shaB, shaA}, 5'000'000)}); }},
      {"the engine loads it", "store unreachable",
       [&] {
         EngineEvent engine;
         engine.state = EngineState::loading;
         engine.sha256 = shaA;
         server->setEngine(engine);
         loop.runUntilIdle();
       }},
      {"space was freed", noRoom, [&] { deliver({inventoryWith({shaB}, 400'000'000)}); }},
  };
  // A new store with the catalogue, the engine idle and 5 MB free.
  const auto fresh = [&] {
    store.reset();
    loop.runUntilIdle();
    store = std::make_unique<ModelStore>(server);
    server->setEngine(EngineEvent::none);
    deliver({catalog()});
    deliver({inventoryWith({shaB}, 5'000'000)});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto failed = download(shaA, "failed");
    failed.detail = c.detail;
    deliver({failed});
    // The server reads the disk again after a failure; what it reads is not news.
    deliver({inventoryWith({shaB}, 5'000'000)});
    // Another model's news is not this one's.
    deliver({inventoryWith({shaB}, 5'000'000)});
    EngineEvent other;
    other.state = EngineState::ready;
    other.sha256 = shaB;
    server->setEngine(other);
    loop.runUntilIdle();
    clock.advance(10s);
    ASSERT_TRUE(store->downloads().contains(shaA));
    EXPECT_EQ(store->row(shaA)->status.kind, ModelStatus::Kind::failed);
    c.newer();
    EXPECT_FALSE(store->downloads().contains(shaA));
    EXPECT_NE(store->row(shaA)->status.kind, ModelStatus::Kind::failed);
  }
  // A failure that is not for want of room does not end with the free space.
  fresh();
  deliver({download(shaA, "failed")});
  deliver({inventoryWith({shaB}, 5'000'000)});
  deliver({inventoryWith({shaB}, 400'000'000)});
  EXPECT_EQ(store->row(shaA)->status, ModelStatus::downloadFailed("store unreachable"));
}

// The engine's failure to prepare a model stays on that model's row after the engine went on to
// another (the zavod's), until the engine works on it again, a download of it starts or its
// files are deleted.
TEST_F(ModelStoreTest, AnEngineFailureStaysOnItsRowAfterTheEngineMovesOn) {
  InventoryEvent inventory;
  inventory.models.push_back({shaA, 10, "/models/a", "Alpha", std::nullopt, std::nullopt});
  inventory.models.push_back({shaB, 10, "/models/b", "Beta", std::nullopt, std::nullopt});
  deliver({inventory});
  EngineEvent engine;
  engine.sha256 = shaA;
  engine.state = EngineState::failed;
  engine.detail = "HostError: Fused is not a registered function/op";
  server->setEngine(engine);
  engine.sha256 = shaB;
  engine.state = EngineState::building;
  engine.detail.clear();
  server->setEngine(engine);
  engine.state = EngineState::ready;
  server->setEngine(engine);
  loop.runUntilIdle();
  EXPECT_EQ(store->row(shaA)->status, ModelStatus::failed("HostError: Fused is not a registered function/op"));
  EXPECT_EQ(store->row(shaB)->status.kind, ModelStatus::Kind::loaded);

  engine.sha256 = shaA;
  engine.state = EngineState::building;
  server->setEngine(engine);
  loop.runUntilIdle();
  EXPECT_EQ(store->row(shaA)->status.kind, ModelStatus::Kind::preparing);
  EXPECT_TRUE(store->engineFailures().empty()) << "tried again";

  engine.state = EngineState::failed;
  server->setEngine(engine);
  server->setEngine(EngineEvent::none);
  loop.runUntilIdle();
  EXPECT_EQ(store->row(shaA)->status.kind, ModelStatus::Kind::failed);
  inventory.models.erase(inventory.models.begin());
  deliver({inventory});
  EXPECT_FALSE(store->row(shaA)) << "deleted: no row, and no failure kept for it";
  EXPECT_TRUE(store->engineFailures().empty());
}

TEST_F(ModelStoreTest, ImportsAreKeptOnePerPathInFirstOrder) {
  deliver({ImportEvent{"/tmp/one.onnx", "hashing", 0, std::nullopt, ""}});
  deliver({ImportEvent{"/tmp/two.onnx", "hashing", 0, std::nullopt, ""}});
  deliver({ImportEvent{"/tmp/one.onnx", "done", 1, shaA, ""}});
  ASSERT_EQ(store->imports().size(), 2u);
  EXPECT_EQ(store->imports()[0].state, "done");
  EXPECT_EQ(store->imports()[1].path, "/tmp/two.onnx");
}

TEST_F(ModelStoreTest, OtherEventsChangeNothing) {
  int notified = 0;
  store->observe([&] { ++notified; });
  deliver({HelloEvent{"1"}});
  deliver({ReplyEvent{}});
  deliver({StatsEvent{}});
  EXPECT_EQ(notified, 0);
}

TEST_F(ModelStoreTest, RowsFollowTheServersEngine) {
  deliver({catalog()});
  EXPECT_EQ(store->rows()[0].status.kind, ModelStatus::Kind::notDownloaded);
  server->setEngine({EngineState::ready, shaA, "", std::nullopt, 1, "", false, std::nullopt});
  loop.runUntilIdle();
  EXPECT_TRUE(store->rows()[0].isLoaded);
  server->setEngine(EngineEvent::none);
  loop.runUntilIdle();
  EXPECT_FALSE(store->rows()[0].isLoaded);
}

TEST_F(ModelStoreTest, ConfirmationOnlyWhenAnotherModelWouldReplaceTheServedOne) {
  const EngineEvent engineB{EngineState::ready, shaB, "", std::nullopt, 1, "", false, std::nullopt};
  const LinkEvent connected{LinkState::connected, "", std::nullopt, std::nullopt, "drive"};
  struct Case {
    const char* what;
    LinkEvent link;
    EngineEvent engine;
    std::optional<std::string> row;
    bool needs;
  };
  EngineEvent failedB = engineB;
  failedB.state = EngineState::failed;
  EngineEvent noneB = engineB;
  noneB.state = EngineState::none;
  EngineEvent noSha = engineB;
  noSha.sha256.reset();
  for (const Case& c : {Case{"another model while connected", connected, engineB, shaA, true},
                        Case{"engine failed on another model", connected, failedB, shaA, true},
                        Case{"row without checksum", connected, engineB, std::nullopt, true},
                        Case{"its own model", connected, engineB, shaB, false},
                        Case{"link waiting", LinkEvent::waiting, engineB, shaA, false},
                        Case{"engine none", connected, noneB, shaA, false},
                        Case{"engine without model", connected, noSha, shaA, false}}) {
    SCOPED_TRACE(c.what);
    server->setLink(c.link);
    server->setEngine(c.engine);
    ModelRow row;
    row.sha256 = c.row;
    EXPECT_EQ(store->useNeedsConfirmation(row), c.needs);
  }

  server->setLink(connected);
  server->setEngine(engineB);
  store->use(rowFor(shaA));
  loop.runUntilIdle();
  EXPECT_TRUE(server->sent.empty());
  EXPECT_FALSE(store->lastError());
  store->use(rowFor(shaA), true);
  loop.runUntilIdle();
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_EQ(server->sent[0], (ControlCommand{ControlCommand::Prepare{shaA, 4, std::nullopt}}));
}

TEST_F(ModelStoreTest, UsingARowPicksItsReferenceBeforeSending) {
  deliver({catalog()});
  EXPECT_EQ(store->row(shaA)->ref, refA) << "the first entry owns the checksum";
  store->use(rowFor(shaA, refB));
  EXPECT_EQ(store->row(shaA)->ref, refB) << "the pick changes at once";
  loop.runUntilIdle();
  EXPECT_EQ(server->sent.back(), (ControlCommand{ControlCommand::Prepare{shaA, 4, refB}}));
  store->use(rowFor(shaA));
  EXPECT_EQ(store->row(shaA)->ref, refB) << "a row without a reference leaves the picks";
  EXPECT_FALSE(store->row(std::nullopt));
}

TEST_F(ModelStoreTest, FailuresLandInLastError) {
  store->use(ModelRow{});
  EXPECT_EQ(store->lastError(),
            "The model index does not know that model's checksum. Refresh the model list and try again.");
  store->clearError();

  store->cancelDownload(ModelRow{});
  store->forget(ModelRow{}, true, true);
  loop.runUntilIdle();
  EXPECT_TRUE(server->sent.empty());
  EXPECT_FALSE(store->lastError());

  server->replies.push_back({std::nullopt, false, std::nullopt, {}});
  store->unload();
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "Torvane could not stop using the model.");

  server->replies.push_back({std::nullopt, false, "a benchmark is running", {}});
  store->forget(rowFor(shaA), true, false);
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "a benchmark is running");

  store->refreshCatalog();
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "a benchmark is running") << "a success does not clear the error";

  server->startFailure = "Torvane could not start its server: port busy";
  store->importModel("/tmp/a b.onnx");
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "Torvane could not start its server: port busy");
  EXPECT_EQ(server->sent.size(), 3u) << "nothing is sent when the start fails";

  server->startFailure.reset();
  server->sendFailure = "The server is not running.";
  store->refreshCatalog();
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "The server is not running.");
  EXPECT_EQ(server->sent.back(), (ControlCommand{ControlCommand::Catalog{true}}));
}

TEST_F(ModelStoreTest, CanUseByStatus) {
  using K = ModelStatus::Kind;
  struct Case {
    K kind;
    bool can;
  };
  for (const Case c : {Case{K::downloading, false}, Case{K::preparing, false}, Case{K::failed, true},
                       Case{K::unresolved, false}, Case{K::notDownloaded, true}, Case{K::downloaded, true},
                       Case{K::prepared, true}, Case{K::loaded, false}}) {
    auto row = rowFor(shaA);
    row.status = ModelStatus::of(c.kind);
    EXPECT_EQ(ModelStore::canUse(row), c.can) << static_cast<int>(c.kind);
    row.sha256.reset();
    EXPECT_FALSE(ModelStore::canUse(row));
  }
}

TEST_F(ModelStoreTest, APreviewStoreNeverSends) {
  auto preview = ModelStore::preview(catalog(), std::nullopt, {}, EngineEvent::none);
  ASSERT_EQ(preview->rows().size(), 2u);
  preview->refreshCatalog();
  preview->unload();
  preview->use(rowFor(shaA, refB));
  loop.runUntilIdle();
  EXPECT_FALSE(preview->lastError());
  EXPECT_EQ(preview->row(shaA)->ref, refB) << "picks still change";
  preview->use(ModelRow{});
  EXPECT_TRUE(preview->lastError());
}

TEST_F(ModelStoreTest, EqualCatalogueNotifiesOnce) {
  int notified = 0;
  store->observe([&] { ++notified; });
  deliver({catalog()});
  const int afterFirst = notified;
  EXPECT_GT(afterFirst, 0);
  deliver({catalog()});
  EXPECT_EQ(notified, afterFirst);
}

TEST_F(ModelStoreTest, EventsAfterTheStoreIsGoneAreDropped) {
  store.reset();
  server->events.yield({CatalogEvent{}});
  loop.runUntilIdle();
  clock.advance(5s);
  SUCCEED();
}

}  // namespace
}  // namespace torvane
