// Serving latency of one driving-model frame on the CPU, on the same model and inputs:
// (a) a bare loop of the runtime's run with I/O binding, (b) the engine's run(); at 20 Hz and
// flat out, with p50/p99/max and the engine's overhead over the bare loop.
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneORT/OrtEngine.h"
#include "TorvaneServer/HostChip.h"
#include "support/RunProcess.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double p50, p99, max;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  return {at(0.50), at(0.99), us.back()};
}

// `runs` timed calls of `step`, back to back (period 0) or on an absolute grid.
std::vector<double> measure(int runs, std::chrono::microseconds period, const std::function<void()>& step) {
  for (int i = 0; i < 20; ++i) step();  // warm-up
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(runs));
  auto next = Clock::now();
  for (int i = 0; i < runs; ++i) {
    if (period.count() > 0) {
      next += period;
      std::this_thread::sleep_until(next);
    }
    auto t0 = Clock::now();
    step();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

void print(const char* what, const Figures& f) {
  std::printf("  %-22s p50 %8.0f us   p99 %8.0f us   max %8.0f us\n", what, f.p50, f.p99, f.max);
}

}  // namespace

int main() {
  testing_support::TempFolder folder;
  auto model = folder / "driving.onnx";
  auto made = testing_support::runProcess({"/usr/bin/python3", TORVANE_DRIVING_MODEL_SCRIPT, model.string()});
  if (made.exitCode != 0) {
    std::fprintf(stderr, "the model generator failed\n");
    return 1;
  }
  auto threads = static_cast<int>(torvane::server::HostChip::cpuThreads());

  // (b) the engine, as the backend plans a CPU session.
  torvane::ort::SessionPlan plan{model, std::nullopt, {}, threads, "CPU", false, false};
  torvane::ort::OrtEngine engine({plan}, "cpu-bench", false, false);
  for (const auto& [name, spec] : engine.inputs()) {
    std::memset(engine.hostInput(name), 1, static_cast<std::size_t>(spec.byteCount()));
  }

  // (a) the bare runtime: same options, same inputs, buffers bound once.
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
  options.SetIntraOpNumThreads(threads);
  options.SetInterOpNumThreads(1);
  options.AddConfigEntry("session.intra_op.allow_spinning", "0");
  options.AddConfigEntry("session.inter_op.allow_spinning", "0");
  Ort::Session session(env, model.c_str(), options);
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::IoBinding binding(session);
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Ort::Value> values;
  auto bind = [&](const torvane::server::TensorSpec& spec, bool output) {
    auto& bytes = buffers.emplace_back(static_cast<std::size_t>(spec.byteCount()), std::uint8_t{1});
    values.push_back(Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), spec.shape.data(), spec.shape.size(),
                                              static_cast<ONNXTensorElementDataType>(torvane::server::rawValue(spec.type))));
    if (output) {
      binding.BindOutput(spec.name.c_str(), values.back());
    } else {
      binding.BindInput(spec.name.c_str(), values.back());
    }
  };
  buffers.reserve(8);
  for (const auto& [name, spec] : engine.inputs()) bind(spec, false);
  for (const auto& [name, spec] : engine.outputs()) bind(spec, true);
  Ort::RunOptions runOptions{nullptr};

  auto bare = [&] { session.Run(runOptions, binding); };
  auto ours = [&] { engine.run(); };

  std::printf("driving-model frame on the CPU, %d intra-op threads, onnxruntime %s\n", threads,
              torvane::ort::OrtRuntime::version().c_str());
  struct Pace {
    const char* name;
    int runs;
    std::chrono::microseconds period;
  };
  for (const auto& pace : {Pace{"flat out", 400, std::chrono::microseconds(0)},
                           Pace{"20 Hz", 200, std::chrono::microseconds(50'000)}}) {
    auto a = figures(measure(pace.runs, pace.period, bare));
    auto b = figures(measure(pace.runs, pace.period, ours));
    std::printf("%s (%d runs each)\n", pace.name, pace.runs);
    print("(a) runtime + binding", a);
    print("(b) engine run()", b);
    std::printf("  (b)/(a)                p50 %8.3f      p99 %8.3f      max %8.3f\n", b.p50 / a.p50, b.p99 / a.p99,
                b.max / a.max);
  }
  engine.close();
  return 0;
}
