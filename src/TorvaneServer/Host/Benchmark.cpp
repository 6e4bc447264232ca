// Benchmark runs of the loaded engine at the model rate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "TorvaneKit/PythonRound.h"
#include "TorvaneServer/Engine/Convert.h"
#include "TorvaneServer/Engine/Staging.h"
#include "TorvaneServer/Host/EngineHost.h"
#include "platform/Checked.h"
#include "platform/Clock.h"

namespace torvane::server {

// Sorts its own copy of the samples, so the caller's order is kept. An empty list returns early,
// as the mean would divide by zero and size() - 1 would wrap.
BenchmarkStats benchmarkStats(std::vector<double> samples) {
  if (samples.empty()) return BenchmarkStats::empty;
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  auto at = [&](double q) {
    // Takes the sample at the rounded index and does not interpolate. With 10 samples, q = 0.9
    // gives 8.1 and so index 8, while q = 0.99 gives 8.91 and so index 9, the maximum. The
    // fallback and the clamp keep the index inside the vector.
    auto index = platform::checkedRound<std::int64_t>(q * static_cast<double>(samples.size() - 1)).value_or(0);
    index = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(samples.size()) - 1);
    return round2(samples[static_cast<std::size_t>(index)]);
  };
  return {round2(sum / static_cast<double>(samples.size())), at(0.5), at(0.9), at(0.99), round2(samples.back())};
}

// Reports the class of the thread that calls it, so it has to be called on the thread that runs
// the frames, as benchmark() does.
std::string EngineHost::buildLine(const Engine& engine) {
#ifdef NDEBUG
  std::string line = "Release build (optimized)";
#else
  std::string line = "Debug build (unoptimized)";
#endif
  line += ", frame thread ";
  switch (NamedThread::currentClass()) {
    case ThreadClass::userInteractive: line += "user-interactive"; break;
    case ThreadClass::userInitiated: line += "user-initiated"; break;
    case ThreadClass::utility: line += "utility"; break;
    case ThreadClass::background: line += "background"; break;
    case ThreadClass::unspecified: line += "default"; break;
  }
  if (auto notes = engine.notes(); !notes.empty()) line += ", " + notes;
  return line;
}

namespace {

// Whole microseconds from `start` to `now` (uptime seconds), saturated to 32 bits.
std::uint32_t microsecondsBetween(double start, double now) {
  // A gap of 0.0123456 s gives 12345; callers divide by 1000 to get 12.345 ms.
  return platform::clampedTruncate<std::uint32_t>((now - start) * 1e6);
}

}  // namespace

// Claims the loaded engine, runs paced frames on the calling thread and returns the statistics.
// Cancelling ends the run normally with a partial report; a failure in the run is emitted and then
// thrown on to the caller.
BenchmarkReport EngineHost::benchmark(double seconds, BenchmarkRun& run) {
  std::shared_ptr<Loaded> model;
  {
    // The checks and the flag share one locked section, so two callers cannot both start a run.
    std::lock_guard guard(lock_);
    if (!state_.loaded) throw HostError::invalid("no model is loaded; prepare one first");
    if (state_.session) throw HostError::invalid("a zavod is connected; disconnect it to benchmark");
    if (state_.benchmarking) throw HostError::invalid("a benchmark is already running");
    model = state_.loaded;
    state_.benchmarking = true;
  }
  // Runs once on either way out. It asks for the pending model after releasing lock_, because
  // request() takes that lock itself.
  auto cleanUp = [&] {
    std::shared_ptr<EngineSession> session;
    {
      std::lock_guard guard(lock_);
      state_.benchmarking = false;
      // A job may have taken the engine out during the run, so its timing is flushed only while it
      // is still the loaded one.
      if (state_.loaded == model) model->engine->flushTiming();
      // Clears what the run staged, so that the next real frame does not start from it.
      if (state_.loaded) state_.loaded->staging->reset();
      session = state_.session;
    }
    // A zavod that came during the run asked for its model, which it gets now.
    if (const auto pending = session ? session->pendingRequest() : std::nullopt) {
      const bool served = withLock([&](const State& state) {
        return state.loaded && state.loaded->sha256 == pending->sha256 && state.loaded->spec.frameSkip == pending->frameSkip;
      });
      if (!served) {
        request(*pending, session);
        session->engineUpdate();
      }
    }
  };

  const ModelSpec& spec = model->spec;
  Engine& engine = *model->engine;
  FrameStaging& staging = *model->staging;
  auto describe = backend().describe();
  std::string device = describe.count("device") ? describe["device"] : "";
  double t0 = 0;
  BenchmarkReport report;
  try {
    log_.info(fmt::format("benchmark: {}, {} s at {} Hz", device, platform::clampedTruncate<std::int64_t>(seconds),
                          ModelConstants::runFrequency));
    std::vector<std::uint8_t> warped(static_cast<std::size_t>(spec.warpedBytes()));
    {
      // One random image is made before timing starts and staged again for each frame, so
      // generating it costs the measurements nothing.
      std::mt19937 random{std::random_device{}()};
      std::uniform_int_distribution<int> byte(0, 255);
      for (auto& b : warped) b = static_cast<std::uint8_t>(byte(random));
    }
    std::int64_t outputCount = spec.outputCount();
    std::vector<float> packed(static_cast<std::size_t>(spec.packedCount()), 0.0f);
    std::vector<float> out(static_cast<std::size_t>(outputCount), 0.0f);
    auto driving = engine.outputs().find(ModelConstants::drivingOutput);
    // The loop copies outputCount elements straight from the staging's output pointer, so the
    // type, the size and the pointer are settled before the first frame.
    if (driving == engine.outputs().end() ||
        (driving->second.type != ElementType::float_ && driving->second.type != ElementType::float16) ||
        driving->second.count() < outputCount || !staging.layout().output) {
      throw HostError::failed("the engine's driving output is not float");
    }
    const ElementType outputType = driving->second.type;

    std::vector<double> totals, accelerator, stagingTimes, outputTimes, windowTotals;
    // Room for every frame of the run, so recording does not allocate on the way.
    auto expectedFrames = static_cast<std::size_t>(platform::clampedTruncate<std::int64_t>(
        std::clamp(seconds, 0.0, 3600.0) * static_cast<double>(ModelConstants::runFrequency)) + 2 * benchmarkWarmup);
    for (auto* list : {&totals, &accelerator, &stagingTimes, &outputTimes}) list->reserve(expectedFrames);
    windowTotals.reserve(static_cast<std::size_t>(benchmarkWindow * ModelConstants::runFrequency) * 2);
    std::vector<BenchmarkWindow> windows;
    std::int64_t frames = 0;
    std::int64_t windowStart = 0;
    const double period = 1.0 / static_cast<double>(ModelConstants::runFrequency);
    std::string thermalAtStart = hooks_.thermal();
    std::string build = buildLine(engine);
    t0 = clock_.uptime();
    double next = t0;
    double lastProgressAt = t0;
    {
      std::lock_guard guard(lock_);
      staging.reset();
    }

    // Uses windowStart as it stands, so the caller moves it on after this returns.
    auto closeWindow = [&] {
      windows.push_back({windowStart, benchmarkStats(windowTotals), hooks_.thermal()});
      windowTotals.clear();
    };
    // Called with lock_ released, so a listener may call back into the host. The statistics cover
    // all frames recorded so far, not just the last window.
    auto emitProgress = [&] {
      lastProgressAt = clock_.uptime();
      std::string detail;
      if (!windows.empty()) detail = fmt::format("window {} s: {}", windows.back().startSecond, windows.back().thermal);
      emit(BenchmarkEvent{"running", round2(lastProgressAt - t0), seconds, static_cast<std::int64_t>(totals.size()),
                          benchmarkStats(totals), std::nullopt, detail});
    };

    for (;;) {
      if (run.cancelled()) break;
      // The warm-up's nominal length is added, so that about `seconds` remain for measured frames.
      if (clock_.uptime() - t0 >= seconds + static_cast<double>(benchmarkWarmup) * period) break;
      if (next > clock_.uptime()) clock_.sleepUntil(next);
      // The deadline moves by a fixed period, not from the current time, so late frames are caught
      // up. With a 50 ms period, a frame due at 100 ms that ends at 170 is followed at once by the
      // one due at 150, and the next waits for 200.
      next += period;
      double sinceStart = clock_.uptime() - t0;

      double stagingMs = 0, outputMs = 0, totalMs = 0, acceleratorMs = 0;
      {
        // Taken for each frame, so other callers get in between frames. unloadIf() takes the
        // engine out under this lock before closing it, so the check below keeps a frame from
        // running on a closed engine.
        std::lock_guard guard(lock_);
        if (state_.loaded != model) throw HostError::failed(BenchmarkEvent::modelGone);
        double tStart = clock_.uptime();
        staging.stage(warped.data(), reinterpret_cast<const std::uint8_t*>(packed.data()));
        stagingMs = microsecondsBetween(tStart, clock_.uptime()) / 1000.0;
        engine.run();
        double tRun = clock_.uptime();
        const void* output = staging.layout().output;
        if (outputType == ElementType::float16) {
          Convert::f16ToF32(output, out.data(), outputCount);
        } else {
          std::memcpy(out.data(), output, static_cast<std::size_t>(outputCount) * 4);
        }
        bool finite = Convert::allFinite(out.data(), outputCount);
        outputMs = microsecondsBetween(tRun, clock_.uptime()) / 1000.0;
        // Covers staging, the run, the conversion and the finite check; keep() comes after it and
        // is not counted.
        totalMs = microsecondsBetween(tStart, clock_.uptime()) / 1000.0;
        acceleratorMs = engine.lastGpuUs() / 1000.0;
        // An output with a NaN or an infinity is not handed on to the staging.
        if (finite) staging.keep(output, outputType);
      }

      ++frames;
      // Warm-up ends at whichever comes first, the frame count or the time limit, so a slow engine
      // does not spend the whole run warming up.
      if (frames <= benchmarkWarmup && sinceStart < benchmarkWarmupSeconds) continue;
      totals.push_back(totalMs);
      accelerator.push_back(acceleratorMs);
      stagingTimes.push_back(stagingMs);
      outputTimes.push_back(outputMs);
      windowTotals.push_back(totalMs);

      auto second = platform::clampedTruncate<std::int64_t>(clock_.uptime() - t0);
      if (second - windowStart >= benchmarkWindow) {
        closeWindow();
        emitProgress();
        // The next window starts at the second reached, not at a multiple of the window length:
        // with 10 s windows, a stall from second 9 to 13 makes the next one start at 13.
        windowStart = second;
      } else if (static_cast<std::int64_t>(totals.size()) % ModelConstants::runFrequency == 0 ||
                 clock_.uptime() - lastProgressAt >= benchmarkProgressInterval) {
        emitProgress();
      }
    }

    // Keeps the frames of a last window that did not reach full length.
    if (!windowTotals.empty()) closeWindow();
    report.sha256 = model->sha256;
    report.device = device;
    report.seconds = round2(clock_.uptime() - t0);
    report.frames = static_cast<std::int64_t>(totals.size());
    report.frame = benchmarkStats(totals);
    report.accelerator = benchmarkStats(accelerator);
    report.queues = benchmarkStats(stagingTimes);
    report.output = benchmarkStats(outputTimes);
    report.build = build;
    // The limits are strict and overlap: a 35.0 ms frame is not counted, and a 60 ms frame counts
    // in both figures.
    report.over35 = std::count_if(totals.begin(), totals.end(), [](double t) { return t > 35.0; });
    report.over50 = std::count_if(totals.begin(), totals.end(), [](double t) { return t > 50.0; });
    report.windows = std::move(windows);
    report.thermalAtStart = thermalAtStart;
    report.thermalAtEnd = hooks_.thermal();
    report.cancelled = run.cancelled();
  } catch (const std::exception& e) {
    cleanUp();
    emit(BenchmarkEvent{"failed", 0, seconds, 0, std::nullopt, std::nullopt, e.what()});
    throw;
  }
  // The engine is given back before the end is told, so whoever hears it (the app, which then
  // shows the zavod as served) finds the zavod's frames answered.
  cleanUp();
  emit(BenchmarkEvent{report.cancelled ? "cancelled" : "done", report.seconds, seconds, report.frames, report.frame, report,
                      ""});
  return report;
}

}  // namespace torvane::server
