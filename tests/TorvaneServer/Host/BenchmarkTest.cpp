/*
 * Checks the host's engine benchmark against a fake backend and a hand-driven clock, so frame
 * times, sleeps and frame counts come out as exact numbers without real waiting. The fixture wires
 * the clock, a changeable thermal state and an event listener into one host. A test loads a model,
 * which yields the fake engine, then runs the benchmark on its own thread and compares the
 * returned report, the recorded events and the engine's counters. Engine outputs must be chosen
 * before loading, while the engine's per-execution hook can be replaced only afterwards. Two tests
 * need no fixture: one for the statistics and one for the build line.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "fakes/TorvaneHostFakes.h"
#include "TorvaneKit/PythonRound.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "support/TempFolder.h"

using namespace torvane;
using namespace torvane::server;
using namespace torvane::server::testing;

namespace {

// 16 + 48 = 64 characters, the length of a SHA-256 in hex.
const std::string sha = std::string(16, 'd') + std::string(48, '4');

class BenchmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<FakeBackend>();
    cache = std::make_shared<ServerCache>(folder.path(), backend);
    ServerHooks hooks;
    // Reads the field at every call, so a test can change the thermal state in the middle of a
    // run.
    hooks.thermal = [this] { return thermal; };
    host = EngineHost::create(cache, hooks, manual.clock());
    host->subscribe([this](const HostEvent& e) {
      if (auto* b = std::get_if<BenchmarkEvent>(&e)) {
        benchmarkEvents.push_back(*b);
        // The flag is read inside the listener, at the moment the end is told; reading it after
        // benchmark() returned could not show whether the engine was freed before or after the
        // event.
        if (b->state != "running")
          heldAtEnd.push_back(host->withLock([](EngineHost::State& s) { return s.benchmarking; }));
      }
    });
  }
  // Closes the host while the whole fixture still exists. The event vectors are declared after the
  // host and so are destroyed before it, yet the listener writes to them.
  void TearDown() override { host->close(); }

  // Loads the model; each frame then takes `frameSeconds` of the manual clock.
  void load(double frameSeconds) {
    // The 100 bytes written match the size given in the request below.
    std::ofstream(cache->modelPath(sha), std::ios::binary) << std::string(100, 'm');
    host->request(Request(sha, 100, 2), nullptr);
    // The request carries no session and its work runs as a job, so the engine can be relied on
    // only after this wait.
    host->waitForJobs();
    // A failed ASSERT returns from load() only; the calling test carries on.
    ASSERT_EQ(host->loadedSHA(), sha);
    backend->lastEngine->onExecute = [this, frameSeconds](FakeEngine&) { manual.advance(frameSeconds); };
  }

  testing_support::TempFolder folder;
  ManualClock manual;
  std::string thermal = "nominal";
  std::shared_ptr<FakeBackend> backend;
  std::shared_ptr<ServerCache> cache;
  std::shared_ptr<EngineHost> host;
  std::vector<BenchmarkEvent> benchmarkEvents;
  // For each event that ends a run: whether the host still held the engine for it as it was told.
  std::vector<bool> heldAtEnd;
};

// Returns the message with which the host refuses a one-second run, or "ran" if it accepts, so a
// missing refusal shows up as a plain string mismatch.
std::string refusal(EngineHost& host) {
  BenchmarkRun run;
  try {
    host.benchmark(1, run);
  } catch (const HostError& e) {
    EXPECT_EQ(e.kind(), HostError::Kind::invalid);
    return e.what();
  }
  return "ran";
}

}  // namespace

TEST(BenchmarkStats, Percentiles) {
  EXPECT_EQ(benchmarkStats({}), BenchmarkStats::empty);
  // The input is descending, so it has to be sorted first. The second figure is 6, not 5.5: the
  // median is the upper of the two middle samples, with no interpolation, while the mean is 5.5.
  EXPECT_EQ(benchmarkStats({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}), (BenchmarkStats{5.5, 6, 9, 10, 10}));
  EXPECT_EQ(benchmarkStats({3.14159}), (BenchmarkStats{3.14, 3.14, 3.14, 3.14, 3.14}));
}

TEST_F(BenchmarkTest, FastFramesOnTheGrid) {
  load(0.001);
  BenchmarkRun run;
  double t0 = manual.now;
  auto report = host->benchmark(1, run);
  EXPECT_EQ(backend->lastEngine->executions, 2 + 26);  // two warm-up runs, then frames at 0, 0.05, … 1.25 s
  // One second asked plus 0.25 s of warm-up gives 26 frames on the 0.05 s grid; the first five are
  // not counted, leaving 21.
  EXPECT_EQ(report.frames, 21);
  ASSERT_EQ(report.windows.size(), 1u);
  EXPECT_EQ(report.windows[0].startSecond, 0);
  EXPECT_EQ(report.windows[0].thermal, "nominal");
  // The two warm-up runs and the last frame add about 3 ms to 1.25 s, which rounding to two
  // decimals removes.
  EXPECT_EQ(report.seconds, round2(manual.now - t0));
  EXPECT_EQ(report.seconds, 1.25);
  EXPECT_EQ(report.sha256, sha);
  EXPECT_EQ(report.device, "test");
  EXPECT_EQ(report.over35, 0);
  EXPECT_NEAR(report.frame.mean, 1.0, 0.01);
  EXPECT_FALSE(report.cancelled);
  EXPECT_NE(report.build.find(", frame thread default"), std::string::npos);
  ASSERT_FALSE(benchmarkEvents.empty());
  EXPECT_EQ(benchmarkEvents.back().state, "done");
  EXPECT_EQ(benchmarkEvents.back().report, report);
  EXPECT_EQ(benchmarkEvents.front().state, "running");
  EXPECT_FALSE(host->withLock([](EngineHost::State& s) { return s.benchmarking; }));
  EXPECT_EQ(backend->lastEngine->flushes, 1);
}

TEST_F(BenchmarkTest, SlowFramesFollowEachOtherWithoutSkipping) {
  load(0.07);
  BenchmarkRun run;
  int sleepsBefore = manual.sleeps;
  auto report = host->benchmark(1, run);
  // A 70 ms frame always overruns its 50 ms slot, so the next one is already due and no sleep
  // happens.
  EXPECT_EQ(manual.sleeps, sleepsBefore);
  // Frames start at 0, 0.07, … 1.19 s, which makes 18; the next would start at 1.26 s, past the
  // 1.25 s end. Skipping to the next grid point would space them 0.1 s apart and give fewer.
  EXPECT_EQ(report.frames, 18 - 5);
  EXPECT_EQ(report.over50, 13);
  EXPECT_EQ(report.over35, 13);
  EXPECT_NEAR(report.frame.p50, 70, 0.01);
}

TEST_F(BenchmarkTest, WindowsOfTenSecondsWithTheirThermalState) {
  load(0.001);
  // The state turns "fair" a little after second 12, inside the second window. That window is
  // expected to be told as "fair", so its state cannot be the one read when it opened.
  manual.onSleep = [this] { thermal = manual.now - 1000 > 12 ? "fair" : "nominal"; };
  BenchmarkRun run;
  auto report = host->benchmark(25, run);
  ASSERT_EQ(report.windows.size(), 3u);
  EXPECT_EQ(report.windows[0].startSecond, 0);
  EXPECT_EQ(report.windows[1].startSecond, 10);
  EXPECT_EQ(report.windows[2].startSecond, 20);
  EXPECT_EQ(report.thermalAtStart, "nominal");
  EXPECT_EQ(report.thermalAtEnd, "fair");
  bool namedWindow = false;
  for (const auto& e : benchmarkEvents) namedWindow |= e.detail == "window 10 s: fair";
  EXPECT_TRUE(namedWindow);
  // Frames at 0, 0.05, … 25.25 s, less the five warm-up frames.
  EXPECT_EQ(report.frames, 506 - 5);
}

TEST_F(BenchmarkTest, CancelBeforeTheFirstFrame) {
  load(0.001);
  BenchmarkRun run;
  // Cancelling before the start still yields a normal report, marked cancelled and empty, rather
  // than an exception.
  run.cancel();
  auto report = host->benchmark(10, run);
  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(report.frames, 0);
  EXPECT_TRUE(report.windows.empty());
  EXPECT_EQ(report.frame, BenchmarkStats::empty);
  EXPECT_EQ(benchmarkEvents.back().state, "cancelled");
}

// Whoever hears that a run ended (done, cancelled or failed) finds the engine free: a zavod's
// frame that follows is served, not refused as during the run.
TEST_F(BenchmarkTest, ItsEndIsToldOnceTheEngineIsFree) {
  load(0.001);
  BenchmarkRun done;
  host->benchmark(1, done);
  BenchmarkRun cancelled;
  cancelled.cancel();
  host->benchmark(10, cancelled);
  // The sleep counter runs on across the runs of one clock, so the threshold is set relative to
  // the sleeps already made.
  const int unloadAt = manual.sleeps + 3;
  manual.onSleep = [&] {
    if (manual.sleeps == unloadAt) host->unload();
  };
  BenchmarkRun failed;
  EXPECT_THROW(host->benchmark(5, failed), HostError);
  std::vector<std::string> ends;
  for (const auto& event : benchmarkEvents)
    if (event.state != "running") ends.push_back(event.state);
  EXPECT_EQ(ends, (std::vector<std::string>{"done", "cancelled", "failed"}));
  EXPECT_EQ(heldAtEnd, (std::vector<bool>{false, false, false}));
}

TEST_F(BenchmarkTest, Refusals) {
  EXPECT_EQ(refusal(*host), "no model is loaded; prepare one first");
  load(0.001);
  host->withLock([](EngineHost::State& s) { s.benchmarking = true; });
  EXPECT_EQ(refusal(*host), "a benchmark is already running");
  host->withLock([](EngineHost::State& s) {
    // The flag is cleared as the session is set, so the next refusal can only come from the
    // session.
    s.benchmarking = false;
    s.session = std::make_shared<FakeSession>();
  });
  EXPECT_EQ(refusal(*host), "a zavod is connected; disconnect it to benchmark");
  host->withLock([](EngineHost::State& s) { s.session = nullptr; });
  // A refused run tells no event at all, not even a "failed" one.
  EXPECT_TRUE(benchmarkEvents.empty());
}

TEST_F(BenchmarkTest, UnloadingMidRunFailsAtTheNextFrame) {
  load(0.001);
  manual.onSleep = [this] {
    // The third sleep follows the frame at 0.1 s, still within the five uncounted frames, which
    // agrees with the zero frames and elapsed time expected below.
    if (manual.sleeps == 3) host->unload();
  };
  BenchmarkRun run;
  try {
    host->benchmark(5, run);
    FAIL();
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(), "the engine was unloaded during the benchmark");
  }
  ASSERT_FALSE(benchmarkEvents.empty());
  const auto& failed = benchmarkEvents.back();
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.elapsed, 0);
  EXPECT_EQ(failed.frames, 0);
  EXPECT_EQ(failed.detail, "the engine was unloaded during the benchmark");
  EXPECT_FALSE(host->withLock([](EngineHost::State& s) { return s.benchmarking; }));
}

TEST_F(BenchmarkTest, IntegerDrivingOutputFailsBeforeAnyFrame) {
  // Set before load(), because the engine is created with these outputs while loading.
  backend->outputs = {{"outputs", ElementType::int8, {1, 10}}};
  load(0.001);
  // Taken after loading, so the comparison also proves that no warm-up run took place.
  int before = backend->lastEngine->executions;
  BenchmarkRun run;
  EXPECT_THROW(host->benchmark(1, run), HostError);
  EXPECT_EQ(backend->lastEngine->executions, before);
  EXPECT_EQ(benchmarkEvents.back().detail, "the engine's driving output is not float");
}

TEST_F(BenchmarkTest, HalfPrecisionOutputsAreCheckedAndNonFiniteOnesNotFedBack) {
  backend->outputs = {{"outputs", ElementType::float16, {1, 10}}};
  load(0.001);
  // Replaces the hook that load() installed, so it has to advance the clock itself to keep frames
  // at 1 ms.
  backend->lastEngine->onExecute = [this](FakeEngine& e) {
    manual.advance(0.001);
    auto* out = static_cast<std::uint16_t*>(const_cast<void*>(e.output("outputs")));
    out[8] = 0x7C00;  // infinity in the hidden state
  };
  BenchmarkRun run;
  // A non-finite output does not end the run: all 21 frames are still counted.
  auto report = host->benchmark(1, run);
  EXPECT_EQ(report.frames, 21);
  // Nothing was fed back: the gathered features stay zero.
  auto features = static_cast<const float*>(backend->lastEngine->hostInput("features_buffer"));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(features[i], 0) << i;
}

TEST(BuildLine, NamesTheFrameThreadsClassAndTheEngineNotes) {
  FakeEngine engine({{"x", ElementType::float_, {1}}}, {{"outputs", ElementType::float_, {1}}});
  engine.notesText = "CPU keep-warm on";
  std::string line;
  // The line names the class of the thread that calls buildLine, so the call has to happen inside
  // the new thread.
  NamedThread thread("torvane-benchmark", [&] { line = EngineHost::buildLine(engine); }, 0, ThreadClass::userInteractive);
  // The join must come before line is read, since the other thread writes it.
  thread.join();
  EXPECT_NE(line.find(" build ("), std::string::npos);
  EXPECT_EQ(line.substr(line.find(", frame thread")), ", frame thread user-interactive, CPU keep-warm on");
  engine.notesText.clear();
  // Called from the test's own thread, which has no class set, and with empty notes: the line ends
  // after "default", without a trailing comma.
  EXPECT_EQ(EngineHost::buildLine(engine).substr(line.find(", frame thread")), ", frame thread default");
}
