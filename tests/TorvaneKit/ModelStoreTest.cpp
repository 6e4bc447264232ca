// The model store over a scripted server on a virtual clock: events folded into rows, ended
// downloads lingering, the confirmation rule, picks, and failures of every kind in lastError.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

#include "TorvaneKit/DownloadFailure.h"
#include "TorvaneKit/ModelStore.h"
#include "platform/MainLoop.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

// Checksums here are 64 characters and references 40. The values differ in their one repeated
// character, so a mix-up between two models or between a checksum and a reference fails the
// comparison.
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
  // Returned by value, while the tests yield into the member itself, so the copies have to share
  // one stream for an event to reach the store.
  platform::AsyncStream<ControlEvent> modelEvents() const override { return events; }
  // A coroutine, so a thrown failure surfaces where the reply is awaited. The command is recorded
  // before the failure is raised, so a failed send still counts in the list of sent commands. With
  // no scripted reply queued, the answer is a plain success.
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
  // The attempt is counted before it can fail, so a refused start is counted as well.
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
  // The order of these members matters: they are destroyed in reverse, so the store goes before
  // the server, and the clock and loop outlive both.
  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scoped{clock};
  // Shared with the store, so the count of owners tells whether a store that is gone still holds
  // it.
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::unique_ptr<ModelStore> store = std::make_unique<ModelStore>(server);

  // A cancelled task ends on the loop's next turn: let the store's event task end before the
  // loop goes.
  void TearDown() override {
    store.reset();
    loop.runUntilIdle();
  }

  // Yielding only queues the event; the loop has to run before the store has folded it in and a
  // test can look at the result.
  void deliver(ControlEvent event) {
    server->events.yield(std::move(event));
    loop.runUntilIdle();
  }
  // The detail is filled in for every state, but the tests read it only on failed downloads, where
  // it becomes the reason on the row.
  static DownloadEvent download(const std::string& sha, std::string state) {
    DownloadEvent d;
    d.sha256 = sha;
    d.state = std::move(state);
    d.detail = "store unreachable";
    return d;
  }
  // Both entries carry the same checksum under different references, so the catalogue gives two
  // rows, and a lookup by checksum has to choose one reference.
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
  // The status is left at its default and the reference is empty unless given, which stands for a
  // row that says nothing about the pick.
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
  // 2900 ms is 100 ms short of the limit, so the ended download is still listed; the next advance
  // reaches exactly 3000 ms and it is gone.
  clock.advance(2900ms);
  EXPECT_TRUE(store->downloads().contains(shaA));
  clock.advance(100ms);
  EXPECT_FALSE(store->downloads().contains(shaA));

  // The file is in the inventory before the download fails, so the row exists on its own and the
  // failure is laid over its status.
  InventoryEvent inventory;
  inventory.models.push_back({shaB, 10, "/models/b.onnx", "Bee", std::nullopt, std::nullopt});
  deliver({inventory});
  deliver({download(shaB, "failed")});
  ASSERT_EQ(store->rows().size(), 1u);
  EXPECT_EQ(store->rows()[0].status, ModelStatus::downloadFailed("store unreachable"));
  // Five seconds is past the three that remove a finished download, which shows that a failed one
  // is not put on that timer.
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
  // Of the three cases only this one differs in its detail, and no separate room figures are set
  // on the event, so the store has to recognise the want of room from this wording.
  const std::string noRoom = "There is no room left on this computer's disk to save the model: it needs 70.1 MB, "
                             "and 12 MB are free.";
  struct Case {
    const char* name;
    std::string detail;
    std::function<void()> newer;
  };
  // Builds an inventory from the files present and the free bytes, the two things whose change may
  // end a failure. The path uses the first four characters of the checksum, as in /models/aaaa.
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
         // Loading is enough to count as work on the model; the engine need not be ready for the
         // old failure to leave the row.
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
    // The old store is dropped, and its tasks are run to their end, before the engine is reset, so
    // it sees nothing of the next case. The reset itself is needed because a case leaves the
    // engine on some model. The inventory comes before the failure, so 5,000,000 free bytes is the
    // figure that later ones are compared with.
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
    // The checksum is shaA, which the catalogue lists but the starting inventory lacks, so its
    // file can arrive later as something new.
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
    // Ten seconds is well past the linger, so if the failure leaves after this it is the news that
    // ended it and not a timer.
    clock.advance(10s);
    // Fatal on purpose: the next check dereferences the row, and the news that follows means
    // nothing unless the failure is still there.
    ASSERT_TRUE(store->downloads().contains(shaA));
    EXPECT_EQ(store->row(shaA)->status.kind, ModelStatus::Kind::failed);
    c.newer();
    EXPECT_FALSE(store->downloads().contains(shaA));
    EXPECT_NE(store->row(shaA)->status.kind, ModelStatus::Kind::failed);
  }
  // A failure that is not for want of room does not end with the free space.
  fresh();
  // The same jump from 5,000,000 to 400,000,000 bytes that ended the no-room failure above; with
  // this detail it has to change nothing.
  deliver({download(shaA, "failed")});
  deliver({inventoryWith({shaB}, 5'000'000)});
  deliver({inventoryWith({shaB}, 400'000'000)});
  EXPECT_EQ(store->row(shaA)->status, ModelStatus::downloadFailed("store unreachable"));
}

// A download that failed for want of a known room stays failed while the model does not fit,
// however the free space moves (a megabyte more, a megabyte and a half less), its reason saying
// the free space of the latest inventory; once the model fits, the row offers it again.
TEST_F(ModelStoreTest, ANoRoomFailureStaysUntilTheModelFitsAndSaysTheFreeSpaceOfNow) {
  // The room needed is the model's size plus a spare that must stay free: 6,000,000 + 67,108,864 =
  // 73,108,864 bytes.
  const std::int64_t spare = 67'108'864;
  const std::int64_t needed = 6'000'000 + spare;
  const auto withFree = [](std::int64_t free) {
    InventoryEvent inventory;
    inventory.disk.freeBytes = free;
    return inventory;
  };
  // The catalogue gives shaA a row to carry the failure, and the first inventory sets the free
  // space the failure starts from.
  deliver({catalog()});
  deliver({withFree(4'150'000)});
  auto failed = download(shaA, "failed");
  failed.total = 6'000'000;
  failed.detail = downloadFailure::noRoom(needed, 4'150'000, spare);
  // The figures travel beside the sentence, so the store can compare later free space with the
  // need and write the reason anew.
  failed.room = DownloadRoom{needed, spare};
  deliver({failed});
  struct Step {
    std::int64_t free;
    const char* says;  // the free space the reason gives; none once the model fits
  };
  // Against the 4,150,000 bytes at the failure, the second step is 1,050,000 more and the third
  // 1,550,000 less. The last two mark the boundary: one byte short still fails, exactly the needed
  // amount fits. The fitting step has to come last, because it removes the failure the others look
  // at.
  for (const Step& step : {Step{4'150'000, "4.1 MB"}, Step{5'200'000, "5.2 MB"}, Step{2'600'000, "2.6 MB"},
                           Step{needed - 1, "73.1 MB"}, Step{needed, nullptr}}) {
    SCOPED_TRACE(step.free);
    deliver({withFree(step.free)});
    // Time alone must neither end the failure nor bring it back, so each step is judged ten
    // seconds later.
    clock.advance(10s);
    const ModelStatus status = store->row(shaA)->status;
    // Once the model fits, the download entry goes as well as the reason, and the row falls back
    // to what the catalogue and inventory say of it.
    if (!step.says) {
      EXPECT_EQ(status.kind, ModelStatus::Kind::notDownloaded) << status.reason;
      EXPECT_FALSE(store->downloads().contains(shaA));
      continue;
    }
    ASSERT_EQ(status.kind, ModelStatus::Kind::failed);
    EXPECT_EQ(status.reason, downloadFailure::noRoom(needed, step.free, spare));
    // The check above uses the same function on both sides, so this one compares with written
    // figures: 4,150,000 bytes must read 4.1 MB, not 4.2, and 73,108,863 must read 73.1 MB.
    EXPECT_NE(status.reason.find(", and " + std::string(step.says) + " are free."), std::string::npos) << status.reason;
    EXPECT_TRUE(status.retryCannotMend());
    EXPECT_FALSE(ModelStore::canUse(*store->row(shaA))) << "no Get that would fail again";
  }
}

// The engine's failure to prepare a model stays on that model's row after the engine went on to
// another (the zavod's), until the engine works on it again, a download of it starts or its
// files are deleted.
TEST_F(ModelStoreTest, AnEngineFailureStaysOnItsRowAfterTheEngineMovesOn) {
  // Both files are in the inventory, so each model has a row whatever the engine does, and a
  // failure can be seen on one while the other is served.
  InventoryEvent inventory;
  inventory.models.push_back({shaA, 10, "/models/a", "Alpha", std::nullopt, std::nullopt});
  inventory.models.push_back({shaB, 10, "/models/b", "Beta", std::nullopt, std::nullopt});
  deliver({inventory});
  EngineEvent engine;
  engine.sha256 = shaA;
  engine.state = EngineState::failed;
  engine.detail = "HostError: Fused is not a registered function/op";
  // The failed state is replaced twice before the loop runs. The store therefore has to take in
  // every change the server makes; reading only the latest engine state would lose this failure.
  server->setEngine(engine);
  engine.sha256 = shaB;
  engine.state = EngineState::building;
  // The event object is reused, so the text is cleared to keep the first model's failure from
  // travelling with the second model's states.
  engine.detail.clear();
  server->setEngine(engine);
  engine.state = EngineState::ready;
  server->setEngine(engine);
  loop.runUntilIdle();
  EXPECT_EQ(store->row(shaA)->status, ModelStatus::failed("HostError: Fused is not a registered function/op"));
  EXPECT_EQ(store->row(shaB)->status.kind, ModelStatus::Kind::loaded);

  // The engine back at work on shaA outranks the kept failure: the row turns to preparing and the
  // kept entry is erased, not just hidden.
  engine.sha256 = shaA;
  engine.state = EngineState::building;
  server->setEngine(engine);
  loop.runUntilIdle();
  EXPECT_EQ(store->row(shaA)->status.kind, ModelStatus::Kind::preparing);
  EXPECT_TRUE(store->engineFailures().empty()) << "tried again";

  // The detail is still empty from the clearing above, so this also shows that a failure without a
  // text is kept once the engine is idle again.
  engine.state = EngineState::failed;
  server->setEngine(engine);
  server->setEngine(EngineEvent::none);
  loop.runUntilIdle();
  EXPECT_EQ(store->row(shaA)->status.kind, ModelStatus::Kind::failed);
  // The first entry is shaA. No catalogue was delivered in this test, so without its file nothing
  // is left to give the model a row.
  inventory.models.erase(inventory.models.begin());
  deliver({inventory});
  EXPECT_FALSE(store->row(shaA)) << "deleted: no row, and no failure kept for it";
  EXPECT_TRUE(store->engineFailures().empty());
}

TEST_F(ModelStoreTest, ImportsAreKeptOnePerPathInFirstOrder) {
  deliver({ImportEvent{"/tmp/one.onnx", "hashing", 0, std::nullopt, ""}});
  deliver({ImportEvent{"/tmp/two.onnx", "hashing", 0, std::nullopt, ""}});
  // The third event has the path of the first, so it replaces that entry in place: two entries
  // remain, and the finished one keeps index 0 instead of moving to the end.
  deliver({ImportEvent{"/tmp/one.onnx", "done", 1, shaA, ""}});
  ASSERT_EQ(store->imports().size(), 2u);
  EXPECT_EQ(store->imports()[0].state, "done");
  EXPECT_EQ(store->imports()[1].path, "/tmp/two.onnx");
}

// These kinds arrive on the same stream as the model events, so the store has to pass over them
// without waking its observers.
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
  // The inventory was never delivered, so the engine's word alone makes the row loaded, and the
  // engine going idle is enough to take that back.
  server->setEngine({EngineState::ready, shaA, "", std::nullopt, 1, "", false, std::nullopt, std::nullopt});
  loop.runUntilIdle();
  EXPECT_TRUE(store->rows()[0].isLoaded);
  server->setEngine(EngineEvent::none);
  loop.runUntilIdle();
  EXPECT_FALSE(store->rows()[0].isLoaded);
}

// Confirmation needs all of these: a connected link, an engine state other than none, a model
// named by the engine, and a row whose checksum differs from it. A row without a checksum counts
// as different, so with shaB served it asks, while a row for shaB does not.
TEST_F(ModelStoreTest, ConfirmationOnlyWhenAnotherModelWouldReplaceTheServedOne) {
  const EngineEvent engineB{EngineState::ready, shaB, "", std::nullopt, 1, "", false, std::nullopt, std::nullopt};
  const LinkEvent connected{LinkState::connected, "", std::nullopt, std::nullopt, "drive", std::nullopt};
  struct Case {
    const char* what;
    LinkEvent link;
    EngineEvent engine;
    std::optional<std::string> row;
    bool needs;
  };
  // Each variant changes one field of the serving engine, so a wrong answer points at a single
  // condition.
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
  // Left unconfirmed, the call sends nothing and reports no error, so the caller has to ask first
  // by way of useNeedsConfirmation. The same call with true goes through and sends one Prepare.
  store->use(rowFor(shaA));
  loop.runUntilIdle();
  EXPECT_TRUE(server->sent.empty());
  EXPECT_FALSE(store->lastError());
  store->use(rowFor(shaA), true);
  loop.runUntilIdle();
  ASSERT_EQ(server->sent.size(), 1u);
  EXPECT_EQ(server->sent[0], (ControlCommand{ControlCommand::Prepare{shaA, 4, std::nullopt}}));
}

// A model used here while the zavod is served another is the zavod's pick for its next
// greeting, also once its link has ended; what the zavod then does with it is what the row says:
// asking for it takes the pick up, asking for its own model and being served it is told, and a
// model whose engine fails is no pick at all.
TEST_F(ModelStoreTest, APickForTheZavodFollowsWhatTheZavodAsksForWhenItComesBack) {
  // A failure text is set only for the failed state; none returns the shared idle event and
  // ignores the checksum given.
  const auto engine = [](EngineState state, const std::string& sha) {
    if (state == EngineState::none) return EngineEvent::none;
    return EngineEvent{
        .state = state, .sha256 = sha, .detail = state == EngineState::failed ? "fused op" : "", .frac = 1};
  };
  // The last field is the model the zavod asks for; empty means it has not asked, which is not the
  // same as asking for its own.
  const auto link = [](LinkState state, std::optional<std::string> asks) {
    return LinkEvent{state, "", std::nullopt, std::nullopt, "drive", std::move(asks)};
  };
  struct Row {
    bool picked;
    bool kept;
    ModelStatus::Kind kind;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<LinkEvent, EngineEvent>> then;
    Row row;
  };
  using K = ModelStatus::Kind;
  // Each case lists link and engine pairs applied in order, then the flags and status expected on
  // the picked row. Being kept to its own model needs the whole sequence: the link ended, came
  // back, asked for shaA, and shaA became ready. Stop at loading, leave out the ask, or never
  // break the link, and the flag stays false. Once the pick is asked for, it stays dropped even
  // when shaA is served again.
  const std::vector<Case> cases{
      {"the zavod stays, asking for its own model", {{link(LinkState::connected, shaA), engine(EngineState::ready, shaA)}},
       {true, false, K::downloaded}},
      {"the zavod leaves",
       {{link(LinkState::disconnected, std::nullopt), engine(EngineState::ready, shaA)},
        {link(LinkState::waiting, std::nullopt), engine(EngineState::ready, shaA)}},
       {true, false, K::downloaded}},
      {"it comes back and has not asked yet",
       {{link(LinkState::disconnected, std::nullopt), engine(EngineState::ready, shaA)},
        {link(LinkState::connected, std::nullopt), engine(EngineState::ready, shaA)}},
       {true, false, K::downloaded}},
      {"it comes back, asks for its own model and is served it",
       {{link(LinkState::disconnected, std::nullopt), engine(EngineState::ready, shaA)},
        {link(LinkState::connected, std::nullopt), engine(EngineState::none, {})},
        {link(LinkState::connected, shaA), engine(EngineState::loading, shaA)},
        {link(LinkState::connected, shaA), engine(EngineState::ready, shaA)}},
       {true, true, K::downloaded}},
      {"it comes back and asks for its own model, not yet ready",
       {{link(LinkState::disconnected, std::nullopt), engine(EngineState::none, {})},
        {link(LinkState::connected, shaA), engine(EngineState::loading, shaA)}},
       {true, false, K::downloaded}},
      {"it comes back and asks for the pick",
       {{link(LinkState::disconnected, std::nullopt), engine(EngineState::ready, shaA)},
        {link(LinkState::connected, shaB), engine(EngineState::ready, shaA)},
        {link(LinkState::connected, shaB), engine(EngineState::ready, shaB)},
        {link(LinkState::connected, shaB), engine(EngineState::ready, shaA)}},
       {false, false, K::downloaded}},
      {"the pick cannot be prepared", {{link(LinkState::connected, shaA), engine(EngineState::failed, shaB)},
                                       {link(LinkState::connected, shaA), engine(EngineState::ready, shaA)}},
       {false, false, K::failed}},
  };
  InventoryEvent inventory;
  inventory.models.push_back({shaA, 10, "/models/a", "Zavod's", std::nullopt, std::nullopt});
  inventory.models.push_back({shaB, 10, "/models/b", "Picked", std::nullopt, std::nullopt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old store goes before the link and engine return to their starting point, so it cannot
    // take the reset as part of the previous case.
    store.reset();
    loop.runUntilIdle();
    server->setLink(link(LinkState::connected, shaA));
    server->setEngine(engine(EngineState::ready, shaA));
    store = std::make_unique<ModelStore>(server);
    deliver({inventory});
    // Confirmed, because the link is connected and the engine serves shaA; without the true this
    // call would be held back and no pick made.
    store->use(*store->row(shaB), true);
    // Prepared, then the zavod's model served again.
    for (const EngineEvent& e : {engine(EngineState::building, shaB), engine(EngineState::ready, shaB), engine(EngineState::ready, shaA)})
      server->setEngine(e);
    loop.runUntilIdle();
    // Every case starts from a standing pick that survived shaA being served again; without it the
    // cases expecting no pick would pass for nothing.
    ASSERT_TRUE(store->row(shaB)->isPickedForZavod);
    // The loop runs after every pair, so the store handles each step by itself and in order, not
    // just the final state.
    for (const auto& [l, e] : c.then) {
      server->setLink(l);
      server->setEngine(e);
      loop.runUntilIdle();
    }
    const ModelRow row = *store->row(shaB);
    EXPECT_EQ(row.isPickedForZavod, c.row.picked);
    EXPECT_EQ(row.zavodKeptItsOwn, c.row.kept);
    EXPECT_EQ(row.status.kind, c.row.kind);
  }
}

TEST_F(ModelStoreTest, UsingARowPicksItsReferenceBeforeSending) {
  deliver({catalog()});
  EXPECT_EQ(store->row(shaA)->ref, refA) << "the first entry owns the checksum";
  // No confirmation is needed, since link and engine are at their idle defaults. The reference is
  // read back before the loop runs, so the pick must change inside the call, and the Prepare sent
  // later carries it.
  store->use(rowFor(shaA, refB));
  EXPECT_EQ(store->row(shaA)->ref, refB) << "the pick changes at once";
  loop.runUntilIdle();
  EXPECT_EQ(server->sent.back(), (ControlCommand{ControlCommand::Prepare{shaA, 4, refB}}));
  store->use(rowFor(shaA));
  EXPECT_EQ(store->row(shaA)->ref, refB) << "a row without a reference leaves the picks";
  EXPECT_FALSE(store->row(std::nullopt));
}

TEST_F(ModelStoreTest, FailuresLandInLastError) {
  // Without a checksum there is nothing to send, and the error is set within the call: it is read
  // before the loop runs.
  store->use(ModelRow{});
  EXPECT_EQ(store->lastError(),
            "The model index does not know that model's checksum. Refresh the model list and try again.");
  store->clearError();

  // Cancelling or deleting a row without a checksum is a silent no-op, unlike using one, which
  // reports an error.
  store->cancelDownload(ModelRow{});
  store->forget(ModelRow{}, true, true);
  loop.runUntilIdle();
  EXPECT_TRUE(server->sent.empty());
  EXPECT_FALSE(store->lastError());

  // A refusal without a text gets the store's own sentence for that command; the next refusal
  // brings a text, which is shown as it is.
  server->replies.push_back({std::nullopt, false, std::nullopt, {}});
  store->unload();
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "Torvane could not stop using the model.");

  server->replies.push_back({std::nullopt, false, "a benchmark is running", {}});
  store->forget(rowFor(shaA), true, false);
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "a benchmark is running");

  // No reply is queued, so the server answers with success, and the earlier error has to outlive
  // it until clearError or a newer failure.
  store->refreshCatalog();
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "a benchmark is running") << "a success does not clear the error";

  server->startFailure = "Torvane could not start its server: port busy";
  store->importModel("/tmp/a b.onnx");
  loop.runUntilIdle();
  EXPECT_EQ(store->lastError(), "Torvane could not start its server: port busy");
  // The three are the unload, the deletion and the catalogue refresh; the import stopped at the
  // failed start.
  EXPECT_EQ(server->sent.size(), 3u) << "nothing is sent when the start fails";

  server->startFailure.reset();
  // Now the start succeeds and the send fails. The server records a command before throwing, so
  // the refresh is found last in the list.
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
    // A missing checksum overrides every status, even those that allow use.
    row.sha256.reset();
    EXPECT_FALSE(ModelStore::canUse(row));
  }
  // A failure no retry mends offers no use either; another one does.
  for (const auto& [reason, can] : std::vector<std::pair<std::string, bool>>{
           {downloadFailure::noRoom(70'000'000, 4'000'000, 67'108'864), false},
           {downloadFailure::tooLarge(std::int64_t{2} << 30), false},
           {"The runtime here can't run this model. See Logs for details.", false},
           {"None of the model stores has this model.", true},
           {"Couldn't prepare this model. See Logs for details.", true}}) {
    // The status is built from the reason's text alone, so whether a retry could help has to be
    // read from the wording.
    auto row = rowFor(shaA);
    row.status = ModelStatus::failedBecause(reason);
    EXPECT_EQ(ModelStore::canUse(row), can) << reason;
  }
}

// A preview is built from given events with no server. Commands for one end without an error,
// while the local parts still work: picks change, and a row without a checksum is still refused.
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
  // The count after the first delivery is kept rather than fixed, so the test does not depend on
  // how many notices one catalogue causes, only on an equal one adding none.
  const int afterFirst = notified;
  EXPECT_GT(afterFirst, 0);
  deliver({catalog()});
  EXPECT_EQ(notified, afterFirst);
}

// A store that is gone leaves nothing that acts for it: its event task ends, what the server
// sends and changes afterwards reaches none of it, the timer of a download that was lingering
// fires on nothing, and nothing of it holds the server.
TEST_F(ModelStoreTest, EventsAfterTheStoreIsGoneAreDropped) {
  store.reset();
  loop.runUntilIdle();
  // Taken once the fixture's own store has ended its tasks; otherwise those would be counted in
  // the baseline and hide a leak of the same size.
  const std::size_t baseline = platform::Task::unfinished();
  store = std::make_unique<ModelStore>(server);
  deliver({download(shaA, "done")});
  store->refreshCatalog();
  loop.runUntilIdle();
  ASSERT_GT(platform::Task::unfinished(), baseline) << "its event task and the linger timer run";

  // The loop is not run between the reset and the events below, so they arrive while the cancelled
  // event task may still be waiting for its last turn.
  store.reset();
  server->events.yield({CatalogEvent{}});
  server->events.yield({download(shaB, "failed")});
  server->setEngine({EngineState::ready, shaA, "", std::nullopt, 1, "", false, std::nullopt, std::nullopt});
  server->setLink({LinkState::connected, "", std::nullopt, std::nullopt, "drive", shaA});
  loop.runUntilIdle();
  // Twice the linger takes the clock past the moment when the timer of the finished download would
  // have fired.
  clock.advance(ModelStore::terminalDownloadLinger * 2);
  loop.runUntilIdle();
  EXPECT_EQ(platform::Task::unfinished(), baseline) << "every task of the store has ended";
  EXPECT_EQ(server.use_count(), 1) << "nothing of the store holds the server";
  EXPECT_EQ(server->sent.size(), 1u) << "the one command it sent";
}

}  // namespace
}  // namespace torvane
