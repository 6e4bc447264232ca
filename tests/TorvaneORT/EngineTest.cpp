// The engine's chain of sessions over the host buffers, looped state and its life cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "Models.h"
#include "TorvaneORT/OrtEngine.h"

namespace torvane::ort {
namespace {

using server::ElementType;
using server::HostError;

// Plans differ only in the model file: no second path, one thread, the CPU provider and both
// trailing flags off. Tests that need another provider or flag change a copy.
SessionPlan cpuPlan(const std::string& model) { return {testModel(model), std::nullopt, {}, 1, "CPU", false, false}; }

// Copies the values as raw floats from the start of the buffer. The size isn't checked, so the
// tensor must be float and hold at least that many elements.
void fill(void* buffer, std::initializer_list<float> values) {
  std::memcpy(buffer, std::data(values), values.size() * sizeof(float));
}

// The index counts float elements, not bytes, and isn't checked against the tensor's size.
float at(const void* buffer, int i) { return static_cast<const float*>(buffer)[i]; }

TEST(OrtEngine, ChainOfOneHasTheSessionsTensors) {
  OrtEngine engine({cpuPlan("add")}, "cpu-unknown", false, false);
  EXPECT_EQ(engine.inputs().size(), 2u);
  ASSERT_EQ(engine.outputs().size(), 1u);
  fill(engine.hostInput("a"), {1, 2, 3, 4});
  fill(engine.hostInput("b"), {1, 1, 1, 1});
  engine.run();
  // y is a + b, so element 3 is 4 + 1 = 5.
  EXPECT_EQ(at(engine.output("y"), 3), 5);
  EXPECT_EQ(engine.providers(), std::vector<std::string>{"CPU"});
  EXPECT_EQ(engine.notes(), "CPU keep-warm off");
  EXPECT_FALSE(engine.coolsWhenIdle());
}

TEST(OrtEngine, VisionOutputFeedsPolicyInPlaceAndSharedInputsAreOne) {
  OrtEngine engine({cpuPlan("vision"), cpuPlan("policy")}, "cpu-unknown", false, false);
  std::vector<std::string> inputs, outputs;
  for (const auto& [name, spec] : engine.inputs()) inputs.push_back(name);
  for (const auto& [name, spec] : engine.outputs()) outputs.push_back(name);
  // feat is in neither list, because one session makes it and the next takes it; bias, which both
  // sessions read, is listed once.
  EXPECT_EQ(inputs, (std::vector<std::string>{"bias", "img"}));
  EXPECT_EQ(outputs, std::vector<std::string>{"out"});
  EXPECT_EQ(engine.inputs().at("img").type, ElementType::uint8);
  ASSERT_NE(engine.buffer("feat", 0), nullptr);  // the intermediate tensor has its one buffer

  std::uint8_t img[4] = {1, 2, 3, 250};
  std::memcpy(engine.hostInput("img"), img, 4);
  fill(engine.hostInput("bias"), {0.5f, 0.5f, 0.5f, 0.5f});
  engine.run();
  // feat = img + bias; out = 2 feat + bias
  EXPECT_EQ(at(engine.buffer("feat", 0), 3), 250.5f);
  // Element 0: feat = 1 + 0.5 = 1.5, so out = 2 * 1.5 + 0.5 = 3.5. Element 3: 2 * 250.5 + 0.5 =
  // 501.5.
  EXPECT_EQ(at(engine.output("out"), 0), 3.5f);
  EXPECT_EQ(at(engine.output("out"), 3), 501.5f);
  EXPECT_EQ(engine.providers(), (std::vector<std::string>{"CPU", "CPU"}));
}

TEST(OrtEngine, LoopedStateCarriesAcrossRunsWithoutCopies) {
  OrtEngine engine({cpuPlan("state")}, "cpu-unknown", false, false);
  engine.loopState({{"state", "state_out"}});
  // Once looped, the state belongs to the engine: the host no longer fills it, and state_out has
  // no host buffer to read.
  EXPECT_EQ(engine.hostInputs(), std::vector<std::string>{"x"});
  EXPECT_EQ(engine.output("state_out"), nullptr);
  for (int frame = 1; frame <= 5; ++frame) {
    // Parity flips after each successful run, so the five frames start at 0, 1, 0, 1, 0.
    EXPECT_EQ(engine.parity(), (frame - 1) % 2);
    fill(engine.hostInput("x"), {1, 2, 3, 4});
    engine.run();
    // y is the state plus x, and x is the same each frame, so y grows by x: at frame 3, element 3
    // is 12.
    EXPECT_EQ(at(engine.output("y"), 0), 1.0f * frame) << frame;
    EXPECT_EQ(at(engine.output("y"), 3), 4.0f * frame) << frame;
  }
  // Five runs leave parity at 1, so the return to 0 shows. Without cleared state, the next y would
  // be 5 + 1 = 6 instead of 1.
  engine.resetState();
  EXPECT_EQ(engine.parity(), 0);
  fill(engine.hostInput("x"), {1, 1, 1, 1});
  engine.run();
  EXPECT_EQ(at(engine.output("y"), 0), 1.0f);
}

// Inputs pointed at caller memory: each run reads the view in use, with nothing copied, in a
// chain (a shared input read by both sessions) and with looped state (every parity and view).
TEST(OrtEngine, ViewedInputsAreReadFromTheViewInUse) {
  OrtEngine chain({cpuPlan("vision"), cpuPlan("policy")}, "cpu-unknown", false, false);
  std::uint8_t images[3][4] = {{1, 2, 3, 4}, {10, 20, 30, 40}, {100, 110, 120, 130}};
  std::vector<float> biases[2] = {{0.5f, 0.5f, 0.5f, 0.5f}, {1, 2, 3, 4}};
  // Every input gets the same number of views, since one index selects them all. The third bias
  // view points at the first array again.
  chain.viewInputs({{"img", {images[0], images[1], images[2]}}, {"bias", {biases[0].data(), biases[1].data(), biases[0].data()}}});
  EXPECT_EQ(chain.hostInput("img"), images[0]);
  // The order jumps back and repeats a view, so neither a fixed sequence nor a leftover binding
  // would pass. For view 1, element 3 is 2 * (40 + 4) + 4 = 92.
  for (int view : {2, 0, 1, 1, 2}) {
    chain.useView(view);
    chain.run();
    const float* bias = biases[view == 1].data();
    for (int i = 0; i < 4; ++i) {
      // out = 2 (img + bias) + bias
      EXPECT_EQ(at(chain.output("out"), i), 2 * (images[view][i] + bias[i]) + bias[i]) << "view " << view;
    }
  }

  OrtEngine looped({cpuPlan("state")}, "cpu-unknown", false, false);
  looped.loopState({{"state", "state_out"}});
  std::vector<float> xs[2] = {{1, 2, 3, 4}, {10, 10, 10, 10}};
  looped.viewInputs({{"x", {xs[0].data(), xs[1].data()}}});
  float sum = 0;
  for (int frame = 0; frame < 5; ++frame) {
    // Frames 0 and 3 use view 1, the others view 0, so both views meet both parities. The sums run
    // 10, 11, 12, 22, 23.
    looped.useView(frame % 3 == 0);
    looped.run();
    sum += xs[frame % 3 == 0][0];
    EXPECT_EQ(at(looped.output("y"), 0), sum) << frame;
  }
}

TEST(OrtEngine, ViewsOfUnknownOrLoopedInputsOrUnevenListsAreRefused) {
  OrtEngine engine({cpuPlan("state")}, "cpu-unknown", false, false);
  engine.loopState({{"state", "state_out"}});
  std::vector<float> x(4, 1.0f), y(4, 2.0f);
  // In order: an unknown name, an input that is now looped, an empty list and a list holding a
  // null pointer.
  for (const auto& views : std::vector<std::map<std::string, std::vector<void*>>>{
           {{"nowhere", {x.data()}}}, {{"state", {x.data()}}}, {{"x", {}}}, {{"x", {x.data(), nullptr}}}}) {
    EXPECT_THROW(engine.viewInputs(views), HostError);
  }
  // The refused calls must leave the engine's own x buffer bound, so this run still reads the ones
  // written here.
  fill(engine.hostInput("x"), {1, 1, 1, 1});
  engine.run();
  EXPECT_EQ(at(engine.output("y"), 0), 1.0f);
  engine.viewInputs({{"x", {y.data()}}});
  engine.run();
  // The state kept 1 from the run before, and the view adds 2.
  EXPECT_EQ(at(engine.output("y"), 0), 3.0f);
}

TEST(OrtEngine, LoopRefusesUnknownTensorsAndKeepsWorking) {
  OrtEngine engine({cpuPlan("state")}, "cpu-unknown", false, false);
  EXPECT_THROW(engine.loopState({{"state", "nowhere"}}), HostError);
  fill(engine.hostInput("x"), {1, 1, 1, 1});
  engine.run();
  // After the refusal, state is still an ordinary input; nobody fills it, so y equals x only if
  // its buffer starts as zeros.
  EXPECT_EQ(at(engine.output("y"), 0), 1.0f);
}

TEST(OrtEngine, FailedFrameKeepsParityAndTimes) {
  OrtEngine engine({cpuPlan("state")}, "cpu-unknown", false, false);
  engine.loopState({{"state", "state_out"}});
  // One good run moves parity to 1, so a failure that reset it to 0 would be noticed.
  engine.run();
  auto parity = engine.parity();
  auto us = engine.lastGpuUs();
  auto ns = engine.lastRunNanoseconds();
  engine.close();
  EXPECT_THROW(engine.run(), HostError);
  EXPECT_EQ(engine.parity(), parity);
  EXPECT_EQ(engine.lastGpuUs(), us);
  EXPECT_EQ(engine.lastRunNanoseconds(), ns);
}

TEST(OrtEngine, ClosedEngineRefusesRunsAndClosesOnce) {
  OrtEngine engine({cpuPlan("add")}, "cpu-unknown", false, false);
  engine.close();
  engine.close();
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type.
  for (auto step : {+[](OrtEngine& e) { e.run(); }, +[](OrtEngine& e) { e.runIdle(); },
                    +[](OrtEngine& e) { (void)e.warm(); }}) {
    try {
      step(engine);
      ADD_FAILURE() << "ran";
    } catch (const HostError& e) {
      EXPECT_STREQ(e.what(), "engine is closed");
    }
  }
}

TEST(OrtEngine, WarmUpNamesRuntimeDeviceAndSessions) {
  OrtEngine engine({cpuPlan("vision"), cpuPlan("policy")}, "cpu-box", false, false);
  // The text includes the runtime's version, so this expectation must change along with the
  // runtime.
  EXPECT_EQ(engine.warm(), "onnxruntime 1.29.0 on cpu-box in process, sessions CPU then CPU");
}

TEST(OrtEngine, KeepWarmOnlyForNeuralPlans) {
  OrtEngine cpu({cpuPlan("add")}, "d", true, true);
  // The last constructor argument asks for keep-warm, but without a plan flagged as neural the
  // request has no effect.
  EXPECT_EQ(cpu.keepWarm(), nullptr);
  EXPECT_EQ(cpu.notes(), "CPU keep-warm off");

  // A plan flagged as running on a neural accelerator (the CPU provider stands in).
  SessionPlan neural = cpuPlan("add");
  neural.usesNeuralEngine = true;
  OrtEngine warm({neural}, "d", false, true);
  ASSERT_NE(warm.keepWarm(), nullptr);
  EXPECT_EQ(warm.notes(), "CPU keep-warm on");
  EXPECT_TRUE(warm.coolsWhenIdle());
  warm.run();
  warm.close();
  // The flag alone isn't enough either: keep-warm must also be asked for.
  OrtEngine notWanted({neural}, "d", false, false);
  EXPECT_EQ(notWanted.keepWarm(), nullptr);
}

TEST(OrtEngine, ASessionThatCannotOpenFailsTheEngine) {
  SessionPlan qnn = cpuPlan("add");
  qnn.provider = "QNN";
  // The first plan opens on its own elsewhere in these tests; the second one's failure must reach
  // the caller from the constructor, as an OrtError.
  EXPECT_THROW(OrtEngine({cpuPlan("add"), qnn}, "d", false, false), OrtError);
}

}  // namespace
}  // namespace torvane::ort
