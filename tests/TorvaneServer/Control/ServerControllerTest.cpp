/*
 * Drives ServerController through fakes: commands go in by send(), host events by emit(), and the
 * results are read from an observer's labels or from the event stream. Observers are called during
 * publishing, while the stream keeps events until a consumer takes them. Catalog refreshes and
 * downloads are deferred to the loop, so tests run it until idle before checking them. finish()
 * ends the stream, but observers and commands go on working.
 */
#include "TorvaneServer/Control/ServerController.h"

#include <gtest/gtest.h>

#include <thread>

#include "ControllerFixture.h"
#include "platform/Logger.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

class ControllerCore : public ControllerTest {};

TEST_F(ControllerCore, ObserverIdsCountFromOneAndUnknownIdsChangeNothing) {
  EXPECT_EQ(controller->observe([](const ControlEvent&) {}), 2);  // the fixture's is 1
  EXPECT_EQ(controller->observe([](const ControlEvent&) {}), 3);
  // Removing unknown id 99 does nothing, while removing 1 silences the fixture's observer, which
  // is why no label is recorded.
  controller->stopObserving(99);
  controller->stopObserving(1);
  controller->publish({ShutdownRequestEvent{"x"}});
  EXPECT_TRUE(labels().empty());
}

TEST_F(ControllerCore, InventoryIsReusedForTwoSecondsUnlessFresh) {
  InventoryEvent first = controller->inventory();
  EXPECT_EQ(registry->inventoryCalls, 1);
  EXPECT_EQ(registry->lastInventoryArgs, (std::pair{backend->tag(), std::string(".fake")}));
  clock.advance(1.9);
  EXPECT_EQ(controller->inventory(), first);
  EXPECT_EQ(registry->inventoryCalls, 1);
  // 1.9 + 0.1 reaches exactly two seconds, and the registry is read again, so a kept inventory
  // must be younger than two seconds.
  clock.advance(0.1);
  controller->inventory();
  EXPECT_EQ(registry->inventoryCalls, 2);
  controller->inventory(true);
  EXPECT_EQ(registry->inventoryCalls, 3);
  // The forced read also becomes the new kept inventory: 1.9 seconds later it is still reused and
  // the count stays at 3.
  clock.advance(1.9);  // fresh resets the clock
  controller->inventory();
  EXPECT_EQ(registry->inventoryCalls, 3);
}

TEST_F(ControllerCore, HostEventsBecomeControlEvents) {
  // Progress has no label of its own; it comes out as an engine event, here with state none
  // because no engine is loaded.
  host->emit(ProgressHostEvent{"compile", 0.5, "half"});
  host->emit(StatsEvent{});
  host->emit(BenchmarkEvent{});
  host->emit(ShutdownRequestedHostEvent{"battery low"});
  connect();
  EXPECT_EQ(labels(), (Labels{"engine:none", "stats", "benchmark", "shutdown_request", "link:connected"}));
  EXPECT_EQ(payloads<ShutdownRequestEvent>().at(0).reason, "battery low");
  EXPECT_EQ(controller->currentLink().state, LinkState::connected);
}

TEST_F(ControllerCore, EngineEventsCarryTheSnapshotAndReadyOrFailedAddAnInventory) {
  putModel(shaA, 100);
  Gate gate;
  // The build waits at this local gate, and waitForJobs() below sees the job to its end while the
  // gate still exists.
  backend->buildGate = &gate;
  host->request(Request(shaA, 100, 2), nullptr);
  gate.open();
  host->waitForJobs();
  Labels seen = labels();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "inventory");
  // Building adds no inventory. The single one follows ready, so the last two labels are
  // engine:ready and inventory.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "inventory"), 1);
  EXPECT_EQ(seen[seen.size() - 2], "engine:ready");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "engine:building"), seen.end());
}

TEST_F(ControllerCore, InitialStateWithAnEmptyCatalogKicksOneRefresh) {
  registry->fetchedCatalog.url = "http://127.0.0.1:1/index.json";
  registry->fetchedCatalog.fetchedAt = 5;
  controller->publishInitialState();
  // The first catalog event is the empty one, sent at once; the refresh runs later on the loop and
  // brings a second.
  EXPECT_EQ(labels(), (Labels{"server:serving", "link:waiting", "engine:none", "inventory", "catalog"}));
  CatalogEvent empty = payloads<CatalogEvent>().at(0);
  EXPECT_EQ(empty, CatalogEvent{});
  loop.runUntilIdle();
  EXPECT_EQ(registry->catalogCalls, (std::vector<std::pair<bool, double>>{{false, 3600}}));
  EXPECT_EQ(labels().back(), "catalog");
  // A repeated call must not start another refresh, so the count of catalog calls stays at 1.
  controller->publishInitialState();
  loop.runUntilIdle();
  EXPECT_EQ(registry->catalogCalls.size(), 1u);
}

TEST_F(ControllerCore, InitialStateWithAKeptCatalogStartsNoRefreshAndAnnouncesStartedDownloads) {
  registry->cached = CatalogEvent{1.0, "u", "r", std::nullopt, {}};
  registry->sizes = {{shaA, 10}, {shaB, 20}};
  send(C::Download{std::nullopt, shaA});
  send(C::Download{std::nullopt, shaB});
  // Downloads run one at a time, so the initial state announces A alone; B, still in the queue,
  // gets no started event.
  loop.runUntilIdle();  // A has started, B waits
  clearEvents();
  controller->publishInitialState();
  loop.runUntilIdle();
  EXPECT_EQ(labels(), (Labels{"server:serving", "link:waiting", "engine:none", "inventory", "catalog", "download:started"}));
  EXPECT_EQ(payloads<DownloadEvent>().at(0).sha256, shaA);
  EXPECT_TRUE(registry->catalogCalls.empty());
}

TEST_F(ControllerCore, EventsPublishedBeforeTheConsumerAsksAreKeptAndTheStreamEndsAfterFinish) {
  controller->publish({ShutdownRequestEvent{"one"}});
  controller->publish({ShutdownRequestEvent{"two"}});
  // Finishing adds server:stopping as the stream's last event. What is published afterwards misses
  // the stream, so a consumer arriving late reads three events and then the end.
  controller->finish();
  controller->publish({ShutdownRequestEvent{"late"}});
  std::vector<std::string> received;
  bool ended = false;
  platform::Task::spawn([&]() -> platform::Async<void> {
    auto stream = controller->events();
    while (auto event = co_await stream.next()) received.push_back(label(*event));
    ended = true;
  });
  loop.runUntilIdle();
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, (Labels{"shutdown_request", "shutdown_request", "server:stopping"}));
  EXPECT_EQ(labels().back(), "shutdown_request");  // observers still hear it
}

TEST_F(ControllerCore, TheStreamIsFedFromOtherThreadsInOrder) {
  std::vector<std::string> received;
  platform::Task::spawn([&]() -> platform::Async<void> {
    auto stream = controller->events();
    while (auto event = co_await stream.next()) received.push_back(std::get<ShutdownRequestEvent>(event->payload).reason);
  });
  std::thread producer([&] {
    for (int i = 0; i < 200; ++i) controller->publish({ShutdownRequestEvent{std::to_string(i)}});
  });
  // Joined before finish(), because an event published after it would not reach the stream.
  producer.join();
  controller->finish();
  loop.runUntil([&] { return received.size() == 200; });
  ASSERT_EQ(received.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i)], std::to_string(i));
}

// A build's inventory read as a deletion removes its files reaches the app before the
// deletion's, never after: whatever threads publish them, the last one published is the one
// read last.
TEST_F(ControllerCore, InventoriesArePublishedInTheOrderTheyWereRead) {
  // Yielding in the middle of a read invites other threads in, so a controller that read and
  // published in separate steps would soon mix up the order.
  registry->whileReading = [] { std::this_thread::yield(); };
  std::vector<std::thread> publishers;
  for (int t = 0; t < 8; ++t) {
    publishers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) controller->publishInventory();
    });
  }
  for (auto& publisher : publishers) publisher.join();
  const auto inventories = payloads<InventoryEvent>();
  // 8 threads times 100 calls: every call publishes, and none is answered by dropping or merging
  // events.
  ASSERT_EQ(inventories.size(), 800u);
  // The comparison relies on the fake reporting a larger freeBytes at each read, which makes that
  // value a read number.
  for (std::size_t i = 1; i < inventories.size(); ++i) {
    ASSERT_LT(inventories[i - 1].disk.freeBytes, inventories[i].disk.freeBytes) << "published out of order at " << i;
  }
}

TEST_F(ControllerCore, WithoutStreamingEventsReachOnlyTheObservers) {
  auto quiet = ServerController::create(host, registry, false);
  int heard = 0;
  quiet->observe([&](const ControlEvent&) { ++heard; });
  quiet->publish({ShutdownRequestEvent{"x"}});
  quiet->finish();
  // The outer optional tells that next() returned, the inner one that it delivered an event. Set
  // outside and empty inside means the stream had already ended.
  std::optional<std::optional<ControlEvent>> first;
  platform::Task::spawn([&]() -> platform::Async<void> { first = co_await quiet->events().next(); });
  loop.runUntilIdle();
  // One is the published request, the other the stopping event from finish().
  EXPECT_EQ(heard, 2);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
}

// MARK: commands

TEST_F(ControllerCore, EachQuickCommandsReplyAndEvents) {
  // With a catalog kept, the status command starts no refresh, so the single catalog call checked
  // at the end belongs to the catalog command.
  registry->cached = CatalogEvent{1.0, "u", "r", std::nullopt, {}};
  struct Case {
    const char* what;
    C::Case command;
    JSONValue::Object extras;
    Labels events;
  };
  const JSONValue::Object queued{{"queued", JSONValue(true)}};
  const Case cases[] = {
      {"status", C::Status{}, {}, {"server:serving", "link:waiting", "engine:none", "inventory", "catalog"}},
      {"catalog", C::Catalog{true}, queued, {"catalog"}},
      {"inventory", C::Inventory{}, {}, {"inventory"}},
      {"shutdown", C::Shutdown{}, {}, {"server:stopping"}},
      {"unload without an engine", C::Unload{}, {}, {}},
  };
  for (const Case& c : cases) {
    clearEvents();
    ReplyEvent reply = send(c.command);
    // The catalog command replies that it is queued and its event comes later, so the loop has to
    // run before the labels are compared.
    loop.runUntilIdle();
    EXPECT_TRUE(reply.ok) << c.what;
    EXPECT_FALSE(reply.id) << c.what;
    EXPECT_FALSE(reply.error) << c.what;
    EXPECT_EQ(reply.extras, c.extras) << c.what;
    EXPECT_EQ(labels(), c.events) << c.what;
  }
  EXPECT_EQ(registry->catalogCalls, (std::vector<std::pair<bool, double>>{{true, 3600}}));
}

TEST_F(ControllerCore, RefusalsAreRepliedWithTheirSentence) {
  // shaB is both in the index sizes and on disk, which leads to the already downloaded refusal;
  // shaA is in neither, so it is unknown to download and prepare alike.
  registry->sizes = {{shaB, 5}};
  registry->pointers = {};
  putModel(shaB, 5);
  const std::string upper = std::string(64, 'A');
  struct Case {
    C::Case command;
    std::string error;
  };
  // The order of checks shows in the sentences: with no model loaded, 0 and 3601 seconds are
  // refused for their range, and 10 gets as far as the missing model. NaN compares false with both
  // bounds, so the range test must not let it through.
  const Case cases[] = {
      {C::Download{refA, shaA}, "a download needs exactly one of ref and sha256"},
      {C::Download{std::nullopt, std::nullopt}, "a download needs exactly one of ref and sha256"},
      {C::Download{std::nullopt, upper}, "sha256 must be a lowercase SHA-256 digest"},
      {C::Download{std::nullopt, shaA}, "model aaaaaaaaaaaaaaaa is not in the model index"},
      {C::Download{refA, std::nullopt}, "could not resolve " + refA + ": 7777777777 is not in the model index"},
      {C::Download{std::nullopt, shaB}, "model bbbbbbbbbbbbbbbb is already downloaded"},
      {C::CancelDownload{shaA}, "no download of aaaaaaaaaaaaaaaa is running"},
      {C::CancelDownload{""}, "no download of that model is running"},
      {C::ImportModel{(folder / "nothing.onnx").string(), std::nullopt}, (folder / "nothing.onnx").string() + " is not a file"},
      {C::Prepare{upper, 4, std::nullopt}, "sha256 must be a lowercase SHA-256 digest"},
      {C::Prepare{shaA, 4, std::nullopt}, "model aaaaaaaaaaaaaaaa is not downloaded, and is not in the model index"},
      {C::Forget{"abc", true, false}, "sha256 must be a lowercase SHA-256 digest"},
      {C::Benchmark{0}, "a benchmark runs for 1 to 3600 seconds"},
      {C::Benchmark{3601}, "a benchmark runs for 1 to 3600 seconds"},
      {C::Benchmark{std::nan("")}, "a benchmark runs for 1 to 3600 seconds"},
      {C::Benchmark{10}, "no model is loaded; prepare one first"},
      {C::CancelBenchmark{}, "no benchmark is running"},
  };
  for (const Case& c : cases) {
    clearEvents();
    ReplyEvent reply = send(c.command);
    EXPECT_FALSE(reply.ok) << c.error;
    EXPECT_EQ(reply.error, c.error);
    EXPECT_TRUE(reply.extras.empty()) << c.error;
    EXPECT_FALSE(reply.id);
  }
  // Lets a download that was queued despite its refusal reach the registry, where fetches would
  // reveal it.
  loop.runUntilIdle();
  EXPECT_TRUE(registry->fetches.empty());
}

TEST_F(ControllerCore, OtherFailuresNameTheirTypeAndAreLogged) {
  platform::LogCapture capture;
  putModel(shaA, 10);
  registry->removeError = registry::RegistryError::registry("the disk is read-only");
  ReplyEvent reply = send(C::Forget{shaA, true, true});
  EXPECT_FALSE(reply.ok);
  // Refusals are sent as a bare sentence, whereas an exception from the registry is prefixed with
  // its type. The log names the command instead.
  EXPECT_EQ(reply.error, "RegistryError: the disk is read-only");
  EXPECT_NE(capture.text().find("the forget command failed: the disk is read-only"), std::string::npos);
  EXPECT_TRUE(labels().empty());  // no inventory after a failed removal
}

TEST_F(ControllerCore, FinishCancelsDownloadsAndEndsTheStream) {
  registry->sizes = {{shaA, 10}, {shaB, 10}};
  send(C::Download{std::nullopt, shaA});
  send(C::Download{std::nullopt, shaB});
  controller->finish();
  // Cancelling is not immediate: stopping is announced first, and A's cancelled event comes when
  // its fetch next makes the stop test.
  EXPECT_EQ(labels().back(), "server:stopping");
  step(FetchStep::stopCheck());  // A sees its stop test; B ends as cancelled when its turn comes
  std::vector<std::pair<std::string, std::string>> ends;
  for (const auto& d : payloads<DownloadEvent>()) ends.emplace_back(d.sha256.substr(0, 1), d.state);
  // B goes straight to cancelled without a started event, since its turn came after finishing.
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, std::string>>{{"a", "started"}, {"a", "cancelled"}, {"b", "cancelled"}}));
  // The controller answers commands after finishing.
  EXPECT_TRUE(send(C::Inventory{}).ok);
}

}  // namespace
