// Serving latency of one driving-model frame on the CPU, on the same prepared model and inputs:
// (a) a bare loop of the runtime's run with I/O binding, (b) the engine's run(), (c) the whole
// frame path: a client sending INFER_REQ frames over loopback TCP to the server in this process
// and timing each INFER_RESP. At 20 Hz and flat out, with p50/p99/max and the overheads
// (b)/(a) and (c)/(a).
//
//   torvane_ort_serving_bench [--seconds S]   S seconds per column at 20 Hz (default 2) and
//                                             100·S frames per column flat out
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TorvaneORT/OrtEngine.h"
#include "TorvaneORT/ServedModel.h"
#include "TorvaneServer/HostChip.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using torvane::server::ElementType;
using torvane::server::TensorSpec;
namespace t = torvane::ort::testing;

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
  std::printf("  %-24s p50 %8.0f us   p99 %8.0f us   max %8.0f us\n", what, f.p50, f.p99, f.max);
}

void printRatio(const char* what, const Figures& x, const Figures& a) {
  std::printf("  %-24s p50 %8.3f      p99 %8.3f      max %8.3f\n", what, x.p50 / a.p50, x.p99 / a.p99, x.max / a.max);
}

// Every element 1, in the tensor's own type: what a frame of all-one pixels and floats stages.
void fillOnes(void* into, const TensorSpec& spec) {
  auto count = static_cast<std::size_t>(spec.count());
  switch (spec.type) {
    case ElementType::uint8: std::memset(into, 1, count); break;
    case ElementType::float16: std::fill_n(static_cast<std::uint16_t*>(into), count, std::uint16_t{0x3C00}); break;
    case ElementType::float_: std::fill_n(static_cast<float*>(into), count, 1.0f); break;
    default: std::memset(into, 0, static_cast<std::size_t>(spec.byteCount())); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
      seconds = std::max(0.5, std::atof(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds S]\n", argv[0]);
      return 2;
    }
  }
  testing_support::TempFolder folder("torvane-serving-bench");
  auto modelFile = folder / "driving.onnx";
  try {
    t::makeDrivingModel(modelFile, false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  auto modelBytes = t::readBytes(modelFile);
  auto threads = static_cast<int>(torvane::server::HostChip::cpuThreads());

  // (c) the server: the zavod's client uploads the model and waits for its engine.
  t::ServedModel served(folder / "cache");
  auto client = served.connect();
  std::uint32_t seq = 0;
  try {
    seq = t::requestEngine(*client, modelBytes, 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Everything below runs the part model the server prepared and loaded.
  auto model = served.loadedPartModel(t::sha256Of(modelBytes));

  // (b) the engine, as the backend plans a CPU session.
  torvane::ort::SessionPlan plan{model, std::nullopt, {}, threads, "CPU", false, false};
  torvane::ort::OrtEngine engine({plan}, "cpu-bench", false, false);
  for (const auto& [name, spec] : engine.inputs()) fillOnes(engine.hostInput(name), spec);

  // (a) the bare runtime: same options, same inputs, buffers bound once.
  Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "bench");
  Ort::Session session(env, model.c_str(), t::cpuSessionOptions());
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::IoBinding binding(session);
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<Ort::Value> values;
  auto bind = [&](const TensorSpec& spec, bool output) {
    auto& bytes = buffers.emplace_back(static_cast<std::size_t>(spec.byteCount()));
    fillOnes(bytes.data(), spec);
    values.push_back(Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), spec.shape.data(), spec.shape.size(),
                                              static_cast<ONNXTensorElementDataType>(torvane::server::rawValue(spec.type))));
    if (output) {
      binding.BindOutput(spec.name.c_str(), values.back());
    } else {
      binding.BindInput(spec.name.c_str(), values.back());
    }
  };
  buffers.reserve(engine.inputs().size() + engine.outputs().size());
  for (const auto& [name, spec] : engine.inputs()) bind(spec, false);
  for (const auto& [name, spec] : engine.outputs()) bind(spec, true);
  Ort::RunOptions runOptions{nullptr};

  // One frame of all-one pixels and packed floats (desire, traffic_convention, action_t).
  std::vector<std::uint8_t> warped(2 * 6 * 128 * 256, 1);
  std::vector<float> packed(8 + 2 + 2, 1.0f);
  std::uint32_t frameID = 0;
  bool failed = false;
  auto bare = [&] { session.Run(runOptions, binding); };
  auto ours = [&] { engine.run(); };
  auto served_ = [&] {
    ++frameID;
    client->send(t::Zavod::inferReq, seq++, t::inferBody(frameID, 0, warped, packed));
    auto reply = client->receive(10);
    if (reply.type != t::Zavod::inferResp || reply.word(1) != 0) failed = true;
  };

  std::printf("driving-model frame on the CPU, %d intra-op threads, onnxruntime %s\n", threads,
              torvane::ort::OrtRuntime::version().c_str());
  struct Pace {
    const char* name;
    int runs;
    std::chrono::microseconds period;
  };
  const int flatRuns = static_cast<int>(100 * seconds);
  const int pacedRuns = static_cast<int>(20 * seconds);
  for (const auto& pace : {Pace{"flat out", flatRuns, std::chrono::microseconds(0)},
                           Pace{"20 Hz", pacedRuns, std::chrono::microseconds(50'000)}}) {
    auto a = figures(measure(pace.runs, pace.period, bare));
    auto b = figures(measure(pace.runs, pace.period, ours));
    auto c = figures(measure(pace.runs, pace.period, served_));
    std::printf("%s (%d frames each)\n", pace.name, pace.runs);
    print("(a) runtime + binding", a);
    print("(b) engine run()", b);
    print("(c) INFER_REQ over TCP", c);
    printRatio("(b)/(a)", b, a);
    printRatio("(c)/(a)", c, a);
  }
  engine.close();
  if (failed) {
    std::fprintf(stderr, "a frame over TCP was not served\n");
    return 1;
  }
  return 0;
}
