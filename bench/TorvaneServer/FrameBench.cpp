// One inference frame's host-side work for the driving model's input sizes: staging the
// request into the engine's inputs (queues, gathers, desire pooling, conversions), reading the
// driving output back as single precision with the finiteness test, feeding the hidden state
// back, and filing the images into their histories (which the server does after the reply).
// The engine itself does nothing. Reports time per frame and heap allocations per frame
// (counted by the replaced operator new of support/CountedAllocations.cpp; expected: none).
#include "BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "TorvaneServer/Engine/Convert.h"
#include "TorvaneServer/Engine/EngineCore.h"
#include "TorvaneServer/Engine/Staging.h"
#include "support/CountedAllocations.h"

namespace {

using namespace torvane::server;

class IdleEngine final : public EngineCore {
 public:
  using EngineCore::EngineCore;
  ~IdleEngine() override { close(); }

 protected:
  void execute() override {}
};

std::map<std::string, TensorSpec> byName(std::vector<TensorSpec> specs) {
  std::map<std::string, TensorSpec> m;
  for (auto& s : specs) m[s.name] = s;
  return m;
}

// The driving model: two frames of 6×128×256 camera planes, 24 feature rows of 512, 25 desire
// steps of 8, frame skip 4; 6500 outputs ending in the 512 hidden-state values.
// `replyPath`: only the work the reply waits for is timed; filing the images runs untimed.
// `comingIn`: the images are started on, untimed, as a request read in 64 KiB pieces would have
// them (the last piece completes the request and is left to stage()).
// `asleep`: the thread sleeps for a while before each frame, untimed, as the server's session
// does between two of a drive's frames.
void frame(benchmark::State& state, ElementType imageType, ElementType outputType, bool replyPath = false,
           bool comingIn = false, std::chrono::milliseconds asleep = {}) {
  const std::string sha(64, 'e');
  ModelSpec spec{sha,
                 1,
                 4,
                 {{"img", {1, 12, 128, 256}},
                  {"big_img", {1, 12, 128, 256}},
                  {"features_buffer", {1, 24, 512}},
                  {"desire_pulse", {1, 25, 8}},
                  {"traffic_convention", {1, 2}},
                  {"action_t", {1, 2}}},
                 {{"outputs", {1, 6500}}},
                 {{"hidden_state", -512, std::nullopt}},
                 std::nullopt};
  auto engine = std::make_shared<IdleEngine>(
      byName({{"img", imageType, {1, 12, 128, 256}},
              {"big_img", imageType, {1, 12, 128, 256}},
              {"features_buffer", ElementType::float16, {1, 24, 512}},
              {"desire_pulse", ElementType::float16, {1, 25, 8}},
              {"traffic_convention", ElementType::float16, {1, 2}},
              {"action_t", ElementType::float16, {1, 2}}}),
      byName({{"outputs", outputType, {1, 6500}}}), std::nullopt);
  auto staging = Staging::forModel(spec, engine);

  std::vector<std::uint8_t> request(static_cast<std::size_t>(spec.inferReqBytes()));
  std::mt19937 random(7);
  for (auto& b : request) b = static_cast<std::uint8_t>(random());
  std::vector<float> packed(static_cast<std::size_t>(spec.packedCount()), 0.25f);
  std::memcpy(request.data() + 8 + spec.warpedBytes(), packed.data(), packed.size() * 4);
  // Unaligned, as in a received payload.
  const std::uint8_t* warped = request.data() + 8;
  const std::uint8_t* packedBytes = warped + spec.warpedBytes();
  std::vector<float> out(static_cast<std::size_t>(spec.outputCount()));
  const FrameLayout& layout = staging->layout();

  const std::int64_t payloadBytes = spec.inferReqBytes() - 8;
  std::uint64_t arrival = 0;
  std::int64_t before = testing_support::allocations::count();
  for (auto _ : state) {
    if (asleep.count() > 0) {
      state.PauseTiming();
      std::this_thread::sleep_for(asleep);
      state.ResumeTiming();
    }
    if (comingIn) {
      state.PauseTiming();
      ++arrival;
      for (std::int64_t in = 65536; in < payloadBytes; in += 65536) staging->prestage(arrival, warped, in);
      state.ResumeTiming();
    }
    staging->stage(warped, packedBytes, arrival);
    engine->run();
    if (outputType == ElementType::float16) {
      Convert::f16ToF32(layout.output, out.data(), layout.outputCount);
    } else {
      std::memcpy(out.data(), layout.output, static_cast<std::size_t>(layout.outputCount) * 4);
    }
    if (Convert::allFinite(out.data(), layout.outputCount)) staging->keep(layout.output, outputType);
    benchmark::DoNotOptimize(out.data());
    if (replyPath) state.PauseTiming();
    staging->settle();
    if (replyPath) state.ResumeTiming();
  }
  std::int64_t after = testing_support::allocations::count();
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(after - before) / static_cast<double>(state.iterations()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(Convert::pathName());
}

void halfImagesHalfOutputs(benchmark::State& state) { frame(state, ElementType::float16, ElementType::float16); }
void byteImagesFloatOutputs(benchmark::State& state) { frame(state, ElementType::uint8, ElementType::float_); }
void halfImagesHalfOutputsReplyPath(benchmark::State& state) {
  frame(state, ElementType::float16, ElementType::float16, true);
}
void halfImagesHalfOutputsReplyPathComingIn(benchmark::State& state) {
  frame(state, ElementType::float16, ElementType::float16, true, true);
}

// A frame every 50 ms, as a drive's frames come: on a machine whose idle processors halt, the
// caches the thread finds when it wakes may no longer hold what the last frame left.
void halfImagesHalfOutputsReplyPathAfterSleep(benchmark::State& state) {
  frame(state, ElementType::float16, ElementType::float16, true, false, std::chrono::milliseconds(50));
}

void narrowOutputs(benchmark::State& state) {
  std::vector<float> src(6500, 1.5f);
  std::vector<std::uint16_t> dst(6500);
  for (auto _ : state) {
    Convert::f32ToF16(src.data(), dst.data(), 6500);
    benchmark::DoNotOptimize(dst.data());
  }
}

void narrowOutputsReference(benchmark::State& state) {
  std::vector<float> src(6500, 1.5f);
  std::vector<std::uint16_t> dst(6500);
  for (auto _ : state) {
    IntegerHalf::f32ToF16(src.data(), dst.data(), 6500);
    benchmark::DoNotOptimize(dst.data());
  }
}

}  // namespace

BENCHMARK(halfImagesHalfOutputs)->Unit(benchmark::kMicrosecond);
BENCHMARK(byteImagesFloatOutputs)->Unit(benchmark::kMicrosecond);
BENCHMARK(halfImagesHalfOutputsReplyPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(halfImagesHalfOutputsReplyPathComingIn)->Unit(benchmark::kMicrosecond);
// A fixed count: the untimed sleeps would otherwise make the run take minutes.
BENCHMARK(halfImagesHalfOutputsReplyPathAfterSleep)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(narrowOutputs)->Unit(benchmark::kMicrosecond);
BENCHMARK(narrowOutputsReference)->Unit(benchmark::kMicrosecond);
LARKSPIRE_BENCHMARK_MAIN(
    "Usage: torvane_frame_bench [--benchmark_...]\n"
    "One driving-model frame's host-side work with an engine that does nothing: staging, reading the\n"
    "output back, feeding the hidden state back, filing the images. Time and heap allocations per frame.\n\n");
