// Inference frames and state queries: readiness, the reply's head, outputs and state, failures,
// the frame statistics, and the session's round-trip summary.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "SessionFixture.h"
#include "TorvaneServer/Wire/WireTestSupport.h"
#include "platform/Clock.h"

namespace torvane::server::testing {
namespace {

using Json = nlohmann::json;

// A monotonic clock that moves only when the test (or a fake step it drives) moves it.
class SteppedClock final : public platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
  }
  platform::Duration continuous() const override { return std::chrono::nanoseconds(nanoseconds.load()); }
  // Drops the callback and returns an empty handle: nothing scheduled through this clock runs, so
  // a test must not wait for a timer.
  platform::TimerHandle schedule(platform::Duration, std::function<void()>) override { return {}; }
  void advanceMicroseconds(std::uint64_t us) { nanoseconds += us * 1000; }

  // Atomic because the session's loop runs on a thread of its own and reads the time while the
  // test or a fake step moves it.
  std::atomic<std::uint64_t> nanoseconds{1'000'000'000};
};

// Elapsed time is cut to whole microseconds, then capped: 1999 ns give 1. The next step makes
// 4294967296999 ns, or 4294967296 µs, one more than 32 bits hold; a plain cast would wrap that to
// 0, and the cap keeps it at 4294967295.
TEST(Microseconds, SaturateAtTheLargest32BitValue) {
  SteppedClock clock;
  platform::ScopedClock scoped(clock);
  std::uint64_t start = monotonicNanoseconds();
  clock.nanoseconds += 1999;
  EXPECT_EQ(microseconds(start), 1u);
  clock.nanoseconds += 4294967295ull * 1000;
  EXPECT_EQ(microseconds(start), 4294967295u);
  clock.nanoseconds += 5'000'000'000'000ull;
  EXPECT_EQ(microseconds(start), 4294967295u);
}

// A percentile takes the frame at rank trunc(p × (n − 1)) + 1 and gives the lower edge of its 1 ms
// bucket. With three frames both 0.5 and 0.99 give rank 2, the frame of 20999 µs, hence 20 and not
// 21. The span runs from the constructor's second to summary()'s: 160.4 − 100 is written as 60.
TEST(SessionTrips, PercentilesAreWholeMillisecondBuckets) {
  SessionTrips trips(100);
  EXPECT_EQ(trips.summary(200), std::nullopt);
  for (std::uint32_t us : {10000u, 20999u, 30000u}) trips.record(us);
  EXPECT_EQ(trips.summary(160.4), "3 frames in 60 s, total p50 20 p99 20 max 30 ms, 0 slow");

  SessionTrips hundred(0);
  // One frame in each bucket from 1 to 100 ms: rank 50 falls on 50 ms, and the 40 frames from 61
  // to 100 ms are the slow ones. The span of 59.5 s is rounded up to 60.
  for (std::uint32_t ms = 1; ms <= 100; ++ms) hundred.record(ms * 1000);
  // The 0.99 target is trunc(0.99 × 99) + 1 = 99.
  EXPECT_EQ(hundred.summary(59.5), "100 frames in 60 s, total p50 50 p99 99 max 100 ms, 40 slow");
}

// 60000 µs is not yet slow and 60001 is. The fourth frame moves p99 from rank 2 to trunc(0.99 × 3)
// + 1 = 3, a frame of 1234567 µs, which the last bucket can only give as 1000; the maximum is kept
// apart from the buckets and still reads 1234.
TEST(SessionTrips, LongFramesShareTheLastBucket) {
  SessionTrips trips(0);
  trips.record(60000);
  trips.record(60001);
  trips.record(1234567);
  EXPECT_EQ(trips.count(), 3);
  EXPECT_EQ(trips.summary(1), "3 frames in 1 s, total p50 60 p99 60 max 1234 ms, 2 slow");
  trips.record(1234567);
  EXPECT_EQ(trips.summary(1), "4 frames in 1 s, total p50 60 p99 1000 max 1234 ms, 3 slow");
}

// The clock moves only inside the fake stage and run, so the timing words of a reply can be
// compared with exact numbers.
class SessionInfer : public SessionFixture {
 protected:
  SessionInfer() {
    hooks.fatal = [this](const std::exception& e) {
      std::lock_guard guard(eventsLock);
      fatalErrors.push_back(e.what());
    };
  }

  // A loaded model whose stage takes 1 ms and whose run takes 2 ms, and a session that asked
  // for it; the outputs are 0.5, 1.5, ... 9.5.
  FakeStaging& serve(std::function<void(FrameLayout&)> tweak = {}, std::optional<LinkDescription> described = std::nullopt) {
    FakeStaging& staging = install(shaA, std::move(tweak));
    staging.onStage = [this] { clock.advanceMicroseconds(1000); };
    // Set apart from the 2 ms that the run moves the clock, so a reply that took the engine's
    // timing from the clock would show 2000 where 1500 is expected.
    installedEngine->frameNanoseconds = 1'500'000;
    installedEngine->onExecute = [this](FakeEngine& engine) {
      clock.advanceMicroseconds(2000);
      // The half-precision test fills its own buffer of ten 2-byte values; writing ten floats
      // there would run past its end and wipe them out.
      if (engine.outputs().at("outputs").type == ElementType::float_) {
        for (int i = 0; i < 10; ++i) outputs()[i] = static_cast<float>(i) + 0.5f;
      }
    };
    open({}, std::move(described));
    engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
    seq = 1;
    return staging;
  }
  // Each call uses two sequence numbers: after serve() the frame goes as 2 and the PING as 3. The
  // checks are EXPECTs because an ASSERT cannot stand in a function that returns a value.
  Frame infer(std::uint32_t frameID, std::uint32_t flags, std::size_t bytes = frameBytes) {
    const std::uint32_t at = ++seq;
    client->send(Zavod::inferReq, at, frameBody(frameID, flags, bytes));
    Frame reply = client->receive();
    EXPECT_EQ(reply.type, Zavod::inferResp);
    EXPECT_EQ(reply.seq, at);
    // Once the PING after it is answered, the frame has been counted and recorded.
    EXPECT_EQ(client->drainWithPing(++seq).size(), 1u);
    return reply;
  }
  static std::vector<float> range(int from, int to) {
    std::vector<float> out;
    for (int i = from; i < to; ++i) out.push_back(static_cast<float>(i) + 0.5f);
    return out;
  }

  SteppedClock clock;
  platform::ScopedClock scoped{clock};
  std::vector<std::string> fatalErrors;
  std::uint32_t seq = 1;  // of the last message sent
};

TEST_F(SessionInfer, NotReadyWithoutAMatchingEngine) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  std::vector<Case> cases{
      {"no engine request", [] {}},
      {"nothing loaded", [this] { engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}}); }},
      {"another model", [this] {
         install(shaB);
         engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
       }},
      {"another frame skip", [this] {
         install(shaA);
         engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 4}});
       }},
      {"a benchmark runs", [this] {
         install(shaA);
         engineRequest(1, {{"sha256", shaA}, {"nbytes", 100}, {"frame_skip", 2}});
         host->withLock([](EngineHost::State& s) { s.benchmarking = true; });
       }},
  };
  for (const auto& c : cases) {
    // The host outlives the sessions of this loop, so what one case loaded or marked is cleared
    // before the next.
    host->withLock([](EngineHost::State& s) {
      s.loaded.reset();
      s.benchmarking = false;
    });
    open();
    c.arrange();
    seq = 1;
    Frame reply = infer(77, Zavod::wantState);
    // Five little-endian words: frame ID 0 although 77 was sent, status 1, and three zero timings.
    // No state follows, though the flag asks for it.
    EXPECT_EQ(reply.body, std::vector<std::uint8_t>({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
        << c.name;
    EXPECT_EQ(session->frames(), 0) << c.name;
    stopSession();
  }
  host->withLock([](EngineHost::State& s) { s.benchmarking = false; });
  EXPECT_EQ(host->frameStats().summary(100, 0), std::nullopt);
}

// The length is checked before any work: `stages` stays 0, the frame is not counted, and the reply
// is the bare head with status 2 and a zero frame ID.
TEST_F(SessionInfer, WrongLengthIsABadShape) {
  FakeStaging& staging = serve();
  for (std::size_t bytes : {frameBytes - 1, frameBytes + 1, std::size_t{0}}) {
    Frame reply = infer(9, 0, bytes);
    ASSERT_EQ(reply.body.size(), 20u) << bytes;
    EXPECT_EQ(reply.word(0), 0u);
    EXPECT_EQ(reply.word(1), 2u);
    EXPECT_EQ(reply.word(2) + reply.word(3) + reply.word(4), 0u);
  }
  EXPECT_EQ(session->frames(), 0);
  EXPECT_EQ(staging.stages, 0);
}

// The layout that serve() installs hides the last two of the ten outputs, so a plain reply carries
// eight. The state JSON follows the floats: with the state flag alone the body is 20 + 4 × 8 + 2 =
// 54 bytes. The extra bit 0x100 changes nothing.
TEST_F(SessionInfer, OutputsLeaveOutTheHiddenStateUnlessAsked) {
  FakeStaging& staging = serve();
  struct Case {
    std::uint32_t flags;
    std::vector<float> outputs;
    std::string state;
  };
  std::vector<Case> cases{
      {0, range(0, 8), ""},
      {Zavod::wantHidden, range(0, 10), ""},
      {Zavod::wantState, range(0, 8), "{}"},
      {Zavod::wantState | Zavod::wantHidden | 0x100, range(0, 10), "{}"},
  };
  std::uint32_t frameID = 1000;
  for (const auto& c : cases) {
    Frame reply = infer(++frameID, c.flags);
    ASSERT_EQ(reply.body.size(), 20 + 4 * c.outputs.size() + c.state.size()) << c.flags;
    EXPECT_EQ(reply.word(0), frameID);
    EXPECT_EQ(reply.word(1), 0u);
    EXPECT_EQ(reply.word(2), 1500u);  // the engine's own timing
    EXPECT_EQ(reply.word(3), 1000u);  // staging
    EXPECT_EQ(reply.word(4), 3000u);  // staging and run
    EXPECT_EQ(reply.floats(20, c.outputs.size()), c.outputs) << c.flags;
    EXPECT_EQ(std::string(reply.body.end() - static_cast<std::ptrdiff_t>(c.state.size()), reply.body.end()), c.state);
  }
  EXPECT_EQ(session->frames(), 4);
  EXPECT_EQ(staging.keeps, 4);
  EXPECT_EQ(staging.resets, 0);
}

// For the middle range {3, 5} the reply joins 0.5 to 2.5 with 5.5 to 9.5, eight floats without a
// gap, so a float's place in the reply is not its index in the output.
TEST_F(SessionInfer, HiddenStateAtEitherEnd) {
  struct Case {
    IndexRange hidden;
    std::vector<float> outputs;
  };
  for (Case c : {Case{{0, 2}, range(2, 10)}, Case{{8, 10}, range(0, 8)}, Case{{3, 5}, [] {
                   auto v = range(0, 3);
                   auto rest = range(5, 10);
                   v.insert(v.end(), rest.begin(), rest.end());
                   return v;
                 }()}}) {
    serve([&](FrameLayout& layout) { layout.hidden = c.hidden; });
    Frame reply = infer(5, 0);
    ASSERT_EQ(reply.body.size(), 20 + 4 * c.outputs.size());
    EXPECT_EQ(reply.floats(20, c.outputs.size()), c.outputs);
    stopSession();
  }
}

TEST_F(SessionInfer, ModelWithoutHiddenStateSendsEveryOutput) {
  serve([](FrameLayout& layout) { layout.hidden.reset(); });
  Frame reply = infer(5, 0);
  EXPECT_EQ(reply.floats(20, 10), range(0, 10));
}

TEST_F(SessionInfer, ResetQueuesBeforeStaging) {
  FakeStaging& staging = serve();
  infer(1, Zavod::resetQueues);
  EXPECT_EQ(staging.resets, 1);
  EXPECT_EQ(staging.stages, 1);
}

// A frame coming in slowly: once its head and part of its images are in, the staging starts on
// them under a name of that frame's own, and stages the frame under that name. A frame the
// session would not run as it stands, or whose queues it would reset first, is not started on.
TEST_F(SessionInfer, AFrameComingInIsStartedOnUnderItsOwnName) {
  struct Case {
    std::string name;
    std::uint32_t flags;
    bool replayed;
    bool started;
  };
  const Case cases[] = {
      {"a frame", 0, false, true},
      {"a frame that resets the queues", Zavod::resetQueues, false, false},
      {"a replayed frame", 0, true, false},
      {"another frame", Zavod::wantState, false, true},
  };
  FakeStaging& staging = serve({}, LinkDescription{LinkMedium::tcp});
  std::vector<std::uint64_t> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `seq` is the number of the last PING, so using it again makes the frame a replay: the four
    // cases go as 2, 4, 5 and 7.
    const std::uint32_t at = c.replayed ? seq : ++seq;
    const auto bytes = testing::frame(Zavod::inferReq, at, 0, frameBody(7, c.flags));
    // The lists grow over the whole test and the session writes them, so their sizes are read
    // under the host's lock and each case later looks only at what was added.
    auto [startedBefore, stagedBefore] = host->withLock(
        [&](EngineHost::State&) { return std::pair(staging.prestages.size(), staging.stagedArrivals.size()); });
    // The head and 2 bytes of the images, then, once the session has read them, the rest.
    sendInTwo(bytes, Wire::headerSize + 8 + 2);
    // A fatal failure inside a helper returns from that helper only, so the test has to stop
    // itself.
    if (HasFatalFailure()) return;
    if (!c.replayed) EXPECT_EQ(client->receive().seq, at);
    EXPECT_EQ(client->drainWithPing(++seq).size(), 1u);
    host->withLock([&](EngineHost::State&) {
      const std::vector<std::pair<std::uint64_t, std::int64_t>> started(staging.prestages.begin() + startedBefore,
                                                                          staging.prestages.end());
      const std::vector<std::uint64_t> staged(staging.stagedArrivals.begin() + stagedBefore,
                                              staging.stagedArrivals.end());
      if (c.started) {
        // An ASSERT in this lambda leaves the lambda and not the test, which is why the size of
        // `names` is checked again before names[1] is read.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_NE(started[0].first, 0u);
        EXPECT_EQ(started[0].second, 2);
        EXPECT_EQ(staged, std::vector<std::uint64_t>{started[0].first});
        names.push_back(started[0].first);
      } else {
        EXPECT_TRUE(started.empty());
        // 0 means no name: the frame that resets the queues is staged only once it is whole, while
        // the replay never reaches staging.
        EXPECT_EQ(staged, c.replayed ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{0});
      }
    });
  }
  ASSERT_EQ(names.size(), 2u);
  // Both frames carry frame ID 7, so the name cannot come from the ID alone.
  EXPECT_NE(names[0], names[1]);
  // A frame that comes in whole is staged under no name.
  infer(8, 0);
  host->withLock([&](EngineHost::State&) { EXPECT_EQ(staging.stagedArrivals.back(), 0u); });
}

TEST_F(SessionInfer, HalfPrecisionOutputIsWidened) {
  backend->outputs = {{"outputs", ElementType::float16, {1, 10}}};
  serve([](FrameLayout& layout) { layout.outputType = ElementType::float16; });
  // Filled before the frame is sent; the run set by serve() writes only float outputs, so these
  // values survive it. 0x3C00 has exponent 15, equal to the bias, and no fraction: 2^0. 0xC000 has
  // the sign bit and exponent 16: −2^1. The odd value at index 3 shows that the order is kept.
  auto* halves = static_cast<std::uint16_t*>(const_cast<void*>(installedEngine->output("outputs")));
  for (int i = 0; i < 10; ++i) halves[i] = 0x3C00;  // 1.0
  halves[3] = 0xC000;                                // -2.0
  Frame reply = infer(1, Zavod::wantHidden);
  EXPECT_EQ(reply.word(1), 0u);
  EXPECT_EQ(reply.floats(20, 10), std::vector<float>({1, 1, 1, -2, 1, 1, 1, 1, 1, 1}));
}

// Stage and run succeed and only the output is unusable: the reply has status 3, the full 3000 µs,
// no floats, and the state right behind the head. The frame is counted but not kept, and unlike a
// step that throws it logs no error.
TEST_F(SessionInfer, OutputThatCannotBeSentFailsTheFrame) {
  struct Case {
    std::string name;
    std::function<void(FrameLayout&)> tweak;
  };
  std::vector<Case> cases{
      {"int8", [](FrameLayout& l) { l.outputType = ElementType::int8; }},
      {"uint8", [](FrameLayout& l) { l.outputType = ElementType::uint8; }},
      {"no type", [](FrameLayout& l) { l.outputType.reset(); }},
      {"no buffer", [](FrameLayout& l) { l.output = nullptr; }},
  };
  for (const auto& c : cases) {
    FakeStaging& staging = serve(c.tweak);
    Frame reply = infer(41, Zavod::wantState);
    EXPECT_EQ(reply.word(0), 41u) << c.name;
    EXPECT_EQ(reply.word(1), 3u) << c.name;
    EXPECT_EQ(reply.word(4), 3000u) << c.name;
    EXPECT_EQ(std::string(reply.body.begin() + 20, reply.body.end()), "{}") << c.name;
    EXPECT_EQ(session->frames(), 1) << c.name;
    EXPECT_EQ(staging.keeps, 0) << c.name;
    stopSession();
  }
  EXPECT_TRUE(messages(Log::Level::error).empty());
}

// Status 4 still carries all ten floats, 20 + 40 = 60 bytes, with the NaN in its place. The NaN is
// tested on its own because it is unequal even to itself.
TEST_F(SessionInfer, OutputsThatAreNotFiniteAreSentButNotKept) {
  FakeStaging& staging = serve();
  installedEngine->onExecute = [this](FakeEngine&) {
    for (int i = 0; i < 10; ++i) outputs()[i] = static_cast<float>(i);
    outputs()[4] = std::nanf("");
  };
  Frame reply = infer(8, Zavod::wantHidden);
  EXPECT_EQ(reply.word(1), 4u);
  ASSERT_EQ(reply.body.size(), 60u);
  auto sent = reply.floats(20, 10);
  EXPECT_TRUE(std::isnan(sent[4]));
  EXPECT_EQ(sent[9], 9.0f);
  EXPECT_EQ(staging.keeps, 0);
  EXPECT_EQ(session->frames(), 1);
}

// The time up to the throw is reported: 1000 µs of staging plus 2000 of the run. Staging that
// throws without moving the clock gives 0. Both frames are answered with their ID and counted, and
// neither exception reaches the fatal hook.
TEST_F(SessionInfer, FailedStepsAreReportedWithTheirTimings) {
  FakeStaging& staging = serve();
  installedEngine->onExecute = [this](FakeEngine&) {
    clock.advanceMicroseconds(2000);
    throw std::runtime_error("the run broke");
  };
  Frame reply = infer(12, 0);
  ASSERT_EQ(reply.body.size(), 20u);
  EXPECT_EQ(reply.word(0), 12u);
  EXPECT_EQ(reply.word(1), 3u);
  EXPECT_EQ(reply.word(3), 1000u);
  EXPECT_EQ(reply.word(4), 3000u);
  EXPECT_TRUE(logged(Log::Level::error, "inference failed: the run broke"));

  staging.onStage = [] { throw StagingError::badSize("the packed inputs do not fit"); };
  reply = infer(13, 0);
  EXPECT_EQ(reply.word(0), 13u);
  EXPECT_EQ(reply.word(1), 3u);
  EXPECT_EQ(reply.word(3), 0u);
  EXPECT_TRUE(logged(Log::Level::error, "inference failed: the packed inputs do not fit"));
  EXPECT_EQ(session->frames(), 2);
  EXPECT_TRUE(fatalErrors.empty());
}

// Both errors answer status 3, but just one reaches the fatal hook. The two failure lines have the
// same text, so the second is only counted and appears when the repeats are flushed. The session
// is stopped first so that nothing writes to `fatalErrors` while it is read.
TEST_F(SessionInfer, UnrecoverableEngineErrorReachesTheFatalHook) {
  serve();
  installedEngine->onExecute = [](FakeEngine&) { throw DeviceLost(true); };
  EXPECT_EQ(infer(1, 0).word(1), 3u);
  installedEngine->onExecute = [](FakeEngine&) { throw DeviceLost(false); };
  EXPECT_EQ(infer(2, 0).word(1), 3u);
  stopSession();
  host->repeats().flush();
  EXPECT_EQ(fatalErrors, std::vector<std::string>({"the accelerator was lost"}));
  EXPECT_EQ(messages(Log::Level::error),
            std::vector<std::string>({"inference failed: the accelerator was lost",
                                      "the engine cannot recover from this: the accelerator was lost",
                                      "the same again 1 time: inference failed: the accelerator was lost"}));
}

TEST_F(SessionInfer, FramesAreCountedRecordedAndSummarised) {
  serve();
  manual.advance(59.5);
  infer(1, 0);
  // 1000 + 60001 = 61001 µs, past the 60 ms limit. The engine's own timing stays at 1.5 ms, since
  // it does not follow the clock.
  installedEngine->onExecute = [this](FakeEngine&) { clock.advanceMicroseconds(60001); };
  infer(2, 0);
  EXPECT_EQ(session->frames(), 2);
  EXPECT_EQ(host->withLock([](EngineHost::State& s) { return s.lastSeenAt; }), manual.now.load());
  EXPECT_TRUE(logged(Log::Level::warning, "slow frame 2: gpu 1.5 queue 1.0 total 61.001 send 0.0 ms"));
  EXPECT_EQ(messages(Log::Level::warning).size(), 1u);

  auto stats = host->frameStats().summary(1, session->frames());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->frames, 2);
  EXPECT_EQ(stats->slow, 1);
  EXPECT_EQ(stats->totalMs->max, 61.0);
  EXPECT_EQ(stats->stagesMs.queue, 1.0);
  EXPECT_EQ(stats->gpuMs->mean, 1.5);
  // With two frames both percentiles take rank 1, the 3 ms frame, as trunc(0.99 × 1) + 1 = 1. The
  // slow frame shows only in the maximum and the slow count.
  EXPECT_EQ(session->summary(), "2 frames in 60 s, total p50 3 p99 3 max 61 ms, 1 slow");
}

TEST_F(SessionInfer, StateReplyCarriesTheEngineAndTheFrames) {
  open();
  client->send(Zavod::stateReq, 1);
  Frame reply = client->receive();
  EXPECT_EQ(reply.type, Zavod::stateResp);
  EXPECT_EQ(reply.seq, 1u);
  EXPECT_EQ(reply.json(), (Json{{"engine_state", "none"}, {"detail", ""}, {"loaded", nullptr}, {"frames_served", 0}}));
  stopSession();

  serve();
  infer(1, 0);
  client->send(Zavod::stateReq, ++seq);
  reply = client->receive();
  EXPECT_EQ(reply.json(), (Json{{"engine_state", "ready"}, {"detail", ""}, {"loaded", shaA}, {"frames_served", 1}}));
  // Asking for another model does not unload the current one: the state turns to need_upload while
  // `loaded` still names the first model and the frame count stands.
  engineRequest(++seq, {{"sha256", shaB}, {"nbytes", 100}});
  client->send(Zavod::stateReq, ++seq);
  EXPECT_EQ(client->receive().json(),
            (Json{{"engine_state", "need_upload"}, {"detail", "have 0 of the model"}, {"loaded", shaA}, {"frames_served", 1}}));
}

}  // namespace
}  // namespace torvane::server::testing
