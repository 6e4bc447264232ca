// One real driving model end to end: the zavod's client greets over loopback TCP, uploads the
// model, waits while the engine host prepares and builds it with the "ort" backend, then sends
// inference frames. Every reply's outputs must equal, bit for bit, a direct runtime run of the
// loaded part model on the inputs the frames stand for: the image, desire and feature histories
// with the hidden state of each frame fed back into the next one's features. A second model
// carries its own state, which the engine loops from one frame to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include <sys/resource.h>

#include "Models.h"
#include "ServedModel.h"
#include "TorvaneORT/OrtEngine.h"
#include "support/TempFolder.h"

namespace torvane::ort::testing {
namespace {

// The small driving model's shapes (make_driving_model.py --small).
constexpr std::int64_t H = 8, W = 16, imageFrames = 2, desireSteps = 5, desireWidth = 8, featureRows = 6,
                       featureWidth = 16, outputCount = 40, hiddenLower = 24;
constexpr std::int64_t cameraBytes = 6 * H * W;

float half(float x) { return static_cast<float>(static_cast<_Float16>(x)); }

// A history queue of fixed rows, oldest first, starting as zeros.
struct History {
  std::deque<std::vector<float>> rows;
  History(std::int64_t count, std::int64_t width) : rows(static_cast<std::size_t>(count), std::vector<float>(width)) {}
  void push(std::vector<float> row) {
    rows.pop_front();
    rows.push_back(std::move(row));
  }
  // Rows 0, step, 2·step, … concatenated.
  std::vector<float> every(std::int64_t step) const {
    std::vector<float> out;
    for (std::size_t i = 0; i < rows.size(); i += static_cast<std::size_t>(step)) {
      out.insert(out.end(), rows[i].begin(), rows[i].end());
    }
    return out;
  }
};

// What the model should see, worked out from the frames alone for frame skip `skip`.
class ExpectedInputs {
 public:
  explicit ExpectedInputs(std::int64_t skip)
      : skip_(skip),
        img_(skip * (imageFrames - 1) + 1, cameraBytes),
        bigImg_(skip * (imageFrames - 1) + 1, cameraBytes),
        features_(featureRows * skip, featureWidth),
        desire_(desireSteps * skip, desireWidth),
        kept_(featureWidth) {}

  std::map<std::string, std::vector<float>> next(const std::vector<std::uint8_t>& warped,
                                                 const std::vector<float>& packed) {
    img_.push({warped.begin(), warped.begin() + cameraBytes});
    bigImg_.push({warped.begin() + cameraBytes, warped.end()});
    std::vector<float> desire(packed.begin(), packed.begin() + desireWidth);
    for (auto& d : desire) d = half(d);
    desire_.push(desire);
    features_.push(kept_);

    std::vector<float> pulse;
    for (std::int64_t step = 0; step < desireSteps; ++step) {
      for (std::int64_t j = 0; j < desireWidth; ++j) {
        float best = desire_.rows[static_cast<std::size_t>(step * skip_)][j];
        for (std::int64_t k = 1; k < skip_; ++k) best = std::max(best, desire_.rows[static_cast<std::size_t>(step * skip_ + k)][j]);
        pulse.push_back(best);
      }
    }
    return {{"img", img_.every(skip_)},
            {"big_img", bigImg_.every(skip_)},
            {"features_buffer", features_.every(skip_)},
            {"desire_pulse", pulse},
            {"traffic_convention", {packed[8], packed[9]}},
            {"action_t", {packed[10], packed[11]}}};
  }
  // The hidden state of an output, kept in half precision for the next frame.
  void keep(const std::vector<float>& outputs) {
    for (std::int64_t i = 0; i < featureWidth; ++i) kept_[i] = half(outputs[hiddenLower + i]);
  }

 private:
  std::int64_t skip_;
  History img_, bigImg_, features_, desire_;
  std::vector<float> kept_;
};

// The runtime alone on a model file, as the backend opens a CPU session.
class DirectRun {
 public:
  explicit DirectRun(const fs::path& model) : session_(env_, model.c_str(), cpuSessionOptions()) {
    for (std::size_t i = 0; i < session_.GetInputCount(); ++i) {
      Ort::TypeInfo type = session_.GetInputTypeInfo(i);
      auto info = type.GetTensorTypeAndShapeInfo();
      inputs_.push_back({session_.GetInputNameAllocated(i, allocator_).get(), info.GetElementType(), info.GetShape()});
    }
    for (std::size_t i = 0; i < session_.GetOutputCount(); ++i) {
      outputs_.push_back(session_.GetOutputNameAllocated(i, allocator_).get());
    }
  }

  // Every output of one run, by name.
  std::map<std::string, std::vector<float>> run(const std::map<std::string, std::vector<float>>& values) {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<Ort::Value> tensors;
    std::vector<const char*> names;
    for (const auto& input : inputs_) {
      const auto& v = values.at(input.name);
      auto& bytes = buffers.emplace_back();
      for (float x : v) {
        switch (input.type) {
          case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: append(bytes, x); break;
          case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: append(bytes, static_cast<_Float16>(x)); break;
          case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: bytes.push_back(static_cast<std::uint8_t>(x)); break;
          default: throw std::runtime_error("unexpected input type of " + input.name);
        }
      }
      tensors.push_back(Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), input.shape.data(),
                                                 input.shape.size(), input.type));
      names.push_back(input.name.c_str());
    }
    std::vector<const char*> outputNames;
    for (const auto& name : outputs_) outputNames.push_back(name.c_str());
    auto results = session_.Run(Ort::RunOptions{nullptr}, names.data(), tensors.data(), tensors.size(),
                                outputNames.data(), outputNames.size());
    std::map<std::string, std::vector<float>> out;
    for (std::size_t i = 0; i < results.size(); ++i) {
      const float* data = results[i].GetTensorData<float>();
      out[outputs_[i]] = {data, data + results[i].GetTensorTypeAndShapeInfo().GetElementCount()};
    }
    return out;
  }

 private:
  struct Input {
    std::string name;
    ONNXTensorElementDataType type;
    std::vector<std::int64_t> shape;
  };
  template <class T>
  static void append(std::vector<std::uint8_t>& bytes, T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
  }

  Ort::Env env_{ORT_LOGGING_LEVEL_ERROR, "direct"};
  Ort::AllocatorWithDefaultOptions allocator_;
  Ort::Session session_;
  std::vector<Input> inputs_;
  std::vector<std::string> outputs_;
};

// Deterministic frame contents.
struct FrameSource {
  std::uint32_t state = 12345;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  std::vector<std::uint8_t> warped() {
    std::vector<std::uint8_t> out(2 * cameraBytes);
    for (auto& b : out) b = static_cast<std::uint8_t>(next() >> 24);
    return out;
  }
  // desire (8), traffic_convention (2), action_t (2).
  std::vector<float> packed() {
    std::vector<float> out(12);
    for (auto& f : out) f = static_cast<float>(static_cast<int>(next() >> 22) - 512) / 300.0f;
    return out;
  }
};

std::vector<float> floatsOf(const Frame& reply, std::size_t count) { return reply.floats(20, count); }

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(FramePath, RealModelFramesOverLoopbackEqualDirectRunsWithTheHiddenStateFedBack) {
  testing_support::TempFolder folder("torvane-frame-path");
  auto modelFile = folder / "driving.onnx";
  makeDrivingModel(modelFile, true);
  auto model = readBytes(modelFile);
  constexpr std::int64_t skip = 2;

  ServedModel served(folder / "cache");
  auto client = served.connect();
  ASSERT_NO_THROW(requestEngine(*client, model, skip));
  EXPECT_EQ(served.host().loadedSHA(), sha256Of(model));

  DirectRun direct(served.loadedPartModel(sha256Of(model)));
  ExpectedInputs expected(skip);
  FrameSource source;
  bool stateSeen = false;
  constexpr std::uint32_t frames = 8;
  for (std::uint32_t id = 1; id <= frames; ++id) {
    SCOPED_TRACE("frame " + std::to_string(id));
    auto warped = source.warped();
    auto packed = source.packed();
    // The last frame leaves the hidden state out of the reply, as the zavod usually asks.
    std::uint32_t flags = (id == 1 ? Zavod::resetQueues : 0) | (id < frames ? Zavod::wantHidden : 0);
    client->send(Zavod::inferReq, 100 + id, inferBody(1000 + id, flags, warped, packed));
    Frame reply = client->receive(30);
    ASSERT_EQ(reply.type, Zavod::inferResp);
    ASSERT_EQ(reply.word(0), 1000 + id);
    ASSERT_EQ(reply.word(1), 0u) << "status";

    auto inputs = expected.next(warped, packed);
    const auto& features = inputs.at("features_buffer");
    stateSeen = stateSeen || std::any_of(features.begin(), features.end(), [](float f) { return f != 0; });
    auto want = direct.run(inputs).at("outputs");
    ASSERT_EQ(want.size(), static_cast<std::size_t>(outputCount));
    if (id < frames) {
      ASSERT_EQ(reply.body.size(), 20 + want.size() * 4);
      EXPECT_TRUE(sameBits(floatsOf(reply, want.size()), want));
    } else {
      ASSERT_EQ(reply.body.size(), 20 + hiddenLower * 4);
      EXPECT_TRUE(sameBits(floatsOf(reply, hiddenLower), {want.begin(), want.begin() + hiddenLower}));
    }
    expected.keep(want);
  }
  EXPECT_TRUE(stateSeen) << "no fed-back hidden state reached the features";
}

// A model that carries its own state: the server loops next_state back into state through the
// engine's two sets of bindings, so each frame reads exactly what the frame before wrote.
TEST(FramePath, StatefulModelLoopsItsStateThroughTheEngineOverLoopback) {
  testing_support::TempFolder folder("torvane-frame-path");
  auto model = readBytes(testModel("stateful_driving"));
  constexpr std::size_t warpedBytes = 2 * 6 * 4 * 8, outputs = 20, stateWidth = 16;

  ServedModel served(folder / "cache");
  auto client = served.connect();
  ASSERT_NO_THROW(requestEngine(*client, model, 1));
  DirectRun direct(served.loadedPartModel(sha256Of(model)));

  FrameSource source;
  std::vector<float> state(stateWidth, 0);
  bool stateSeen = false;
  for (std::uint32_t id = 1; id <= 6; ++id) {
    SCOPED_TRACE("frame " + std::to_string(id));
    auto warped = source.warped();
    warped.resize(warpedBytes);
    auto packed = source.packed();  // desire (8), traffic_convention (2), action_t (2)
    client->send(Zavod::inferReq, 100 + id, inferBody(id, id == 1 ? Zavod::resetQueues : 0, warped, packed));
    Frame reply = client->receive(30);
    ASSERT_EQ(reply.type, Zavod::inferResp);
    ASSERT_EQ(reply.word(1), 0u) << "status";
    ASSERT_EQ(reply.body.size(), 20 + outputs * 4);

    stateSeen = stateSeen || std::any_of(state.begin(), state.end(), [](float f) { return f != 0; });
    auto want = direct.run({{"new_img", {warped.begin(), warped.end()}},
                            {"desire", {packed.begin(), packed.begin() + 8}},
                            {"traffic_convention", {packed[8], packed[9]}},
                            {"action_t", {packed[10], packed[11]}},
                            {"state", state}});
    EXPECT_TRUE(sameBits(floatsOf(reply, outputs), want.at("outputs")));
    state = want.at("next_state");
  }
  EXPECT_TRUE(stateSeen);
}

// A model's image histories and buffers must fit the memory budget (an eighth of the memory
// available, at most 256 MiB): the 32 KB model that declares 1024 x 1024 images is refused with
// its sizes before the runtime builds or loads anything, while the full-size driving model at the
// usual frame skip fits a machine with 256 MiB free.
TEST(FramePath, AModelOverTheMemoryBudgetIsRefusedBeforeTheRuntimeSeesIt) {
  struct Case {
    const char* name;
    bool small;
    const char* images;
    std::int64_t availableMiB;
    std::int64_t skip;
    const char* refusal;  // how the failure ends; empty: ready
  };
  const std::vector<Case> cases{
      {"the small model with 1024 x 1024 images, 16 GiB free", true, "1024x1024", 16384, 2,
       "more than the 256 MiB a model may take here (an eighth of the 16384 MiB available, at most 256 MiB)"},
      {"the full driving model at frame skip 4, 256 MiB free", false, "", 256, 4, ""},
  };
  testing_support::TempFolder folder("torvane-frame-path");
  server::PlatformReadings readings = server::PlatformReadings::fromSystem();
  server::ScopedReadings scoped(readings);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    readings.availableMemory = [mib = c.availableMiB] { return std::optional<std::int64_t>(mib << 20); };
    auto modelFile = folder / ("model" + std::to_string(++n) + ".onnx");
    makeDrivingModel(modelFile, c.small, c.images);
    auto model = readBytes(modelFile);

    ServedModel served(folder / ("cache" + std::to_string(n)));
    auto client = served.connect();
    EngineOutcome outcome = engineOutcome(*client, model, c.skip);
    const std::string detail = outcome.status.value("detail", "");
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(outcome.status.value("state", ""), "ready") << detail;
      continue;
    }
    EXPECT_EQ(outcome.status.value("state", ""), "failed");
    EXPECT_EQ(detail.rfind("HostError: the model's image histories and buffers would take up to ", 0), 0u) << detail;
    EXPECT_TRUE(detail.ends_with(c.refusal)) << detail;
    for (const auto& stage : outcome.stages) {
      EXPECT_TRUE(stage == "upload" || stage == "parse" || stage == "failed") << stage << ": nothing is prepared or built";
    }
    EXPECT_FALSE(served.host().loadedSHA());
    EXPECT_FALSE(served.host().cache().entry(sha256Of(model)).exists()) << "no engine was prepared";
  }
}

// A model the runtime cannot make a session of reads as a driving model, so it is prepared,
// but the build's check refuses it before any frame: the zavod hears that it failed and why, in
// the runtime's words, with none of this machine's paths (the cache folder, the build's
// temporary folder) that the runtime's message carries.
TEST(FramePath, AModelTheRuntimeCannotRunFailsWithoutThePathsOfThisMachine) {
  testing_support::TempFolder folder("torvane-frame-path");
  auto modelFile = folder / "unrunnable.onnx";
  makeDrivingModel(modelFile, true, {}, false);
  auto model = readBytes(modelFile);

  ServedModel served(folder / "cache");
  auto client = served.connect();
  EngineOutcome outcome = engineOutcome(*client, model, 2);
  const std::string detail = outcome.status.value("detail", "");
  EXPECT_EQ(outcome.status.value("state", ""), "failed") << detail;
  EXPECT_NE(detail.find("Unrunnable"), std::string::npos) << detail;
  EXPECT_NE(detail.find("model.onnx"), std::string::npos) << detail;
  for (const std::string& local : {folder.path().string(), std::string("/engines/"), std::string("/tmp")}) {
    EXPECT_EQ(detail.find(local), std::string::npos) << local << " in " << detail;
  }
  EXPECT_FALSE(served.host().loadedSHA());
  EXPECT_FALSE(served.host().cache().entry(sha256Of(model)).exists()) << "no engine was kept";
}

// The first frame is the engine's run after the warm-up's: it takes no memory the warm-up's run
// did not already take. Every fresh page is a fault (about a millisecond a MiB on a virtual
// machine), and a runtime that planned one block for the runs after its first (its memory
// pattern) had the first frame fault in the whole block, some 5 MiB on the driving model.
TEST(FramePath, TheRunAfterTheWarmUpTakesNoFreshMemory) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator holds freed memory back, so any run takes fresh pages";
#endif
#endif
  testing_support::TempFolder folder("torvane-frame-path");
  auto modelFile = folder / "driving.onnx";
  makeDrivingModel(modelFile, false);
  const SessionPlan plan{modelFile, std::nullopt, {}, static_cast<std::int64_t>(server::HostChip::cpuThreads()), "CPU",
                         false, false};
  OrtEngine engine({plan}, "cpu-unknown", false, false);
  engine.warm();
  auto faults = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
  };
  const long before = faults();
  engine.run();
  const long taken = faults() - before;
  EXPECT_LT(taken, 256) << taken << " pages faulted in by the first run after the warm-up";
}

}  // namespace
}  // namespace torvane::ort::testing
