// The codec's re-encoding changes nothing the runtime computes: a sample of Debian's ONNX test
// models, run in the runtime as shipped and as decoded and encoded again by the codec, give the
// same output bits (or fail with the same message).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fakes/TempFolder.h"
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneORT/Ort.h"

namespace torvane::ort {
namespace {

namespace fs = std::filesystem;
using server::ElementType;
using server::TensorSpec;

const fs::path testData = "/usr/share/libonnx-testdata";

// Deterministic, finite, small values for every element type: a float input never starts as a
// NaN whose payload the runtime might not keep, and indices mostly stay in range.
std::vector<std::uint8_t> inputBytes(const TensorSpec& spec, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(spec.byteCount()));
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };  // 0...255
  auto fill = [&](auto make) {
    using T = decltype(make());
    for (std::size_t at = 0; at + sizeof(T) <= bytes.size(); at += sizeof(T)) {
      T value = make();
      std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
  };
  switch (spec.type) {
    case ElementType::float_: fill([&] { return static_cast<float>(next()) / 64.0f - 2.0f; }); break;
    case ElementType::double_: fill([&] { return static_cast<double>(next()) / 64.0 - 2.0; }); break;
    case ElementType::float16: fill([&] { return static_cast<std::uint16_t>(0x3800 + (next() & 0x3ff)); }); break;
    case ElementType::bool_: fill([&] { return static_cast<std::uint8_t>(next() & 1); }); break;
    default: fill([&] { return static_cast<std::uint8_t>(next() & 1); }); break;  // small integers
  }
  return bytes;
}

struct Outcome {
  std::vector<std::vector<std::uint8_t>> outputs;
  std::string error;
};

Outcome run(const fs::path& model) {
  Outcome outcome;
  try {
    OrtSession session(model, std::nullopt);
    std::vector<std::vector<std::uint8_t>> inputs;
    std::vector<OrtBinding::Tensor> boundInputs, boundOutputs;
    std::uint32_t seed = 0;
    for (const auto& spec : session.inputs()) inputs.push_back(inputBytes(spec, ++seed));
    for (const auto& spec : session.outputs())
      outcome.outputs.emplace_back(static_cast<std::size_t>(spec.byteCount()));
    for (std::size_t i = 0; i < inputs.size(); ++i) boundInputs.emplace_back(session.inputs()[i], inputs[i].data());
    for (std::size_t i = 0; i < outcome.outputs.size(); ++i)
      boundOutputs.emplace_back(session.outputs()[i], outcome.outputs[i].data());
    OrtBinding binding(session, boundInputs, boundOutputs);
    binding.run();
  } catch (const std::exception& e) {
    outcome.outputs.clear();
    outcome.error = e.what();
    // The runtime names the file it loaded; the two runs differ only there.
    for (auto at = outcome.error.find(model.string()); at != std::string::npos;
         at = outcome.error.find(model.string(), at))
      outcome.error.replace(at, model.string().size(), "<model>");
  }
  return outcome;
}

TEST(CodecParity, SampleOfDebianModelsRunsTheSameAfterReencoding) {
  if (!fs::exists(testData)) GTEST_SKIP() << "libonnx-testdata is not installed";
  std::vector<fs::path> models;
  for (const auto& entry : fs::recursive_directory_iterator(testData))
    if (entry.is_regular_file() && entry.path().extension() == ".onnx") models.push_back(entry.path());
  std::sort(models.begin(), models.end());
  ASSERT_GT(models.size(), 500u);

  fakes::TempFolder folder("codec-parity");
  int ran = 0;
  for (std::size_t i = 0; i < models.size(); i += 7) {
    const auto& original = models[i];
    onnx::MappedFile file(original);
    onnx::Source source(file.bytes());
    auto bytes = onnx::Encode::model(onnx::Decode::model(source), source).materialize(source);
    auto copy = folder / "model.onnx";
    std::ofstream(copy, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    auto expected = run(original);
    auto actual = run(copy);
    EXPECT_EQ(actual.error, expected.error) << original;
    EXPECT_EQ(actual.outputs, expected.outputs) << original << " gives different output bits";
    if (expected.error.empty()) ++ran;
  }
  // Most of the sample must really run, or the comparison says little.
  EXPECT_GT(ran, 40);
}

}  // namespace
}  // namespace torvane::ort
