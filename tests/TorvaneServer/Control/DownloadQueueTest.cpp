/*
 * Follows downloads from the queue to their end, for a person's commands and for a connected
 * zavod. Fetches run one at a time, and each ends as done, failed or cancelled through the steps a
 * test feeds in. The clock is moved by hand, since progress events, rates and the pause after a
 * network failure depend on it. A zavod's request comes in through `fetch`, which gives no reply,
 * so its effects are read from the registry, the log and the session. The last tests check whether
 * a finished download is prepared and where a model's size comes from.
 */
#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "TorvaneServer/Session/Session.h"
#include "platform/Logger.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

class DownloadQueue : public ControllerTest {
 protected:
  // Puts a session in the host as if a zavod were waiting for this model, replacing an earlier
  // one. The host's state is changed under its lock, and the session is returned so that a test
  // can change its request or read what it was told.
  std::shared_ptr<FakeSession> waitingSession(const std::string& sha, std::int64_t nbytes) {
    auto session = std::make_shared<FakeSession>();
    session->pending = Request(sha, nbytes, 4, true);
    host->withLock([&](EngineHost::State& state) { state.session = session; });
    return session;
  }
};

TEST_F(DownloadQueue, DownloadsRunOneAtATimeInQueueOrder) {
  registry->sizes = {{shaA, 10}, {shaB, 20}, {shaC, 30}};
  registry->refs = {{shaB, refA}};
  for (const auto& sha : {shaA, shaB, shaC}) {
    ReplyEvent reply = send(C::Download{std::nullopt, sha});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.extras, (JSONValue::Object{{"sha256", JSONValue(sha)}}));
  }
  // Three are queued but one is being fetched; each completed step below ends that one and lets
  // the next begin.
  EXPECT_EQ(registry->fetches.size(), 1u);
  for (int i = 0; i < 3; ++i) step(FetchStep::complete());
  EXPECT_EQ(registry->fetches,
            (std::vector<std::pair<std::string, std::int64_t>>{{shaA, 10}, {shaB, 20}, {shaC, 30}}));
  Labels expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"download:started", "download:done", "inventory"});
  EXPECT_EQ(labels(), expected);
  // Each model gives a "started" and a "done" event, so index 3 is the "done" of the second model,
  // shaB.
  auto done = payloads<DownloadEvent>().at(3);
  EXPECT_EQ(done.ref, refA);
  EXPECT_EQ(done.frac, 1.0);
  EXPECT_EQ(done.bytes, 20);
  EXPECT_FALSE(done.source);
  // The queue is drained: a new download starts a new drain.
  EXPECT_FALSE(send(C::Download{std::nullopt, std::string(64, 'd')}).ok);  // not in the index yet
  registry->sizes[std::string(64, 'd')] = 1;
  EXPECT_TRUE(send(C::Download{std::nullopt, std::string(64, 'd')}).ok);
  // The refused request was not fetched, so this is the fourth fetch and not the fifth.
  EXPECT_EQ(registry->fetches.size(), 4u);
}

TEST_F(DownloadQueue, ADownloadByRefTakesTheResolvedPointer) {
  // The pointer supplies both the digest and the size 42; no index size is set for this model.
  registry->pointers = {{refA, {shaA, 42}}};
  ReplyEvent reply = send(C::Download{refA, std::nullopt});
  EXPECT_EQ(reply.extras, (JSONValue::Object{{"sha256", JSONValue(shaA)}}));
  EXPECT_EQ(registry->fetches.at(0), (std::pair<std::string, std::int64_t>{shaA, 42}));
  EXPECT_EQ(payloads<DownloadEvent>().at(0).ref, refA);
}

TEST_F(DownloadQueue, AFileOfAnotherSizeIsDownloadedAgainButNotTwiceAtOnce) {
  registry->sizes = {{shaA, 10}};
  // The file has 3 bytes and the index says 10, so it does not count as downloaded. After the
  // download completes, the same command is refused.
  putModel(shaA, 3);
  EXPECT_TRUE(send(C::Download{std::nullopt, shaA}).ok);
  EXPECT_EQ(send(C::Download{std::nullopt, shaA}).error, "model aaaaaaaaaaaaaaaa is already downloading");
  step(FetchStep::complete());
  EXPECT_EQ(registry->fetches.size(), 1u);
  EXPECT_EQ(send(C::Download{std::nullopt, shaA}).error, "model aaaaaaaaaaaaaaaa is already downloaded");
}

TEST_F(DownloadQueue, CancellingAQueuedDownloadEndsItAtOnceAndItNeverStarts) {
  registry->sizes = {{shaA, 10}, {shaB, 20}};
  send(C::Download{std::nullopt, shaA});
  send(C::Download{std::nullopt, shaB});
  ReplyEvent reply = send(C::CancelDownload{shaB});
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.extras.empty());
  // It was still behind shaA, so it ends without a "started" event and without waiting for a stop
  // check.
  EXPECT_EQ(downloadStates(shaB), (Labels{"cancelled"}));
  step(FetchStep::complete());
  EXPECT_EQ(registry->fetches.size(), 1u);
  // The queue has gone past its place by now: no fetch and no second "cancelled" event came of it.
  EXPECT_EQ(downloadStates(shaB), (Labels{"cancelled"}));
  EXPECT_EQ(send(C::CancelDownload{shaB}).error, "no download of bbbbbbbbbbbbbbbb is running");
}

TEST_F(DownloadQueue, CancellingARunningDownloadEndsItCancelledAndTellsTheWaitingZavod) {
  registry->sizes = {{shaA, 1 << 20}};
  auto session = waitingSession(shaA, 1 << 20);
  controller->fetch(Request(shaA, 1 << 20, 4, true));
  loop.runUntilIdle();
  // Enough time for the next progress event to pass the throttle, which would otherwise hold it
  // back just after "started".
  clock.advance(1);
  step(FetchStep::progress(0.5));
  ASSERT_EQ(session->steps.size(), 2u);  // started and progress
  EXPECT_EQ(session->steps[1].stage, "download");
  EXPECT_EQ(session->steps[1].frac, 0.5);
  EXPECT_EQ(send(C::CancelDownload{shaA}).ok, true);
  // The accepted cancel publishes nothing yet; the event comes when the fetch reaches its stop
  // check below.
  EXPECT_EQ(downloadStates(shaA), (Labels{"started", "progress"}));
  step(FetchStep::stopCheck());
  EXPECT_EQ(downloadStates(shaA), (Labels{"started", "progress", "cancelled"}));
  // The waiting session is told once that the download is over, so it does not go on waiting for a
  // model that will not come.
  EXPECT_EQ(session->updates, 1);
  EXPECT_FALSE(controller->downloading(shaA));
  EXPECT_FALSE(controller->offlineAt());  // a cancelled download is not a failure
}

TEST_F(DownloadQueue, ProgressIsThrottledButTheLastFractionAlwaysPasses) {
  registry->sizes = {{shaA, 1000}};
  send(C::Download{std::nullopt, shaA});
  const double start = clock.now;
  // An event passes once 0.25 s have gone by since the last: those at 0.25 and 0.50 do, and the
  // next would be due at 0.75, so 0.51 to 0.60 are dropped.
  for (int i = 1; i <= 60; ++i) {  // a callback every 10 ms
    clock.now = start + i / 100.0;
    step(FetchStep::progress(i / 100.0));
  }
  clock.now = start + 0.61;
  // Comes 0.11 s after the last event and passes all the same because it is final. The fraction
  // 1.5 is cut to 1.0, so the bytes stop at the total of 1000.
  step(FetchStep::progress(1.5));
  auto progress = payloads<DownloadEvent>();
  std::erase_if(progress, [](const DownloadEvent& e) { return e.state != "progress"; });
  ASSERT_EQ(progress.size(), 3u);  // at 0.25 s, 0.50 s and the final one
  EXPECT_EQ(progress[0].frac, 0.25);
  EXPECT_EQ(progress[1].frac, 0.5);
  EXPECT_EQ(progress[2].frac, 1.0);
  EXPECT_EQ(progress[2].bytes, 1000);
  // Rate: sampled by "started" at 0 bytes, then at 0.5 s (500 bytes).
  EXPECT_EQ(progress[0].rateBps, 0);
  // 500 bytes over the 0.5 s since the first sample give 1000 bytes a second. At 0.25 s there was
  // no second sample yet, hence the 0 before.
  EXPECT_EQ(progress[1].rateBps, 1000);
  EXPECT_EQ(progress[2].rateBps, 1000);  // 0.11 s later: kept
}

TEST_F(DownloadQueue, AnUnknownTotalReportsNoBytes) {
  // A size of 0 means the total is not known. The fraction is passed on as it is, but 0.7 of
  // nothing gives 0 bytes.
  registry->pointers = {{refA, {shaA, 0}}};
  send(C::Download{refA, std::nullopt});
  clock.advance(1);
  step(FetchStep::progress(0.7));
  auto last = payloads<DownloadEvent>().back();
  EXPECT_EQ(last.frac, 0.7);
  EXPECT_EQ(last.bytes, 0);
  EXPECT_EQ(last.total, 0);
}

TEST_F(DownloadQueue, ANetworkFailureOpensTheOfflineWindowAndASuccessClosesIt) {
  platform::LogCapture capture;
  registry->sizes = {{shaA, 10}, {shaB, 10}};
  send(C::Download{std::nullopt, shaA});
  step(FetchStep::fail(registry::RegistryError::network("no LFS server has aaaaaaaaaaaaaaaa")));
  auto failed = payloads<DownloadEvent>().back();
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.detail, "Couldn't get the model from the model stores. Check the connection, then try again.");
  EXPECT_NE(capture.text().find("downloading aaaaaaaaaaaaaaaa failed: no LFS server has aaaaaaaaaaaaaaaa"),
            std::string::npos);
  EXPECT_EQ(controller->offlineAt(), clock.now.load());
  EXPECT_FALSE(controller->canFetch());
  // The window lasts 600 s from the failure: at 599.9 s it still holds, and at exactly 600 s
  // fetching is allowed again.
  clock.advance(599.9);
  EXPECT_FALSE(controller->canFetch());
  clock.advance(0.1);
  EXPECT_TRUE(controller->canFetch());

  // A second failure, then a success closes the window at once.
  send(C::Download{std::nullopt, shaA});
  step(FetchStep::fail(registry::RegistryError::network("offline")));
  EXPECT_FALSE(controller->canFetch());
  send(C::Download{std::nullopt, shaB});
  step(FetchStep::complete());
  EXPECT_TRUE(controller->canFetch());
  EXPECT_FALSE(controller->offlineAt());
}

TEST_F(DownloadQueue, AFailureOfAnotherKindLeavesTheWindowClosed) {
  registry->sizes = {{shaA, 10}};
  send(C::Download{std::nullopt, shaA});
  // The store was reached and the content was wrong, so this says nothing about the connection and
  // later fetches need not pause.
  step(FetchStep::fail(registry::RegistryError::verify("aaaaaaaaaaaaaaaa does not match")));
  EXPECT_EQ(downloadStates(shaA), (Labels{"started", "failed"}));
  EXPECT_TRUE(controller->canFetch());
}

// A download that finds no room tells the person in the app's words, not the error's class,
// leaves the window closed and has the free space read again.
TEST_F(DownloadQueue, AFullDiskIsToldInTheAppsWordsAndTheDiskIsReadAgain) {
  registry->sizes = {{shaA, 10}};
  send(C::Download{std::nullopt, shaA});
  // Counted before the failure, so that the inventory sent because of it can be told from earlier
  // ones.
  const std::size_t inventories = payloads<InventoryEvent>().size();
  // 3 << 20 is 3,145,728 bytes, or about 3.15 MB in decimal units. The message says 3.2, rounded
  // up so that the named space is enough.
  step(FetchStep::fail(registry::RegistryError::noRoom(3 << 20, 0)));
  auto failed = payloads<DownloadEvent>().back();
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.detail, "There is no room left on this computer's disk to save the model: it needs 3.2 MB free, and 0 bytes are free.");
  EXPECT_TRUE(controller->canFetch());
  EXPECT_GT(payloads<InventoryEvent>().size(), inventories);
}

// MARK: fetching for the zavod

TEST_F(DownloadQueue, TwoZavodRequestsQueueOneDownloadAndTheLaterFrameSkipPrepares) {
  platform::LogCapture capture;
  registry->sizes = {{shaA, 3 << 20}};
  auto session = waitingSession(shaA, 3 << 20);
  controller->fetch(Request(shaA, 3 << 20, 2, true));
  // Joins the download already queued and replaces its frame skip, so the engine is built with 3,
  // not with the first request's 2 or the session's 4.
  controller->fetch(Request(shaA, 3 << 20, 3, true));
  // The pair holds the bytes fetched so far and the total, and it is there as soon as the download
  // is queued, before the loop has run.
  EXPECT_EQ(controller->downloading(shaA), (std::pair<std::int64_t, std::int64_t>{0, 3 << 20}));
  std::string log = capture.text();
  EXPECT_NE(log.find("downloading aaaaaaaaaaaaaaaa (3 MB) for the zavod"), std::string::npos);
  EXPECT_NE(log.find("the zavod waits on the download of aaaaaaaaaaaaaaaa (3 MB) for the zavod"), std::string::npos);
  loop.runUntilIdle();
  step(FetchStep::complete());
  host->waitForJobs();
  EXPECT_EQ(registry->fetches.size(), 1u);
  EXPECT_EQ(host->loadedSHA(), shaA);
  auto loaded = host->withLock([](EngineHost::State& s) { return s.loaded; });
  EXPECT_EQ(loaded->spec.frameSkip, 3);
}

TEST_F(DownloadQueue, TheIndexSizeBoundsADownloadTheZavodAsksFor) {
  registry->sizes = {{shaA, 1000}};
  // The zavod claims 2^50 bytes, but the index knows the model, so its 1000 is what is fetched and
  // reported.
  controller->fetch(Request(shaA, std::int64_t{1} << 50, 4, true));
  loop.runUntilIdle();
  ASSERT_EQ(registry->fetches.size(), 1u);
  EXPECT_EQ(registry->fetches[0].second, 1000);
  EXPECT_EQ(controller->downloading(shaA)->second, 1000);

}

TEST_F(DownloadQueue, AModelTheIndexDoesNotListIsFetchedWithTheZavodsSizeWithinTheUploadBound) {
  // No index lists shaB (and the fixture has no index at all for it): the zavod's size goes,
  // when an upload of that size would be taken.
  struct Case {
    std::int64_t nbytes;
    bool fetched;
  };
  // The bound itself is still accepted and one byte more is not; 0 is refused because it gives the
  // download no size to go by.
  const Case cases[] = {
      {5000, true},
      {Session::maxUploadBytes, true},
      {Session::maxUploadBytes + 1, false},
      {0, false},
  };
  for (const Case& c : cases) {
    platform::LogCapture capture;
    // Fetches add up over the cases, so each case is judged by what it adds.
    const std::size_t before = registry->fetches.size();
    controller->fetch(Request(shaB, c.nbytes, 4, true));
    loop.runUntilIdle();
    ASSERT_EQ(registry->fetches.size(), before + (c.fetched ? 1 : 0)) << c.nbytes;
    if (c.fetched) {
      EXPECT_EQ(registry->fetches.back().second, c.nbytes);
      EXPECT_EQ(controller->downloading(shaB)->second, c.nbytes);
      // Ends the download without a file and, not being a network failure, without a pause, so the
      // next case starts from the same state.
      step(FetchStep::fail(registry::RegistryError::registry("digest mismatch")));
      loop.runUntilIdle();
    } else {
      EXPECT_FALSE(controller->downloading(shaB)) << c.nbytes;
      EXPECT_NE(capture.text().find("bbbbbbbbbbbbbbbb, which is not in the model index, with a size of " +
                                    std::to_string(c.nbytes) + " bytes that no download takes"),
                std::string::npos);
    }
  }
}

TEST_F(DownloadQueue, WhileOfflineAFetchQueuesNothingAndLogsNothing) {
  registry->sizes = {{shaA, 10}, {shaB, 10}};
  send(C::Download{std::nullopt, shaA});
  step(FetchStep::fail(registry::RegistryError::network("offline")));
  // Created after the failure, whose own log line would otherwise make the check for an empty log
  // fail.
  platform::LogCapture capture;
  // Not even a log line, as a zavod may ask again and again while the connection is down.
  controller->fetch(Request(shaB, 10, 4, true));
  loop.runUntilIdle();
  EXPECT_EQ(registry->fetches.size(), 1u);
  EXPECT_TRUE(capture.text().empty());
}

TEST_F(DownloadQueue, OnlyZavodDownloadsAreReportedToTheZavod) {
  registry->sizes = {{shaA, 100}};
  send(C::Download{std::nullopt, shaA});
  // The download is running, but a person started it, so the zavod is not shown its progress.
  EXPECT_FALSE(controller->downloading(shaA));
  // The zavod joins the phone's download: from now on it hears of it.
  controller->fetch(Request(shaA, 100, 4, true));
  clock.advance(1);
  step(FetchStep::progress(0.25));
  EXPECT_EQ(controller->downloading(shaA), (std::pair<std::int64_t, std::int64_t>{25, 100}));
}

TEST_F(DownloadQueue, AZavodDownloadIsPreparedOnlyWhileTheZavodStillAsksForIt) {
  platform::LogCapture capture;
  registry->sizes = {{shaA, 100}};
  auto session = waitingSession(shaA, 100);
  controller->fetch(Request(shaA, 100, 4, true));
  loop.runUntilIdle();
  // Changed while the download runs: the request is compared when the download ends, not when it
  // was queued.
  session->pending = Request(shaB, 100, 4, true);  // the zavod moved on
  step(FetchStep::complete());
  host->waitForJobs();
  EXPECT_FALSE(host->loadedSHA());
  EXPECT_NE(capture.text().find("downloaded aaaaaaaaaaaaaaaa; not preparing it over the model the zavod is using"),
            std::string::npos);
}

TEST_F(DownloadQueue, APrepareAskedBeforeTheZavodConnectedDoesNotDisplaceItsModel) {
  platform::LogCapture capture;
  registry->sizes = {{shaA, 100}};
  // Sent before the zavod connects. What counts is whether one was connected when the person
  // asked: the next test turns the order round and the model is prepared.
  EXPECT_EQ(send(C::Prepare{shaA, 4, std::nullopt}).extras,
            (JSONValue::Object{{"state", JSONValue("downloading")}, {"sha256", JSONValue(shaA)}}));
  connect();
  waitingSession(shaB, 100);
  step(FetchStep::complete());
  host->waitForJobs();
  // The model is on disk after the download; what is held back is just its engine, which would
  // take the place of the zavod's.
  EXPECT_FALSE(host->loadedSHA());
  EXPECT_NE(capture.text().find("downloaded aaaaaaaaaaaaaaaa; not preparing it"), std::string::npos);
}

TEST_F(DownloadQueue, APrepareAskedWhileTheZavodWasConnectedIsCarriedOut) {
  registry->sizes = {{shaA, 100}};
  // The person asks with the zavod already connected, so the command is a knowing choice and is
  // carried out after the download.
  connect();
  waitingSession(shaB, 100);
  send(C::Prepare{shaA, 4, std::nullopt});
  step(FetchStep::complete());
  host->waitForJobs();
  // The artifact on disk is the proof of the preparation, since the loaded engine checked below
  // cannot show it.
  EXPECT_TRUE(cache->entry(shaA).exists()) << "the model is prepared";
  // The zavod still asks for its own model, which is not there: nothing stays loaded as if it
  // served the zavod.
  EXPECT_FALSE(host->loadedSHA());
}

TEST_F(DownloadQueue, AFailedPreparationAfterADownloadIsLoggedAndTheDownloadStaysDone) {
  platform::LogCapture capture;
  registry->sizes = {{shaA, 100}};
  send(C::Prepare{shaA, 0, std::nullopt});  // the frame skip is checked when the engine is asked
  step(FetchStep::complete());
  // The download's own result stands: "done" is not followed by "failed", and the refused frame
  // skip shows up in the log alone.
  EXPECT_EQ(downloadStates(shaA), (Labels{"started", "done"}));
  EXPECT_NE(capture.text().find("preparing aaaaaaaaaaaaaaaa after its download failed: invalid model size or frame skip"),
            std::string::npos);
}

TEST_F(DownloadQueue, SizeComesFromTheArtifactSidecarWhenTheFileIsGone) {
  // A well-formed digest that is not known gives 0 and not an error.
  EXPECT_EQ(controller->nbytes(shaA), 0);
  putModel(shaA, 7);
  EXPECT_EQ(controller->nbytes(shaA), 7);
  std::filesystem::remove(cache->modelPath(shaA));
  CacheEntry entry = cache->entry(shaA);
  std::filesystem::create_directories(entry.path);
  // Writes the sidecar by hand, with a size unlike the file's 7 bytes, so that the 4096 below can
  // have come from nowhere else.
  std::ofstream(entry.metaPath) << R"({"spec":{"sha256":")" << shaA << R"(","nbytes":4096}})";
  EXPECT_EQ(controller->nbytes(shaA), 4096);
  // Text that is not a digest is an error, unlike an unknown model.
  EXPECT_THROW(controller->nbytes("nope"), registry::RegistryError);
}

}  // namespace
