/*
 * Sends the controller its commands for importing, preparing, forgetting, benchmarking and
 * unloading, and checks the reply, the events and the state left in the host. A reply often says
 * just that work was queued or begun, so the tests then feed download steps, wait for the host's
 * jobs or join the benchmark before they look at the outcome. Gates hold a build or a benchmark in
 * the middle where a test needs to see that moment. A model becomes the recorded pick when its
 * engine is ready, and several tests follow the ways in which that does not happen.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "ControllerFixture.h"
#include "platform/Logger.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

class ControllerCommands : public ControllerTest {
 protected:
  // Runs the loop until an import has ended ("done" or "failed"); the file check runs off it.
  bool importEnded() {
    // Looks at the newest import event alone, so a test that ran two imports would be satisfied by
    // the end of the first.
    return loop.runUntil([&] {
      auto imports = payloads<ImportEvent>();
      return !imports.empty() && (imports.back().state == "done" || imports.back().state == "failed");
    });
  }
};

TEST_F(ControllerCommands, ImportReportsInStepsAndEndsWithAFreshInventory) {
  auto file = folder / "mine.onnx";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // command is sent.
  std::ofstream(file) << "model";
  // These reports are thinned out: 0.02 comes too soon after 0, 0.33 after 0.3 and 0.52 after 0.5,
  // while 0.05 passes. From 0.5 on the state is "copying". One more "hashing" event at 0 comes
  // before the reports, which makes two at the start.
  registry->importFractions = {0.0, 0.02, 0.05, 0.3, 0.33, 0.5, 0.52, 0.9, 1.0};
  registry->importDigest = shaA;
  ReplyEvent reply = send(C::ImportModel{file.string(), std::nullopt});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.extras, (JSONValue::Object{{"queued", JSONValue(true)}}));
  ASSERT_TRUE(importEnded());
  std::vector<std::pair<std::string, double>> steps;
  for (const auto& e : payloads<ImportEvent>()) {
    EXPECT_EQ(e.path, file.string());
    steps.emplace_back(e.state, e.frac);
  }
  EXPECT_EQ(steps, (std::vector<std::pair<std::string, double>>{{"hashing", 0},
                                                                {"hashing", 0},
                                                                {"hashing", 0.05},
                                                                {"hashing", 0.3},
                                                                {"copying", 0.5},
                                                                {"copying", 0.9},
                                                                {"copying", 1.0},
                                                                {"done", 1.0}}));
  EXPECT_EQ(payloads<ImportEvent>().back().sha256, shaA);
  // The inventory follows the "done" event, so whoever reads it sees the imported model's final
  // state.
  EXPECT_EQ(labels().back(), "inventory");
}

TEST_F(ControllerCommands, AFailedImportIsAnEventNotAFailedCommand) {
  platform::LogCapture capture;
  auto file = folder / "broken.onnx";
  std::filesystem::create_directories(file);  // a folder passes the existence check
  registry->importError = registry::RegistryError::registry("could not read it");
  EXPECT_TRUE(send(C::ImportModel{file.string(), std::nullopt}).ok);
  ASSERT_TRUE(importEnded());
  auto last = payloads<ImportEvent>().back();
  EXPECT_EQ(last.state, "failed");
  EXPECT_EQ(last.frac, 1.0);
  EXPECT_EQ(last.detail, "Couldn't add the file. See Logs for details.") << "the error's own text is in the log";
  EXPECT_FALSE(last.sha256);
  EXPECT_NE(capture.text().find("importing " + file.string() + " failed: could not read it"), std::string::npos);
}

// A file the server could not prepare is neither copied nor listed: the failed import says why in
// words a person reads, and the log has the error behind it.
TEST_F(ControllerCommands, AFileTheServerCannotPrepareFailsItsImportWithTheReasonBeforeAnyCopy) {
  platform::LogCapture capture;
  auto file = folder / "notes.onnx";
  std::ofstream(file) << "not a model, in text";
  // Makes the backend fail on this file, which the import must find out before it asks the
  // registry to copy.
  backend->deriveFails = true;
  registry->importDigest = shaA;
  EXPECT_TRUE(send(C::ImportModel{file.string(), std::nullopt}).ok);
  ASSERT_TRUE(importEnded());
  std::vector<std::string> states;
  for (const auto& e : payloads<ImportEvent>()) states.push_back(e.state);
  // No "copying" state appears between the two, and the failed event still carries a fraction of
  // 1.0, which marks the end and not success.
  EXPECT_EQ(states, (std::vector<std::string>{"hashing", "failed"}));
  auto last = payloads<ImportEvent>().back();
  EXPECT_EQ(last.detail, "This file isn't an ONNX model the server can read.");
  EXPECT_EQ(last.frac, 1.0);
  EXPECT_FALSE(last.sha256);
  EXPECT_TRUE(registry->imports.empty()) << "nothing was copied";
  EXPECT_NE(capture.text().find("importing " + file.string() + " refused: HostError: no output_slices in the model"),
            std::string::npos)
      << capture.text();
  EXPECT_TRUE(std::filesystem::exists(file)) << "the picked file is left to its owner";
}

// The model becomes the pick once its engine is ready, not while it is built.
TEST_F(ControllerCommands, PrepareOfAModelOnDiskRecordsThePickAndAsksForTheEngine) {
  putModel(shaA, 100);
  registry->names = {{shaA, "Northern"}};
  registry->refs = {{shaA, refA}};
  // Holds the build so that the time between the reply and the ready engine can be looked at. It
  // has to be opened before `waitForJobs`, which would otherwise wait for a build that cannot end.
  Gate gate;
  backend->buildGate = &gate;
  ReplyEvent reply = send(C::Prepare{shaA, 2, std::nullopt});
  EXPECT_EQ(reply.extras, (JSONValue::Object{{"state", JSONValue("building")}}));
  EXPECT_FALSE(host->picks().current()) << "not while it is built";
  gate.open();
  host->waitForJobs();
  EXPECT_EQ(host->loadedSHA(), shaA);
  auto pick = host->picks().current();
  ASSERT_TRUE(pick);
  // `at` is copied from the pick itself, so the time of the pick is not checked here, while the
  // other fields are.
  EXPECT_EQ(*pick, (PickStore::Pick{shaA, refA, 100, "Northern", pick->at, "here", std::nullopt}));
  // The same model and frame skip are loaded by now, so the command answers "ready" at once.
  EXPECT_EQ(send(C::Prepare{shaA, 2, std::nullopt}).extras, (JSONValue::Object{{"state", JSONValue("ready")}}));
  EXPECT_EQ(send(C::Prepare{shaA, 0, std::nullopt}).error, "HostError: invalid model size or frame skip");
}

TEST_F(ControllerCommands, PrepareOfAModelNotOnDiskDownloadsItFirstAndPicksItOnceItArrived) {
  // The size comes from the index, as no file exists; it is the same 100 that the pick records at
  // the end.
  registry->sizes = {{shaA, 100}};
  ReplyEvent reply = send(C::Prepare{shaA, 2, refA});
  EXPECT_EQ(reply.extras, (JSONValue::Object{{"state", JSONValue("downloading")}, {"sha256", JSONValue(shaA)}}));
  EXPECT_FALSE(host->picks().current()) << "not while the model is not here";
  EXPECT_FALSE(controller->downloading(shaA));  // the zavod did not ask for it
  // Completing the download also asks the host for the engine, so the jobs are waited for before
  // the pick is read.
  step(FetchStep::complete());
  host->waitForJobs();
  ASSERT_TRUE(host->picks().current());
  EXPECT_EQ(host->picks().current()->ref, refA);
  EXPECT_EQ(host->picks().current()->nbytes, 100);
  EXPECT_EQ(host->loadedSHA(), shaA);
}

// A download asked for by "Use" that is refused, fails or is stopped leaves the earlier pick.
TEST_F(ControllerCommands, APrepareWhoseDownloadDoesNotArriveLeavesThePick) {
  // Sets up the earlier pick with a model that really loads; both rounds below must leave it
  // alone.
  putModel(shaB, 50);
  send(C::Prepare{shaB, 2, std::nullopt});
  host->waitForJobs();
  registry->sizes = {{shaA, 100}};
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "stopped" : "failed");
    ASSERT_TRUE(send(C::Prepare{shaA, 2, refA}).ok);
    if (cancelled) {
      ASSERT_TRUE(send(C::CancelDownload{shaA}).ok);
      // The cancel command just asks for the stop. The running fetch ends when it reaches its next
      // stop check.
      step(FetchStep::stopCheck());
    } else {
      step(FetchStep::fail(registry::RegistryError::verify("the digest does not match")));
    }
    EXPECT_EQ(downloadStates(shaA).back(), cancelled ? "cancelled" : "failed");
    EXPECT_EQ(host->picks().current()->sha256, shaB);
  }
}

// "Use" of a model on the disk that its engine cannot prepare, or one downloaded first, leaves
// the earlier pick, as a download that does not arrive does; the zavod's greeting names only a
// model that ran here.
TEST_F(ControllerCommands, APrepareWhoseEngineFailsLeavesThePick) {
  putModel(shaB, 50);
  send(C::Prepare{shaB, 2, std::nullopt});
  host->waitForJobs();
  ASSERT_EQ(host->picks().current()->sha256, shaB);
  // A third digest with no file on disk, so its round has to download; reusing shaA would find the
  // file written in the first round.
  const std::string downloadedSHA(64, 'd');
  for (const std::string& sha : {shaA, downloadedSHA}) {
    const bool downloaded = sha == downloadedSHA;
    SCOPED_TRACE(downloaded ? "downloaded first" : "on the disk");
    if (downloaded) {
      registry->sizes = {{sha, 100}};
    } else {
      putModel(sha, 100);
    }
    // The refusal is tied to this digest, so shaB stays usable and a failure can be put down to
    // the model asked for.
    backend->refuse(sha);
    ASSERT_TRUE(send(C::Prepare{sha, 2, std::nullopt}).ok);
    if (downloaded) step(FetchStep::complete());
    host->waitForJobs();
    // The host's snapshot names the refused model as failed while the pick still names shaB: the
    // two are kept apart.
    EXPECT_EQ(host->snapshot().state, EngineState::failed);
    EXPECT_EQ(host->snapshot().sha256, sha);
    EXPECT_EQ(host->picks().current()->sha256, shaB);
  }
}

TEST_F(ControllerCommands, PrepareJoinsARunningDownloadWithItsTotal) {
  registry->sizes = {{shaA, 100}};
  send(C::Download{std::nullopt, shaA});
  registry->sizes.clear();  // the index is gone: the running download still tells the size
  ReplyEvent reply = send(C::Prepare{shaA, 2, std::nullopt});
  EXPECT_TRUE(reply.ok);
  step(FetchStep::complete());
  host->waitForJobs();
  EXPECT_EQ(host->picks().current()->nbytes, 100);
  // Joining means one fetch serves both commands: the plain download gains the preparation that
  // `Prepare` asked for.
  EXPECT_EQ(registry->fetches.size(), 1u);
  EXPECT_EQ(host->loadedSHA(), shaA);
}

TEST_F(ControllerCommands, PrepareOfACompiledModelWhoseFileIsGoneDoesNotDownload) {
  // Loading leaves a built artifact in the cache. Once the engine is unloaded and the model file
  // removed, that artifact is all the command has to work with.
  loadModel(shaA, 100);
  host->unload();
  std::filesystem::remove(cache->modelPath(shaA));
  ReplyEvent reply = send(C::Prepare{shaA, 2, std::nullopt});
  EXPECT_TRUE(reply.ok);
  // The reply tells the engine's state as it is sent: the load may have ended by then.
  const std::string state = reply.extras.at("state").stringValue().value_or("");
  EXPECT_TRUE(state == "loading" || state == "ready") << state;
  host->waitForJobs();
  EXPECT_TRUE(registry->fetches.empty());
  EXPECT_EQ(host->picks().current()->nbytes, 100);  // from the artifact's sidecar
}

TEST_F(ControllerCommands, ForgetUnloadsTheLoadedModelFirstAndKeepsTheRecordWhileArtifactsRemain) {
  loadModel(shaA, 100);
  ASSERT_TRUE(cache->lastLoaded());
  clearEvents();
  // The first flag is false, so the artifacts stay and so does the last-loaded record. The second
  // call below sets it, and then the record goes.
  ReplyEvent reply = send(C::Forget{shaA, false, true});
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.extras.empty());
  EXPECT_FALSE(host->loadedSHA());
  EXPECT_EQ(registry->removals, (std::vector<FakeRegistry::Removal>{{shaA, false, true}}));
  EXPECT_TRUE(cache->lastLoaded());  // the artifact is still there
  // The engine is given up before the removal is reported, so the inventory is not sent while the
  // model is still loaded.
  EXPECT_EQ(labels(), (Labels{"engine:none", "inventory"}));
  EXPECT_TRUE(send(C::Forget{shaA, true, false}).ok);
  EXPECT_FALSE(cache->lastLoaded());
}

TEST_F(ControllerCommands, ForgetRefusesWhileThatModelBuilds) {
  putModel(shaA, 100);
  // Keeps the build running while the refusals are checked; without it the build could end first
  // and the command would be accepted.
  Gate gate;
  backend->buildGate = &gate;
  host->request(Request(shaA, 100, 2), nullptr);
  EXPECT_EQ(send(C::Forget{shaA, true, true}).error, "a build for this model is running");
  EXPECT_TRUE(registry->removals.empty());
  // The refusal is for the model being built; another one can be forgotten meanwhile.
  EXPECT_TRUE(send(C::Forget{shaB, true, true}).ok);
  gate.open();
  host->waitForJobs();
}

TEST_F(ControllerCommands, BenchmarkRefusalsWhileConnectedOrRunning) {
  loadModel(shaA);
  connect();
  EXPECT_EQ(send(C::Benchmark{10}).error, "a zavod is connected; disconnect it to benchmark, or watch the live numbers");
  // The link event alone is enough to end the refusal: the controller no longer counts a zavod as
  // connected.
  host->emit(LinkEvent{LinkState::disconnected, "gone", std::nullopt, std::nullopt, std::nullopt, std::nullopt});

  Gate release;
  std::atomic<bool> sleeping{false};
  // Runs on the benchmark's thread and blocks it inside its sleep, so the run is certain to be
  // going while the next commands are sent.
  clock.onSleep = [&] {
    sleeping = true;
    release.wait();
  };
  ReplyEvent started = send(C::Benchmark{0.5});  // above 0 passes the check
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.extras, (JSONValue::Object{{"queued", JSONValue(true)}}));
  while (!sleeping) std::this_thread::yield();
  // The length is not what is refused here, since the message names the run in progress.
  EXPECT_EQ(send(C::Benchmark{3600}).error, "a benchmark is already running");
  EXPECT_TRUE(send(C::CancelBenchmark{}).ok);
  // The run sees the cancellation once it is let out of its sleep. Joining before this line would
  // wait for good.
  release.open();
  controller->joinBenchmark();
  EXPECT_EQ(send(C::CancelBenchmark{}).error, "no benchmark is running");
  auto results = payloads<BenchmarkEvent>();
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().state, "cancelled");
}

TEST_F(ControllerCommands, BenchmarkCommandsRacingNeverDeadlock) {
  // Short runs started from two threads at once: a run that ends takes the controller's lock
  // while the other command puts its thread in place.
  loadModel(shaA);
  std::atomic<int> started{0};
  auto racer = [&] {
    for (int i = 0; i < 150; ++i) {
      try {
        // Called directly because `send` runs the test's main loop, which belongs to the test's
        // own thread and not to the two racers.
        controller->startBenchmark(0.01);
        ++started;
      } catch (const ServerController::ControlError&) {
        std::this_thread::yield();  // the other one's run is going
      }
    }
  };
  // The whole race runs behind a future so that a deadlock becomes a failure after 60 seconds and
  // not a test that hangs.
  auto done = std::async(std::launch::async, [&] {
    std::thread a(racer), b(racer);
    a.join();
    b.join();
    controller->joinBenchmark();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the benchmark commands deadlocked";
    // Leaving the scope normally would also block, since the destructor of a future from
    // std::async waits for its task.
    std::quick_exit(1);  // the stuck threads can't be joined
  }
  // A refused start counts nothing, so this shows that the race really ran benchmarks and was not
  // refused throughout.
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(send(C::CancelBenchmark{}).error, "no benchmark is running");
}

TEST_F(ControllerCommands, ABenchmarkRunsOnItsOwnThreadAndReportsThroughEvents) {
  loadModel(shaA);
  // Written by the benchmark's thread and read after `joinBenchmark`; the join orders the two, so
  // no lock is needed.
  std::string threadName;
  clock.onSleep = [&] {
    if (threadName.empty()) threadName = NamedThread::currentName();
  };
  EXPECT_TRUE(send(C::Benchmark{1}).ok);
  controller->joinBenchmark();
  EXPECT_EQ(threadName, "torvane-benchmark");
  EXPECT_EQ(payloads<BenchmarkEvent>().back().state, "done");
}

TEST_F(ControllerCommands, UnloadClosesTheEngineAndTheHostReportsIt) {
  loadModel(shaA);
  clearEvents();
  EXPECT_TRUE(send(C::Unload{}).ok);
  // One event and no inventory: unloading changes nothing on disk.
  EXPECT_EQ(labels(), (Labels{"engine:none"}));
}

}  // namespace
