/*
 * Runs an EngineHost over a fake backend, a ServerCache in a temporary folder and a clock moved by
 * hand, and checks what it answers, sends out, logs and leaves on disk. The usual path is to write
 * a model file, call request, block in waitForJobs, and then read status, the collected events and
 * the backend's counters. Jobs run beside the test's thread, so a result read before waitForJobs
 * may be that of a job half done, unless a Gate holds the job still. The last tests give
 * checkShapes tensor lists directly, with no host.
 */
#include "TorvaneServer/Host/EngineHost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "TorvaneServer/Engine/HostChip.h"
#include "fakes/TorvaneHostFakes.h"
#include "platform/Logger.h"
#include "support/ServerLogCapture.h"
#include "support/TempFolder.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

// An identity is 64 lowercase hex characters, here 16 + 48. Messages and log lines name a model by
// its first 16 characters, so the two identities differ there and a test can tell which one was
// named.
const std::string shaA = std::string(16, 'a') + std::string(48, '1');
const std::string shaB = std::string(16, 'b') + std::string(48, '2');

// Gives each test a host with a listener that stores its events. The listener captures this and
// writes to members declared after host, which are destroyed before it, so the host has to be
// closed in TearDown, while those members are still alive.
class EngineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test and the cache share this one backend, so a switch flipped in the middle of a test,
    // such as deriveFails, affects the next job, and the counters the test reads are those the
    // jobs moved.
    backend = std::make_shared<FakeBackend>();
    cache = std::make_shared<ServerCache>(folder.path(), backend);
    host = EngineHost::create(cache, ServerHooks{}, manual.clock());
    host->subscribe([this](const HostEvent& e) {
      // A job may send events while the test's thread reads the list, so both sides take
      // eventsLock.
      std::lock_guard g(eventsLock);
      events.push_back(e);
    });
  }
  // Some tests have closed the host already by the time this runs, so close has to accept a second
  // call.
  void TearDown() override { host->close(); }

  void putModel(const std::string& sha, std::int64_t bytes) {
    // The content is a run of one letter and does not hash to sha. What these tests rely on is the
    // file's name, size and write time: 100 bytes under shaA make a complete model for a request
    // of size 100. Opening the stream truncates, so a second call replaces the file.
    std::ofstream(cache->modelPath(sha), std::ios::binary) << std::string(static_cast<std::size_t>(bytes), 'm');
  }
  // The model's file as another copy of it leaves it (a new upload of the same bytes).
  void touchModel(const std::string& sha) {
    const auto path = cache->modelPath(sha);
    // The new time is the file's own plus a second, not the present time, so the change shows even
    // when the file was written an instant ago. Size and content stay the same.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
  }
  // What preparing a model reads and makes, so far.
  int preparations() const { return backend->derives + backend->builds + backend->loads; }
  std::string state(const platform::json::Value& status) { return status["state"].get<std::string>(); }
  std::string detail(const platform::json::Value& status) { return status["detail"].get<std::string>(); }
  std::vector<EngineEvent> engineEvents() {
    // Takes eventsLock itself. The mutex is not recursive, so a test must call this before it
    // takes the lock for its own reading.
    std::lock_guard g(eventsLock);
    std::vector<EngineEvent> out;
    for (const auto& e : events) {
      if (auto* engine = std::get_if<EngineEvent>(&e)) out.push_back(*engine);
    }
    return out;
  }
  // Builds A and waits until it is ready.
  void loadA() {
    // The file is exactly as long as the request says, so the build starts without an upload.
    // Afterwards the backend stands at one build and one load, which the counts in the tests that
    // call this include.
    putModel(shaA, 100);
    host->request(Request(shaA, 100, 2), nullptr);
    host->waitForJobs();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(host->loadedSHA(), shaA);
  }

  // Declared first and so destroyed last, after the cache and host that use paths inside it.
  testing_support::TempFolder folder;
  ManualClock manual;
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<EngineHost> host;
  std::mutex eventsLock;
  std::vector<HostEvent> events;
};

}  // namespace

TEST(Request, ChecksAndNormalises) {
  EXPECT_THROW(Request("ABC", 1, 1), HostError);
  // Here the length is right and the case is wrong: uppercase hex is refused, not lowered.
  EXPECT_THROW(Request(std::string(64, 'A'), 1, 1), HostError);
  try {
    Request(shaA, -1, 1);
    FAIL();
  } catch (const HostError& e) {
    // Size and frame skip share one message. The size may be zero but not negative, and the frame
    // skip must be at least 1.
    EXPECT_STREQ(e.what(), "invalid model size or frame skip");
    EXPECT_EQ(e.kind(), HostError::Kind::invalid);
  }
  EXPECT_THROW(Request(shaA, 1, 0), HostError);
  // A fetch needs a size to fetch: with size 0 the flag is dropped without an error, with size 5
  // it stays.
  EXPECT_FALSE(Request(shaA, 0, 1, true).fetch);
  EXPECT_TRUE(Request(shaA, 5, 1, true).fetch);
  // A malformed ref is dropped, where a malformed identity throws. 39 or 41 characters, or 40 with
  // one uppercase letter, leave no ref; 40 lowercase hex characters are kept as given.
  EXPECT_FALSE(Request(shaA, 5, 1, false, std::string(39, 'c')).ref);
  EXPECT_FALSE(Request(shaA, 5, 1, false, std::string(41, 'c')).ref);
  EXPECT_FALSE(Request(shaA, 5, 1, false, std::string(39, 'c') + "C").ref);
  EXPECT_EQ(Request(shaA, 5, 1, false, std::string(40, 'c')).ref, std::string(40, 'c'));
}

TEST(EngineHost, DownloadingText) {
  // The unit is 1,048,576 bytes and the result is cut, not rounded: 5,000,000 / 1,048,576 is about
  // 4.77 and shows as 4, while 104,857,600 divides to exactly 100.
  EXPECT_EQ(EngineHost::downloading(5'000'000, 104'857'600), "downloading 4 of 100 MB");
  EXPECT_EQ(EngineHost::downloading(12'582'912, 83'886'080), "downloading 12 of 80 MB");
}

TEST_F(EngineHostTest, StatusWithoutIdentity) {
  auto s = host->status(std::nullopt, std::nullopt);
  // Sorted keys keep the expected text independent of the order in which the fields were added.
  // With no identity given, sha256 is null rather than left out.
  EXPECT_EQ(platform::json::write(s, {.sortedKeys = true}),
            R"({"chunk":4194304,"detail":"","sha256":null,"state":"none"})");
}

TEST_F(EngineHostTest, ABuiltEngineServesBeforeItsArtifactIsSealed) {
  // The runtime's build gives the engine it built: it serves at once, and the artifact is
  // flushed and put in its place with its sidecar after. What a kill right after "ready" leaves
  // is nothing at the artifact's name, and its build folder, which a later start sweeps.
  backend->servesBuilt = true;
  putModel(shaA, 100);
  auto session = std::make_shared<FakeSession>();
  session->pending = Request(shaA, 100, 2);
  // Optionals tell "never observed" from "observed as false": if no update arrives while the
  // engine is loaded they stay empty, and the comparisons with false below fail.
  std::optional<bool> sidecarAtReady, artifactAtReady, keptAtReady;
  session->onUpdate = [&] {
    // Looks once, at the first update that finds shaA loaded. A later look could come after the
    // artifact was sealed and would hide the order being tested.
    if (sidecarAtReady || host->loadedSHA() != shaA) return;
    sidecarAtReady = std::filesystem::exists(Artifact::sidecarURL(cache->entry(shaA).path));
    artifactAtReady = std::filesystem::exists(cache->entry(shaA).path);
    // The cache as a start after a kill now opens it.
    keptAtReady = ServerCache(folder.path(), backend).entry(shaA).exists();
  };
  host->request(Request(shaA, 100, 2), session);
  host->waitForJobs();
  ASSERT_EQ(host->loadedSHA(), shaA);
  // No load took place, so the engine being served is the one the build returned.
  EXPECT_EQ(backend->loads, 0);
  EXPECT_EQ(sidecarAtReady, false);
  EXPECT_EQ(artifactAtReady, false);
  EXPECT_EQ(keptAtReady, false);
  // Once the job is done, the artifact is sealed: the spec is in its sidecar and it loads.
  EXPECT_TRUE(Artifact::sidecar(cache->entry(shaA).path).contains("spec"));
  EXPECT_TRUE(ServerCache(folder.path(), backend).entry(shaA).exists());
  // A fresh backend has no memory of the build, so this load succeeds on what is on disk alone.
  EXPECT_NO_THROW(FakeBackend().load(cache->entry(shaA).path, [](auto&&...) {}));
  EXPECT_EQ(cache->lastLoaded(), (LastLoaded{shaA, 2}));
}

TEST_F(EngineHostTest, PartialUploadNeedsTheRest) {
  putModel(shaA, 1000);
  // The request declares 5000 bytes and the file holds 1000, so no job starts and the reply says
  // how much is there, from which an upload can go on.
  auto s = host->request(Request(shaA, 5000, 2), nullptr);
  EXPECT_EQ(state(s), "need_upload");
  EXPECT_EQ(detail(s), "have 1000 of the model");
  EXPECT_EQ(backend->builds, 0);
  // status answers a malformed identity as a model of which nothing is present, where constructing
  // a Request with it would throw.
  EXPECT_EQ(detail(host->status("not an identity", std::nullopt)), "have 0 of the model");
}

TEST_F(EngineHostTest, BuildJobGoesFromBuildingToReady) {
  putModel(shaA, 100);
  FakeSession* raw = nullptr;
  auto session = std::make_shared<FakeSession>();
  raw = session.get();
  session->pending = Request(shaA, 100, 2);
  auto s = host->request(Request(shaA, 100, 2), session);
  // The job may finish before the reply is composed, so both states are right here. Only after
  // waitForJobs is the state certain.
  EXPECT_TRUE(state(s) == "building" || state(s) == "ready");
  host->waitForJobs();
  auto ready = host->status(shaA, 2);
  EXPECT_EQ(state(ready), "ready");
  // The spec is compared after parsing, so the layout of its JSON does not matter.
  EXPECT_EQ(ModelSpec::from(ready["spec"]), ModelSpec::from(tinySpec(shaA, 100).dictionary()));
  EXPECT_EQ(backend->builds, 1);
  EXPECT_EQ(cache->lastLoaded(), (LastLoaded{shaA, 2}));
  auto sidecar = Artifact::sidecar(cache->entry(shaA).path);
  EXPECT_TRUE(sidecar.contains("spec"));
  EXPECT_TRUE(sidecar.contains("load_seconds"));

  auto events = engineEvents();
  // Further events may come between the first and the last, so the test fixes only the two ends.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().state, EngineState::building);
  EXPECT_EQ(events.back().state, EngineState::ready);
  EXPECT_EQ(events.back().sha256, shaA);
  // The session gets one update for the whole job; the stages in between reach it as steps.
  EXPECT_EQ(raw->updates, 1);
  ASSERT_FALSE(raw->steps.empty());
  EXPECT_EQ(raw->steps.back(), (ProgressHostEvent{"load", 1.0, "ready"}));
  // The same identity and frame skip again: ready at once, no job.
  EXPECT_EQ(state(host->request(Request(shaA, 100, 2), session)), "ready");
  // Still the single load of the first job: a request that matches the loaded engine in identity
  // and frame skip touches neither disk nor backend.
  EXPECT_EQ(backend->loads, 1);
}

TEST_F(EngineHostTest, AnotherFrameSkipLoadsTheCachedArtifact) {
  loadA();
  // The load is held so the reply is read while it runs.
  Gate gate;
  backend->loadGate = &gate;
  auto s = host->request(Request(shaA, 100, 4), nullptr);
  EXPECT_EQ(state(s), "building");
  EXPECT_EQ(detail(s), "loading engine");
  // The gate must be opened before waitForJobs, which would otherwise wait for a load that cannot
  // end.
  gate.open();
  host->waitForJobs();
  EXPECT_EQ(state(host->status(shaA, 4)), "ready");
  // The loaded spec belongs to the host's guarded state, so it is read inside withLock and only
  // the number is taken out.
  EXPECT_EQ(host->withLock([](EngineHost::State& st) { return st.loaded->spec.frameSkip; }), 4);
  // The artifact does not depend on the frame skip: the one build from loadA serves both, and only
  // the loads go from 1 to 2.
  EXPECT_EQ(backend->builds, 1);
  EXPECT_EQ(backend->loads, 2);
}

TEST_F(EngineHostTest, AnotherBuildInProgress) {
  Gate gate;
  backend->buildGate = &gate;
  putModel(shaA, 100);
  host->request(Request(shaA, 100, 2), nullptr);
  // A question about B is answered with A's job, named by the first 16 characters of its identity.
  // B's file is not there yet, so the running job takes precedence over asking for an upload.
  auto s = host->status(shaB, std::nullopt);
  EXPECT_EQ(state(s), "building");
  EXPECT_EQ(detail(s), "another build is in progress (aaaaaaaaaaaaaaaa)");
  putModel(shaB, 50);
  EXPECT_EQ(detail(host->request(Request(shaB, 50, 2), nullptr)), "another build is in progress (aaaaaaaaaaaaaaaa)");
  EXPECT_EQ(host->snapshot().state, EngineState::building);
  gate.open();
  host->waitForJobs();
  // B's request was turned away and not queued: once A is done no second build follows, and a
  // client has to ask again.
  EXPECT_EQ(backend->builds, 1);
}

TEST_F(EngineHostTest, EndOfAJobServesTheSessionsOtherModel) {
  Gate gate;
  backend->buildGate = &gate;
  putModel(shaA, 100);
  putModel(shaB, 50);
  auto session = std::make_shared<FakeSession>();
  // The request below is for A while the session waits for B. The end of A's job looks at what the
  // session still waits for, and that starts B with no further request.
  session->pending = Request(shaB, 50, 2);
  std::string replyState;
  session->onUpdate = [&] {
    // Keeps the first reply only. The update that ends B's own job would read "ready" and hide
    // whether B had started by the end of A's.
    if (replyState.empty()) replyState = state(host->status(shaB, 2));
  };
  host->request(Request(shaA, 100, 2), session);
  gate.open();
  host->waitForJobs();
  // The reply that ended A's job already read B's build.
  EXPECT_EQ(replyState, "building");
  EXPECT_EQ(host->loadedSHA(), shaB);
}

TEST_F(EngineHostTest, AFailedBuildIsAnsweredFromItsRecordUntilTheFileChanges) {
  testing_support::ServerLogCapture serverLog;
  backend->deriveFails = true;
  putModel(shaA, 100);
  auto session = std::make_shared<FakeSession>();
  session->pending = Request(shaA, 100, 2);
  host->request(Request(shaA, 100, 2), session);
  host->waitForJobs();
  auto failed = host->status(shaA, 2);
  EXPECT_EQ(state(failed), "failed");
  // The detail is the error's type name, a colon and its message.
  EXPECT_EQ(detail(failed), "HostError: no output_slices in the model");
  auto snap = host->snapshot();
  EXPECT_EQ(snap.state, EngineState::failed);
  EXPECT_EQ(snap.stage, "failed");
  // The steps begin with reading the metadata at 0. A failure adds a last step of its own stage,
  // so a session can show it without asking for the status.
  EXPECT_EQ(session->steps.front(), (ProgressHostEvent{"parse", 0, "reading model metadata"}));
  EXPECT_EQ(session->steps.back().stage, "failed");
  // The reason reaches the server's log, which the app's Logs screen shows.
  EXPECT_TRUE(serverLog.has("ERROR server: engine preparation failed for " + shaA.substr(0, 16) +
                            ": HostError: no output_slices in the model"));
  // The same file: its failure answers, and nothing is read again.
  backend->deriveFails = false;
  // With deriveFails now off, a new attempt would succeed, so the old message below can only come
  // from the kept record.
  const int before = preparations();
  EXPECT_EQ(detail(host->request(Request(shaA, 100, 2), session)), "HostError: no output_slices in the model");
  EXPECT_EQ(preparations(), before);
  // Another copy of the model: a new job.
  touchModel(shaA);
  host->request(Request(shaA, 100, 2), session);
  host->waitForJobs();
  EXPECT_EQ(state(host->status(shaA, 2)), "ready");
  EXPECT_TRUE(serverLog.has("INFO server: engine ready: "));
  EXPECT_FALSE(std::filesystem::exists(cache->layout().failurePath(shaA))) << "the failure is forgotten";
}

// The warm-up's run is the check that a model runs: one whose run fails is refused before any
// frame, and the artifact just built for it is not kept; the next request builds it again.
TEST_F(EngineHostTest, AModelThatCannotRunFailsBeforeItServesAndItsArtifactGoes) {
  // The build itself succeeds here and the error comes from running the engine, the last stage at
  // which a job can still refuse a model.
  backend->onExecute = [](FakeEngine&) { throw HostError::failed("the runtime refused the graph"); };
  putModel(shaA, 100);
  auto session = std::make_shared<FakeSession>();
  session->pending = Request(shaA, 100, 2);
  host->request(Request(shaA, 100, 2), session);
  host->waitForJobs();
  auto failed = host->status(shaA, 2);
  EXPECT_EQ(state(failed), "failed");
  EXPECT_EQ(detail(failed), "HostError: the runtime refused the graph");
  EXPECT_EQ(session->updates, 1);
  EXPECT_FALSE(host->loadedSHA());
  EXPECT_FALSE(cache->entry(shaA).exists());
  // The engine to preload is noted only after a successful run; otherwise the next start would try
  // a model known to fail.
  EXPECT_EQ(cache->lastLoaded(), std::nullopt);

  // Another copy of the model is built again.
  backend->onExecute = nullptr;
  touchModel(shaA);
  host->request(Request(shaA, 100, 2), session);
  host->waitForJobs();
  EXPECT_EQ(state(host->status(shaA, 2)), "ready");
  // The first artifact was thrown away with the failure, so the second request cannot load it and
  // has to build.
  EXPECT_EQ(backend->builds, 2);
}

namespace {

// The same backend with a newer runtime.
class NewerRuntime : public FakeBackend {
 public:
  // A failure is kept together with the runtime version it was met under. A different string here
  // is enough to make that record stale.
  std::string runtimeVersion() const override { return "2.0"; }
};

}  // namespace

// A model whose preparation failed is not prepared again while what it met stays as it was: the
// failure kept beside its file answers at once (failed, with its detail), whoever asks, but a
// person whose ask may mend it, and its line is counted; nothing the app sees moves. Another copy
// of the file, another frame skip or another runtime has it prepared again.
TEST_F(EngineHostTest, AKeptFailureAnswersUntilWhatItMetChanges) {
  testing_support::ServerLogCapture serverLog;
  PlatformReadings readings = PlatformReadings::fromSystem();
  // The readings object is changed after this line and the host sees the change, so scoped works
  // on that same object. It has to be declared after readings, so that it is gone first.
  ScopedReadings scoped(readings);
  constexpr std::int64_t mebibyte = 1 << 20;
  // An eighth of 8 MiB gives a budget of 1 MiB. The tiny model fits it, while the 128 x 128 images
  // given to B below do not.
  readings.availableMemory = [] { return std::optional<std::int64_t>(8 * mebibyte); };
  // A: the runtime refuses it, which no retry mends. B: over the memory there is now, which
  // trying again once some is free may mend.
  putModel(shaA, 100);
  putModel(shaB, 200);
  backend->refuse(shaA);
  // Goes by identity, so that A keeps its tiny spec and fails for the runtime's reason, not for
  // memory.
  backend->reshape = [](ModelSpec& spec) {
    if (spec.sha256 == shaB) withImages(spec, 128, 128);
  };
  using Asker = EngineHost::Asker;
  auto session = std::make_shared<FakeSession>();
  // One request; whether the model was prepared for it, and the state it was answered with.
  const auto ask = [&](EngineHost& host, const Request& request, Asker asker) {
    // The reply is taken before the wait and the counters are compared after it. When a job does
    // start, the reply depends on timing, so the callers then check only the first half of the
    // pair. An answer from the record is fixed, and there they check both.
    session->pending = request;
    const int before = preparations();
    const std::string answered = state(host.request(request, session, std::nullopt, asker));
    host.waitForJobs();
    return std::pair{preparations() != before, answered};
  };
  const Request a(shaA, 100, 2), b(shaB, 200, 2);
  EXPECT_EQ(ask(*host, a, Asker::server).first, true);
  const std::string refused = detail(host->status(shaA, 2));
  EXPECT_EQ(refused, "HostError: Load model from model.onnx failed: Fused is not a registered function/op")
      << "no path of this machine";
  // Taken after the first failure. The repeats below must leave both numbers unchanged.
  const std::size_t events = engineEvents().size();
  const int updates = session->updates;

  struct Case {
    const char* name;
    const Request& request;
    Asker asker;
    bool prepares;
  };
  const std::vector<Case> repeats{
      {"the zavod's repeat", a, Asker::server, false},
      {"a person's ask no retry mends", a, Asker::person, false},
  };
  for (const Case& c : repeats) {
    SCOPED_TRACE(c.name);
    // The failed state is already in the reply itself, with no job in between.
    EXPECT_EQ(ask(*host, c.request, c.asker), std::pair(c.prepares, std::string("failed")));
    EXPECT_EQ(detail(host->status(shaA, 2)), refused);
  }
  EXPECT_EQ(engineEvents().size(), events) << "the app sees the model fail once";
  EXPECT_EQ(session->updates, updates);
  EXPECT_EQ(session->steps.back().stage, "failed");

  EXPECT_EQ(ask(*host, b, Asker::server).first, true);
  // The record answers the server's repeat, though more memory might be free by now. Only a
  // person's ask is worth another try, and only for a failure of this kind.
  EXPECT_EQ(ask(*host, b, Asker::server), std::pair(false, std::string("failed")));
  EXPECT_EQ(ask(*host, b, Asker::person).first, true) << "a person's retry may find the memory free";

  EXPECT_EQ(ask(*host, Request(shaA, 100, 3), Asker::server).first, true) << "another frame skip";
  // One failure is kept for each model. The attempt with frame skip 3 replaced the record for 2,
  // so asking for 2 prepares again and puts its own record back.
  EXPECT_EQ(ask(*host, a, Asker::server).first, true) << "the frame skip that failed before, kept again";
  touchModel(shaA);
  EXPECT_EQ(ask(*host, a, Asker::server).first, true) << "another copy of the file";
  EXPECT_EQ(ask(*host, a, Asker::server).first, false);
  // The failure is logged once, in the same words each time (no build folder named), then
  // counted, whether it was met again or answered from its record.
  host->repeats().flush();
  const auto lines = serverLog.lines();
  const std::string line = "engine preparation failed for " + shaA.substr(0, 16) + ": " + refused;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR server: " + line), 1);
  // The six are the asks about A after the first: the two repeats, frame skip 3, frame skip 2
  // again, the touched file, and the answer from its record. B's failure has another text and is
  // counted apart.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR server: the same again 6 times: " + line), 1);
  for (const auto& logged : lines) EXPECT_EQ(logged.find(folder.path().string()), std::string::npos) << logged;

  // A server over another runtime prepares it again, as it may run now.
  host->close();
  auto newer = std::make_shared<NewerRuntime>();
  newer->refuse(shaA);
  // preparations reads the counters of this member, so it must be the new backend before ask runs.
  // The new cache opens the same folder, so the record written under the older runtime is there
  // and has to be judged stale.
  backend = newer;
  cache = std::make_shared<ServerCache>(folder.path(), backend);
  host = EngineHost::create(cache, ServerHooks{}, manual.clock());
  EXPECT_EQ(ask(*host, a, Asker::server).first, true);
  // The failure under the new runtime was recorded in its turn, so the next ask reads nothing.
  EXPECT_EQ(ask(*host, a, Asker::server).first, false);
}

TEST(EngineHost, ModelMemoryBudgetIsAnEighthOfTheAvailableMemoryAtMostTheCeiling) {
  constexpr std::int64_t mebibyte = 1 << 20;
  // 2048 MiB / 8 is exactly the 256 MiB ceiling and 1000 / 8 is 125, below it. Integer division
  // turns 7 bytes into 0. Unknown memory gets the ceiling, while a known 0 gets nothing.
  const std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> cases{
      {std::nullopt, 256 * mebibyte}, {16384 * mebibyte, 256 * mebibyte}, {2048 * mebibyte, 256 * mebibyte},
      {1000 * mebibyte, 125 * mebibyte}, {7, 0}, {0, 0}};
  for (const auto& [available, budget] : cases) {
    EXPECT_EQ(EngineHost::modelMemoryBudget(available), budget) << available.value_or(-1);
  }
}

TEST_F(EngineHostTest, AModelOverTheMemoryBudgetFailsBeforeAnythingIsBuiltOrLoaded) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> available;
    std::int64_t side;  // of the camera images
    std::string rule;   // the budget as the refusal states it; empty: served
  };
  constexpr std::int64_t mebibyte = 1 << 20;
  const std::vector<Case> cases{
      {"1024 x 1024 images on a large machine", 16384 * mebibyte, 1024,
       "more than the 256 MiB a model may take here (an eighth of the 16384 MiB available, at most 256 MiB)"},
      {"1024 x 1024 images, memory unknown", std::nullopt, 1024,
       "more than the 256 MiB a model may take here (the memory available is unknown)"},
      {"128 x 128 images with 8 MiB available", 8 * mebibyte, 128,
       "more than the 1 MiB a model may take here (an eighth of the 8 MiB available, at most 256 MiB)"},
      {"the tiny model with 8 MiB available", 8 * mebibyte, 1, ""},
  };
  PlatformReadings readings = PlatformReadings::fromSystem();
  ScopedReadings scoped(readings);
  const std::string refusal = "HostError: the model's image histories and buffers would take up to ";
  std::int64_t size = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    readings.availableMemory = [available = c.available] { return available; };
    backend->reshape = [side = c.side](ModelSpec& spec) { withImages(spec, side, side); };
    // The counters run on through all the cases, so each case compares with where it began.
    const int builds = backend->builds, loads = backend->loads;
    // The identity is the same in each case, so without a new size the failure kept from the case
    // before could answer instead of a new check.
    putModel(shaA, ++size);  // another size: a new request each time
    auto session = std::make_shared<FakeSession>();
    session->pending = Request(shaA, size, 2);
    host->request(Request(shaA, size, 2), session);
    host->waitForJobs();
    auto status = host->status(shaA, 2);
    if (c.rule.empty()) {
      EXPECT_EQ(state(status), "ready");
      EXPECT_EQ(backend->builds, builds + 1);
      continue;
    }
    EXPECT_EQ(state(status), "failed");
    // rfind from position 0 tests for a prefix. The amount between this beginning and the rule at
    // the end is computed from the spec and is not compared.
    EXPECT_EQ(detail(status).rfind(refusal, 0), 0u) << detail(status);
    EXPECT_TRUE(detail(status).ends_with(c.rule)) << detail(status);
    EXPECT_EQ(session->steps.back(), (ProgressHostEvent{"failed", 1.0, detail(status)}));
    // The sizes are known once the spec is derived, so an oversized model is refused before it
    // costs a build or a load.
    EXPECT_EQ(backend->builds, builds);
    EXPECT_EQ(backend->loads, loads);
    EXPECT_FALSE(cache->entry(shaA).exists());
  }
}

// What the import checks before a file is copied and listed: the reason a person reads, and the
// error behind it for the log.
TEST_F(EngineHostTest, AModelFileIsCheckedBeforeItIsListed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(ModelSpec&)> reshape;
    bool deriveFails = false;
    std::optional<ModelRefusal> refusal;  // none: it may be listed
    bool notDriving = false;
  };
  // Without an input it is not a driving model, whatever its other sizes.
  auto without = [](std::string input) {
    // Takes the name by value, as the returned function runs long after this call has ended.
    return [input](ModelSpec& spec) {
      std::erase_if(spec.inputShapes, [&](const NamedShape& s) { return s.name == input; });
    };
  };
  const std::string memory = "the model's image histories and buffers would take up to ";
  // The row that lacks both img and the hidden state expects the hidden state's message, so that
  // check comes before those of the inputs. Sides of 2^40 multiply to 2^80, past 64 bits, and must
  // end in a refusal, not in a wrapped number that looks small.
  const std::vector<Case> cases{
      {"a model the backend reads", "model", nullptr, false, std::nullopt},
      {"an empty file", "", nullptr, false, ModelRefusal{"The file is empty.", "an empty file"}},
      {"a file the backend cannot read", "twenty bytes of text", nullptr, true,
       ModelRefusal{"This file isn't an ONNX model the server can read.", "HostError: no output_slices in the model"}},
      {"a model without the driving metadata", "model", nullptr, false,
       ModelRefusal{"This isn't a driving model: its metadata has no output_slices.",
                    "HostError: the model's metadata has no output_slices"},
       true},
      {"no img", "model", without("img"), false,
       ModelRefusal{"This isn't a driving model: it has no input named img.",
                    "StagingError: the engine has no input img to stage"}},
      {"no big_img", "model", without("big_img"), false,
       ModelRefusal{"This isn't a driving model: it has no input named big_img.",
                    "StagingError: the engine has no input big_img to stage"}},
      {"no desire_pulse", "model", without("desire_pulse"), false,
       ModelRefusal{"This isn't a driving model: it has no input named desire_pulse.",
                    "StagingError: the engine has no input desire_pulse to stage"}},
      {"neither hidden state nor img",
       "model",
       [&](ModelSpec& spec) {
         without("img")(spec);
         spec.outputSlices.clear();
       },
       false,
       ModelRefusal{"This isn't a driving model: its output has no hidden state that fits its features buffer.",
                    "StagingError: a queued graph needs a hidden_state output of 2 floats to feed back"}},
      {"no hidden state",
       "model",
       [](ModelSpec& spec) { spec.outputSlices.clear(); },
       false,
       ModelRefusal{"This isn't a driving model: its output has no hidden state that fits its features buffer.",
                    "StagingError: a queued graph needs a hidden_state output of 2 floats to feed back"}},
      {"sizes past 64 bits",
       "model",
       [](ModelSpec& spec) { withImages(spec, std::int64_t{1} << 40, std::int64_t{1} << 40); },
       false,
       ModelRefusal{"The model declares sizes the server can't serve.", "HostError: the model's sizes are too large to serve"}},
      {"a negative size",
       "model",
       [](ModelSpec& spec) { withImages(spec, -3, 4); },
       false,
       ModelRefusal{"The model declares sizes the server can't serve.", "HostError: the model declares a negative size"}},
  };
  PlatformReadings readings = PlatformReadings::fromSystem();
  // 16 GiB, of which an eighth would be 2 GiB, so the 256 MiB ceiling decides and the result does
  // not depend on the machine running the test.
  readings.availableMemory = [] { return std::optional<std::int64_t>(std::int64_t{16} << 30); };
  ScopedReadings scoped(readings);
  const auto file = folder / "picked.onnx";
  // Joins both texts, so one comparison covers what a person reads and what the log gets, and a
  // failure prints the two together.
  auto text = [](const std::optional<ModelRefusal>& r) { return r ? r->reason + " | " + r->detail : "listed"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is reused, so it is truncated each time; the empty row relies on that.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    backend->reshape = c.reshape;
    backend->deriveFails = c.deriveFails;
    backend->notDriving = c.notDriving;
    EXPECT_EQ(text(host->checkModelFile(file)), text(c.refusal));
  }

  // 1024 x 1024 images: over the budget at the frame skip a zavod asks for unless it says.
  backend->deriveFails = false;
  backend->notDriving = false;
  backend->reshape = [](ModelSpec& spec) { withImages(spec, 1024, 1024); };
  auto refusal = host->checkModelFile(file);
  ASSERT_TRUE(refusal);
  const std::string rule = "more than the 256 MiB a model may take here (an eighth of the 16384 MiB available, at most 256 MiB)";
  EXPECT_EQ(refusal->reason.rfind("The model's image histories and buffers would take up to ", 0), 0u) << refusal->reason;
  EXPECT_TRUE(refusal->reason.ends_with(rule + ".")) << refusal->reason;
  // This detail begins with the message itself, without the "HostError: " that the details of the
  // thrown errors above carry. The reason is the same sentence with a capital letter and a full
  // stop.
  EXPECT_EQ(refusal->detail.rfind(memory, 0), 0u) << refusal->detail;
  EXPECT_FALSE(cache->entry(shaA).exists());
  // Covers the table above too: a check derives the spec and stops there.
  EXPECT_EQ(backend->builds, 0);
}

TEST_F(EngineHostTest, FailedJobIsClearedWhenTheModelIsIncomplete) {
  backend->deriveFails = true;
  putModel(shaA, 100);
  host->request(Request(shaA, 100, 2), nullptr);
  host->waitForJobs();
  EXPECT_EQ(state(host->status(shaA, 2)), "failed");
  std::filesystem::remove(cache->modelPath(shaA));
  // A missing file outweighs the kept failure: the upload is asked for first, so that a new copy
  // can be tried.
  EXPECT_EQ(state(host->request(Request(shaA, 100, 2), nullptr)), "need_upload");
}

TEST_F(EngineHostTest, InvalidArtifactIsRebuiltOnce) {
  loadA();
  // Without this the request would find the engine loaded and answer at once, and the stored
  // artifact would not be opened.
  host->unload();
  backend->invalidLoads = 1;
  host->request(Request(shaA, 100, 2), nullptr);
  host->waitForJobs();
  EXPECT_EQ(state(host->status(shaA, 2)), "ready");
  EXPECT_EQ(backend->builds, 2);
  // One load in loadA, one that finds the artifact invalid, and one of the rebuilt artifact. The
  // job recovers by itself and the requester sees no failure.
  EXPECT_EQ(backend->loads, 3);
}

TEST_F(EngineHostTest, InvalidArtifactWithoutTheModelFails) {
  loadA();
  host->unload();
  std::filesystem::remove(cache->modelPath(shaA));
  backend->invalidLoads = 2;
  host->request(Request(shaA, 100, 2), nullptr);
  host->waitForJobs();
  auto s = host->status(shaA, 2);
  EXPECT_EQ(state(s), "failed");
  // The message names the artifact by file name only, not by its full path.
  EXPECT_EQ(detail(s),
            "HostError: artifact invalid and the model is not on disk: " + cache->entry(shaA).path.filename().string() +
                ": prepared as version 1, fakeruntime builds are now at 2; rebuilding");
  // The invalid artifact is removed although nothing can replace it, so later requests do not meet
  // it again.
  EXPECT_FALSE(cache->entry(shaA).exists());
  EXPECT_EQ(backend->builds, 1);
}

TEST_F(EngineHostTest, SecondInvalidArtifactFailsTheJob) {
  loadA();
  host->unload();
  // Enough to reject the stored artifact and also the one rebuilt from the model.
  backend->invalidLoads = 2;
  host->request(Request(shaA, 100, 2), nullptr);
  host->waitForJobs();
  EXPECT_EQ(state(host->status(shaA, 2)), "failed");
  // One build from loadA and one rebuild. A job rebuilds once at most, so a backend that rejects
  // its own output cannot keep it in a loop.
  EXPECT_EQ(backend->builds, 2);
}

TEST_F(EngineHostTest, UnrecoverableErrorsReachTheFatalHookAfterTheListeners) {
  for (bool unrecoverable : {false, true}) {
    std::vector<std::string> seen;
    ServerHooks hooks;
    hooks.fatal = [&](const std::exception& e) { seen.push_back(std::string("fatal: ") + e.what()); };
    auto fatalHost = EngineHost::create(cache, hooks, manual.clock());
    fatalHost->subscribe([&](const HostEvent& e) {
      if (auto* engine = std::get_if<EngineEvent>(&e); engine && engine->state == EngineState::failed) seen.push_back("failed");
    });
    // The job fails with the same error in both passes; this value sets only whether that error
    // counts as one the server can go on after.
    backend->lostDevice = unrecoverable;
    putModel(shaA, 100);
    fatalHost->request(Request(shaA, 100, 2), nullptr);
    // The wait has to cover the fatal hook as well as the listeners, since seen is read right
    // after it.
    fatalHost->waitForJobs();
    EXPECT_EQ(detail(fatalHost->status(shaA, 2)), "DeviceLost: the accelerator was lost");
    if (unrecoverable) {
      EXPECT_EQ(seen, (std::vector<std::string>{"failed", "fatal: the accelerator was lost"}));
    } else {
      EXPECT_EQ(seen, std::vector<std::string>{"failed"});
    }
    fatalHost->close();
  }
}

TEST_F(EngineHostTest, CachedEngineNotLoadedAndLoadingSnapshot) {
  loadA();
  host->unload();
  EXPECT_EQ(host->snapshot(), EngineEvent::none);
  auto s = host->status(shaA, 2);
  EXPECT_EQ(state(s), "building");
  // No job is running, yet the state is "building": an artifact on disk counts as on its way, and
  // the detail tells the two apart.
  EXPECT_EQ(detail(s), "engine cached, not loaded yet");
}

TEST_F(EngineHostTest, DownloadsAndFetching) {
  auto fetcher = std::make_shared<FakeFetcher>();
  host->setFetcher(fetcher);
  host->request(Request(shaA, 104'857'600, 2, true), nullptr);
  ASSERT_EQ(fetcher->fetched.size(), 1u);
  // The same request without the fetch flag is answered without a second download.
  host->request(Request(shaA, 104'857'600, 2, false), nullptr);
  EXPECT_EQ(fetcher->fetched.size(), 1u);
  fetcher->downloadSha = shaA;
  fetcher->download = std::make_pair(std::int64_t{5'000'000}, std::int64_t{104'857'600});
  auto s = host->status(shaA, std::nullopt);
  EXPECT_EQ(state(s), "downloading");
  EXPECT_EQ(detail(s), "downloading 4 of 100 MB");
  // The host does not keep the fetcher alive. Once the test lets go of it, the download it
  // reported is gone and the answer falls back to asking for an upload.
  fetcher.reset();
  EXPECT_EQ(state(host->status(shaA, std::nullopt)), "need_upload");
}

TEST_F(EngineHostTest, FetchNoticesReachOnlyTheWaitingSession) {
  auto session = std::make_shared<FakeSession>();
  session->pending = Request(shaA, 10, 2);
  host->request(Request(shaA, 10, 2), session);
  // Notices about another model than the one the session waits for are dropped, progress and end
  // alike.
  host->fetchProgress(shaB, 0.5, 1, 2);
  host->fetchEnded(shaB);
  EXPECT_TRUE(session->steps.empty());
  EXPECT_EQ(session->updates, 0);
  // The fraction is passed on as given, and the byte counts become the text: 12 x 1,048,576 of 80
  // x 1,048,576.
  host->fetchProgress(shaA, 0.15, 12'582'912, 83'886'080);
  host->fetchEnded(shaA);
  ASSERT_EQ(session->steps.size(), 1u);
  EXPECT_EQ(session->steps[0], (ProgressHostEvent{"download", 0.15, "downloading 12 of 80 MB"}));
  EXPECT_EQ(session->updates, 1);
}

TEST_F(EngineHostTest, ProgressIsThrottledWithinAStage) {
  auto progressEvents = [&] {
    // Takes the lock on each call, so the last call has to come before the guard at the end of the
    // test.
    std::lock_guard g(eventsLock);
    int n = 0;
    for (const auto& e : events) n += std::holds_alternative<ProgressHostEvent>(e);
    return n;
  };
  // Within a stage the first message goes out, the second at the same instant is held back, and so
  // is the third 0.1 s later. That leaves one.
  host->progress("build", 0.1, "a");
  host->progress("build", 0.2, "b");
  manual.advance(0.1);
  host->progress("build", 0.3, "c");
  EXPECT_EQ(progressEvents(), 1);
  // A change of stage goes out at once. So do a forced message and one at fraction 1.0, though
  // they follow within 0.01 s, which makes four.
  host->progress("load", 0.3, "other stage");
  EXPECT_EQ(progressEvents(), 2);
  manual.advance(0.01);
  host->progress("load", 0, "forced", true);
  host->progress("load", 1.0, "whole");
  EXPECT_EQ(progressEvents(), 4);
  manual.advance(0.3);
  host->progress("load", 0.123456, "later");
  std::lock_guard g(eventsLock);
  // 0.3 s is long enough for the next message of the same stage. Its fraction is rounded to four
  // decimals, 0.123456 to 0.1235.
  EXPECT_EQ(std::get<ProgressHostEvent>(events.back()).frac, 0.1235);
}

TEST_F(EngineHostTest, RepeatedEngineEventsAreDropped) {
  EngineEvent a = EngineEvent::none;
  EngineEvent b = a;
  b.detail = "x";
  host->emit(a);
  host->emit(a);
  host->emit(b);
  // An event is compared with the engine event sent just before it, not with earlier ones, so this
  // one goes out again after b. Three of the four are sent, and the first is sent even though it
  // equals the none state. Progress events are not compared, which brings the total to five.
  host->emit(a);
  host->emit(ProgressHostEvent{"s", 0, "m"});
  host->emit(ProgressHostEvent{"s", 0, "m"});
  EXPECT_EQ(engineEvents().size(), 3u);
  std::lock_guard g(eventsLock);
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(EngineHostTest, UnloadWithNothingLoadedEmitsNothing) {
  host->unload();
  EXPECT_TRUE(engineEvents().empty());
}

TEST_F(EngineHostTest, PreloadLoadsTheEngineLoadedLast) {
  loadA();
  host->close();
  auto second = EngineHost::create(cache, ServerHooks{}, manual.clock());
  // Takes no identity: the model and its frame skip come from what the cache noted at the last
  // successful load.
  second->preload();
  second->waitForJobs();
  EXPECT_EQ(second->loadedSHA(), shaA);
  second->close();

  // A sidecar without a spec: nothing happens, nothing is logged.
  auto sidecar = Artifact::sidecar(cache->entry(shaA).path);
  // The artifact itself stays in place. Without the spec, preload cannot tell what the engine
  // needs, so it leaves it alone and starts no job.
  sidecar.erase("spec");
  Artifact::writeSidecar(cache->entry(shaA).path, sidecar);
  platform::LogCapture capture;
  auto third = EngineHost::create(cache, ServerHooks{}, manual.clock());
  third->preload();
  third->waitForJobs();
  EXPECT_FALSE(third->loadedSHA());
  EXPECT_EQ(capture.text(), "");
}

namespace {

// One situation and the expected answer. idle is in seconds since the host's lastSeenAt, and cools
// says whether the engine loses its warmth when it stands still.
struct WarmCase {
  const char* name;
  double idle;
  bool session;
  bool cools;
  bool benchmarking;
  bool warms;
};

}  // namespace

TEST_F(EngineHostTest, WarmthRules) {
  loadA();
  // With no session the engine is warmed from 1 s to 120 s of idling, both ends included: 0.5 is
  // too early and 120.5 too late. An attached session lifts the upper end, so 500 still warms. An
  // engine that keeps its warmth, or a running benchmark, rules it out.
  WarmCase cases[] = {
      {"half a second", 0.5, false, true, false, false},  {"one second", 1.0, false, true, false, true},
      {"two minutes", 120, false, true, false, true},     {"past two minutes", 120.5, false, true, false, false},
      {"session attached", 500, true, true, false, true}, {"engine that keeps warm", 5, true, false, false, false},
      {"benchmark", 5, false, true, true, false},
  };
  for (const auto& c : cases) {
    // lastSeenAt is read anew in each case, so the idle time is exact even if an earlier case
    // moved it.
    double seen = host->withLock([&](EngineHost::State& st) {
      st.session = c.session ? std::make_shared<FakeSession>() : nullptr;
      st.benchmarking = c.benchmarking;
      return st.lastSeenAt;
    });
    backend->lastEngine->cools = c.cools;
    int before = backend->lastEngine->idleRuns;
    EXPECT_EQ(host->warmIfIdle(seen + c.idle), c.warms) << c.name;
    // The return value alone could be wrong about the work done, so the engine's own count of idle
    // runs must agree with it.
    EXPECT_EQ(backend->lastEngine->idleRuns - before, c.warms ? 1 : 0) << c.name;
  }
  // Takes out the fake session and the benchmark flag that the cases put in, before the host is
  // closed.
  host->withLock([](EngineHost::State& st) {
    st.session = nullptr;
    st.benchmarking = false;
  });
}

TEST_F(EngineHostTest, FailedIdleWarmUpSwitchesWarmthOff) {
  loadA();
  double seen = host->withLock([](EngineHost::State& st) { return st.lastSeenAt; });
  backend->lastEngine->onExecute = [](FakeEngine&) { throw std::runtime_error("GPU gone"); };
  platform::LogCapture capture;
  EXPECT_FALSE(host->warmIfIdle(seen + 2));
  EXPECT_NE(capture.text().find("stopped keeping the engine warm between sessions: GPU gone"), std::string::npos);
  // The engine would run again from here, so the refusal below shows that warmth was switched off
  // and not that a second run failed.
  backend->lastEngine->onExecute = nullptr;
  int before = backend->lastEngine->idleRuns;
  EXPECT_FALSE(host->warmIfIdle(seen + 3));
  EXPECT_EQ(backend->lastEngine->idleRuns, before);
  // A new job turns warmth back on.
  host->request(Request(shaA, 100, 3), nullptr);
  host->waitForJobs();
  seen = host->withLock([](EngineHost::State& st) { return st.lastSeenAt; });
  EXPECT_TRUE(host->warmIfIdle(seen + 2));
}

TEST(CheckShapes, BindingRules) {
  const std::string sha(64, 'c');
  auto spec = tinySpec(sha, 1);
  // Turns the outcome into text, so one comparison checks both that a set of shapes is refused and
  // for which reason.
  auto fails = [&](std::vector<TensorSpec> inputs, std::vector<TensorSpec> outputs, const ModelSpec& s) -> std::string {
    FakeEngine engine(std::move(inputs), std::move(outputs));
    try {
      checkShapes(engine, s);
    } catch (const HostError& e) {
      return e.what();
    }
    return "passed";
  };
  // The fake backend's own tensors match the tiny spec. Each case below changes one thing from
  // that base.
  FakeBackend shapes;
  EXPECT_EQ(fails(shapes.inputs, shapes.outputs, spec), "passed");

  auto inputs = shapes.inputs;
  inputs.push_back({"extra", ElementType::float_, {8}});
  EXPECT_EQ(fails(inputs, shapes.outputs, spec), "engine input extra is not in the model spec");

  auto wrong = spec;
  // 1 x 100 x 8 is 800 elements against the engine's 8. Ending in the same dimension is not
  // enough.
  wrong.inputShapes[0].shape = {1, 100, 8};
  auto eight = shapes.inputs;
  eight[0].shape = {8};
  EXPECT_EQ(fails(eight, shapes.outputs, wrong), "input img: engine [8] vs spec [1, 100, 8]");

  auto flat = shapes.inputs;
  // An input flattened to one dimension passes as long as it holds as many elements as the spec's
  // shape.
  flat[0].shape = {12};
  EXPECT_EQ(fails(flat, shapes.outputs, spec), "passed");

  // Drops the first two inputs, img and big_img. The message lists what is missing by name and not
  // in the order of the spec.
  std::vector<TensorSpec> fewer(shapes.inputs.begin() + 2, shapes.inputs.end());
  EXPECT_EQ(fails(fewer, shapes.outputs, spec), "engine has no input(s) [\"big_img\", \"img\"] the model spec declares");

  EXPECT_EQ(fails(shapes.inputs, {}, spec), "output: engine [] vs spec 10");
  // The output must have exactly the 10 elements the spec expects; one more is refused just as a
  // missing output is.
  EXPECT_EQ(fails(shapes.inputs, {{"outputs", ElementType::float_, {11}}}, spec), "output: engine [11] vs spec 10");

  auto stateful = spec;
  // An input that has an output of the same name with "next_" in front is state: that output is
  // fed back into it on the next run, so the engine must offer both.
  stateful.inputShapes.push_back({"a", {2}});
  stateful.inputShapes.push_back({"b", {2}});
  stateful.outputShapes.push_back({"next_a", {2}});
  stateful.outputShapes.push_back({"next_b", {2}});
  auto withState = shapes.inputs;
  withState.push_back({"a", ElementType::float_, {2}});
  withState.push_back({"b", ElementType::float_, {2}});
  EXPECT_EQ(fails(withState, shapes.outputs, stateful), "engine has no output(s) [\"next_a\", \"next_b\"] to feed the state back from");
  auto outputs = shapes.outputs;
  outputs.push_back({"next_a", ElementType::float_, {2}});
  // next_a fits its input and next_b has 3 elements for an input of 2, so the message names b
  // alone.
  outputs.push_back({"next_b", ElementType::float_, {3}});
  EXPECT_EQ(fails(withState, outputs, stateful), "state b float32 [2] cannot be fed back from next_b float32 [3]");
}

