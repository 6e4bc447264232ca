// The runtime shim and its wrappers over real models.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "COrt/tv_ort.h"
#include "Models.h"
#include "TorvaneORT/Ort.h"

namespace torvane::ort {
namespace {

using server::ElementType;
using server::HostError;

// Takes ownership of a message returned by the shim: the text is copied before tv_free, so the
// pointer must not be used afterwards. Null, which means success, becomes an empty string, so
// callers compare with "".
std::string messageOf(char* message) {
  std::string text = message ? message : "";
  tv_free(message);
  return text;
}

TEST(Shim, VersionIsTheLinkedRuntimes) {
  EXPECT_EQ(OrtRuntime::version(), "1.29.0");
  EXPECT_EQ(std::string(tv_version()), OrtRuntime::version());
}

// Nothing in this test opens a session, so the variable must already be set in the process when
// the test reads it.
TEST(Shim, TelemetryIsSwitchedOffBeforeAnyEnvironment) {
  const char* value = std::getenv("ORT_DISABLE_TELEMETRY");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "1");
}

TEST(Shim, LinuxRuntimeOffersTheCPUProvider) {
  auto providers = OrtRuntime::availableProviders();
  EXPECT_NE(std::find(providers.begin(), providers.end(), "CPUExecutionProvider"), providers.end());
}

TEST(Shim, NameIsCutToCapacityAndRankReportedInFull) {
  OrtSession session(testModel("longname"), std::nullopt);
  char name[8];
  // Filling the buffer with 'x' shows that the shim writes the terminator itself: of 8 bytes, 7
  // hold the name and the last ends it.
  std::memset(name, 'x', sizeof name);
  std::int32_t type = 0;
  std::int64_t dims[16] = {};
  std::size_t rank = 0;
  ASSERT_EQ(messageOf(tv_session_io_info(session.pointer(), 0, 0, name, sizeof name, &type, dims, 16, &rank)), "");
  EXPECT_STREQ(name, "nnnnnnn");
  EXPECT_EQ(type, 1);
  // The rank can exceed the room given: 20 dimensions are reported while 16 are stored. A caller
  // must check the rank against its capacity before reading up to it.
  EXPECT_EQ(rank, 20u);
  EXPECT_EQ(dims[1], 2);
  EXPECT_EQ(dims[15], 1);

  // With a capacity of 0 there is no room even for a terminator, so the byte must stay as it was.
  char untouched = 'q';
  ASSERT_EQ(messageOf(tv_session_io_info(session.pointer(), 0, 0, &untouched, 0, &type, dims, 16, &rank)), "");
  EXPECT_EQ(untouched, 'q');
}

// Type and rank start at 9 so that the zeros seen afterwards must come from the failing call.
// Index 7 lies past the inputs of this model.
TEST(Shim, OutOfRangeIndexCarriesTheRuntimesTextAndClearsOutputs) {
  OrtSession session(testModel("add"), std::nullopt);
  char name[16] = {};
  std::int32_t type = 9;
  std::int64_t dims[16] = {};
  std::size_t rank = 9;
  std::string message = messageOf(tv_session_io_info(session.pointer(), 0, 7, name, sizeof name, &type, dims, 16, &rank));
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(type, 0);
  EXPECT_EQ(rank, 0u);
}

// Since null is accepted, cleanup after a partly failed setup can release each handle without
// checking it.
TEST(Shim, ReleasingNullDoesNothing) {
  tv_binding_release(nullptr);
  tv_session_release(nullptr);
  tv_env_release(nullptr);
  tv_free(nullptr);
}

// The tests below pick specs by index, so they depend on this order. A scalar is described by an
// empty shape, not by {1}.
TEST(Wrappers, DescribeInputsAndOutputsInModelOrder) {
  OrtSession session(testModel("state"), std::nullopt);
  ASSERT_EQ(session.inputs().size(), 2u);
  EXPECT_EQ(session.inputs()[0], (TensorSpec{"x", ElementType::float_, {1, 4}}));
  EXPECT_EQ(session.inputs()[1], (TensorSpec{"state", ElementType::float_, {1, 4}}));
  ASSERT_EQ(session.outputs().size(), 2u);
  EXPECT_EQ(session.outputs()[0].name, "y");
  EXPECT_EQ(session.outputs()[1].name, "state_out");

  OrtSession scalar(testModel("scalar"), std::nullopt);
  EXPECT_EQ(scalar.inputs()[0], (TensorSpec{"a", ElementType::float_, {}}));
}

TEST(Wrappers, SessionFailuresCarryTheirText) {
  struct Case {
    const char* model;
    std::optional<std::string> provider;
    std::string contains;
  };
  // A dynamic dimension is reported as -1 and refused when the session opens. The last two rows
  // ask for providers that this runtime lacks, and the error must name the provider.
  for (const auto& c : std::vector<Case>{
           {"dynamic", std::nullopt, "a has a dynamic shape [-1, 4]; torvane builds fixed-shape engines"},
           {"sequence", std::nullopt, "not a tensor"},
           {"missing", std::nullopt, "missing.onnx"},
           {"add", std::string("QNN"), "QNN"},
           {"add", std::string("CoreML"), "CoreML"},
       }) {
    try {
      OrtSession session(testModel(c.model), c.provider);
      // This records the failure and carries on, so the remaining models are still tried.
      ADD_FAILURE() << c.model << " opened";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.contains), std::string::npos) << c.model << ": " << e.what();
    }
  }
}

TEST(Wrappers, BindingRunsInPlaceOverCallerBuffers) {
  OrtSession session(testModel("add"), std::nullopt);
  float a[4] = {1, 2, 3, 4}, b[4] = {10, 20, 30, 40}, y[4] = {};
  // The binding keeps the addresses of these arrays, so they must outlive it. The first run gives
  // 1 + 10 = 11 and 4 + 40 = 44; after a[0] changes, the same binding gives 100 + 10 = 110.
  OrtBinding binding(session, {{session.inputs()[0], a}, {session.inputs()[1], b}}, {{session.outputs()[0], y}});
  binding.run();
  EXPECT_EQ(y[0], 11);
  EXPECT_EQ(y[3], 44);
  a[0] = 100;  // the binding reads the same memory again
  binding.run();
  EXPECT_EQ(y[0], 110);
}

TEST(Wrappers, ScalarBindsWithRankZero) {
  OrtSession session(testModel("scalar"), std::nullopt);
  float a = 2.5f, y = 0;
  OrtBinding binding(session, {{session.inputs()[0], &a}}, {{session.outputs()[0], &y}});
  binding.run();
  EXPECT_EQ(y, -2.5f);
}

// The constructor accepts the {2, 4} shape, and the mismatch with the model shows only in run().
// The array has 8 floats to match the shape it claims.
TEST(Wrappers, BindingOfAWrongShapeFailsWithTheRuntimesText) {
  OrtSession session(testModel("add"), std::nullopt);
  float a[8] = {}, b[4] = {}, y[4] = {};
  TensorSpec wide{"a", ElementType::float_, {2, 4}};
  OrtBinding binding(session, {{wide, a}, {session.inputs()[1], b}}, {{session.outputs()[0], y}});
  try {
    binding.run();
    FAIL() << "ran";
  } catch (const OrtError& e) {
    EXPECT_NE(std::string(e.what()).find("a"), std::string::npos);
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

// Unlike a wrong shape, an unknown input name already fails in the constructor, so no run is
// needed.
TEST(Wrappers, UnknownNameFailsTheBinding) {
  OrtSession session(testModel("add"), std::nullopt);
  float a[4] = {}, y[4] = {};
  TensorSpec bogus{"nope", ElementType::float_, {1, 4}};
  EXPECT_THROW(OrtBinding(session, {{bogus, a}}, {{session.outputs()[0], y}}), OrtError);
}

// Two threads may race to make the first call, and both must get the same object. Each writes its
// own slot, and the slots are read only after both joins, so no lock is needed.
TEST(Wrappers, EnvironmentIsOneAcrossThreads) {
  OrtEnvironment* seen[2] = {};
  std::thread t1([&] { seen[0] = &OrtEnvironment::shared(); });
  std::thread t2([&] { seen[1] = &OrtEnvironment::shared(); });
  t1.join();
  t2.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->pointer(), OrtEnvironment::shared().pointer());
}

}  // namespace
}  // namespace torvane::ort
