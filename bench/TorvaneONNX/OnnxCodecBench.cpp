// Decoding, encoding, writing and metadata reading of large models by our codec, against
// protobuf's generated ONNX parser (ModelProto::ParseFromArray) on the same mapped bytes. Each
// measurement runs in a child process of its own, so its peak resident memory is its own.
//
//   torvane_onnx_bench [model.onnx]   (without a model, two 200 MB+ ones are generated and
//                                      removed: 52 weights of 4 MiB, and 200,000 weights of 1 KiB)
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneONNX/OnnxMeta.h"
#include "TorvaneONNX/PartWriter.h"
#include "support/ProgramHelp.h"

#include <onnx/onnx_pb.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace torvane::onnx;
namespace fs = std::filesystem;

constexpr int layers = 52;
constexpr std::int64_t side = 1024;  // each weight is side x side float32: 4 MiB
constexpr int smallWeights = 200000;
constexpr std::int64_t smallSide = 256;  // each small weight is 256 float32: 1 KiB

void writeModel(const Model& model, const Source& source, const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  Encode::model(model, source).writeTo(source, [&](std::span<const std::uint8_t> b) {
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  });
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// One Add node over 200,000 initializers of 1 KiB each, every one a range of one small buffer.
void generateSmall(const fs::path& path) {
  Bytes weights(static_cast<std::size_t>(smallSide * 4));
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<std::uint8_t>(i * 7);
  Source source(weights);
  Graph graph;
  graph.name = "bench-small";
  graph.initializers.reserve(smallWeights);
  for (int i = 0; i < smallWeights; ++i) {
    Tensor weight;
    weight.name = fmt::format("bias.{}", i);
    weight.dims = {smallSide};
    weight.dataType = DataType::float_;
    weight.raw = Tensor::Data{Range{0, source.count()}};
    graph.initializers.push_back(std::move(weight));
  }
  Node node;
  node.inputs = {"x", "bias.0"};
  node.outputs = {"y"};
  node.opType = "Add";
  graph.nodes.push_back(node);
  graph.inputs = {ValueInfo::tensor("x", DataType::float_, {smallSide})};
  graph.outputs = {ValueInfo::tensor("y", DataType::float_, {smallSide})};
  Model model;
  model.irVersion = 8;
  model.producerName = "torvane-bench";
  model.graph = std::move(graph);
  model.props = {Prop{std::nullopt, "model_checkpoint", "bench-small"}};
  writeModel(model, source, path);
}

// A chain of MatMul layers with 4 MiB weights, metadata props and typed inputs and outputs,
// written by our encoder with every weight a range of one shared buffer.
void generate(const fs::path& path) {
  Bytes weights(static_cast<std::size_t>(side * side * 4));
  std::uint32_t state = 12345;
  for (auto& b : weights) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  Source source(weights);
  Graph graph;
  graph.name = "bench";
  std::string previous = "x";
  for (int i = 0; i < layers; ++i) {
    Tensor weight;
    weight.name = fmt::format("w{}", i);
    weight.dims = {side, side};
    weight.dataType = DataType::float_;
    weight.raw = Tensor::Data{Range{0, source.count()}};
    graph.initializers.push_back(weight);
    Node node;
    node.inputs = {previous, *weight.name};
    node.outputs = {fmt::format("h{}", i)};
    node.opType = "MatMul";
    node.name = fmt::format("matmul{}", i);
    graph.nodes.push_back(node);
    previous = node.outputs[0];
  }
  graph.inputs = {ValueInfo::tensor("x", DataType::float_, {1, side})};
  graph.outputs = {ValueInfo::tensor(previous, DataType::float_, {1, side})};
  Model model;
  model.irVersion = 8;
  model.producerName = "torvane-bench";
  model.graph = graph;
  model.props = {Prop{std::nullopt, "model_checkpoint", "bench"},
                 Prop{std::nullopt, "output_slices", "gAR9lC4="}};
  writeModel(model, source, path);
}

struct Measurement {
  double medianMs = 0;
  double minMs = 0;
  long peakKb = 0;
  bool ok = false;
};

// Runs `body` `runs` times over the mapped model in a child process and returns its timings
// and the child's peak resident set.
Measurement measure(const fs::path& path, int runs, const std::function<bool(std::span<const std::uint8_t>)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::vector<double> times;
    bool ok = true;
    {
      MappedFile file(path);
      for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        ok = body(file.bytes()) && ok;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
    }
    std::sort(times.begin(), times.end());
    double result[3] = {times.empty() ? 0 : times[times.size() / 2], times.empty() ? 0 : times[0], ok ? 1.0 : 0.0};
    [[maybe_unused]] auto n = ::write(fds[1], result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  double result[3] = {0, 0, 0};
  [[maybe_unused]] auto n = ::read(fds[0], result, sizeof result);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {result[0], result[1], usage.ru_maxrss, result[2] == 1.0 && WIFEXITED(status)};
}

}  // namespace

// Measures every operation on one model; false when one of them failed.
bool run(const fs::path& path, int runs) {
  auto size = fs::file_size(path);
  fmt::print("model: {} ({:.1f} MB)\n\n", path.string(), static_cast<double>(size) / 1e6);
  fmt::print("{:<44} {:>12} {:>12} {:>14}\n", "operation", "median ms", "best ms", "peak RSS MB");
  const fs::path copy = path.string() + ".written";

  struct Row {
    const char* name;
    int runs;
    std::function<bool(std::span<const std::uint8_t>)> body;
  };
  const Row rows[] = {
      {"baseline: map the file only", 1, [](std::span<const std::uint8_t>) { return true; }},
      {"TorvaneONNX Decode.model", runs,
       [](std::span<const std::uint8_t> bytes) {
         auto model = Decode::model(Source(bytes));
         return model.graph && !model.graph->initializers.empty();
       }},
      {"TorvaneONNX Decode.model + Encode.model", runs,
       [&](std::span<const std::uint8_t> bytes) {
         Source source(bytes);
         return Encode::model(Decode::model(source), source).count() == static_cast<std::int64_t>(size);
       }},
      {"TorvaneONNX decode + encode + PartWriter", std::max(1, runs / 4),
       [&](std::span<const std::uint8_t> bytes) {
         Source source(bytes);
         PartWriter::write(Encode::model(Decode::model(source), source), source, copy);
         return fs::file_size(copy) == size;
       }},
      // A read that gives an answer passes, whatever the model's metadata holds (printed below);
      // one that throws ends the child, which counts as failed.
      {"TorvaneONNX OnnxMeta.read", runs * 5 / 2,
       [](std::span<const std::uint8_t> bytes) {
         static_cast<void>(OnnxMeta::read(bytes));
         return true;
       }},
      {"protobuf ModelProto::ParseFromArray", std::max(1, runs / 4),
       [](std::span<const std::uint8_t> bytes) {
         onnx::ModelProto model;
         return model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) &&
                model.graph().initializer_size() > 0;
       }},
  };
  bool allOk = true;
  for (const auto& row : rows) {
    auto m = measure(path, row.runs, row.body);
    allOk = allOk && m.ok;
    fmt::print("{:<44} {:>12.3f} {:>12.3f} {:>14.1f}{}\n", row.name, m.medianMs, m.minMs,
               static_cast<double>(m.peakKb) / 1024.0, m.ok ? "" : "  (FAILED)");
  }
  // What the metadata read found: the interface and the metadata, the model's checkpoint or none.
  MappedFile original(path), written(copy);
  const OnnxMeta meta = OnnxMeta::read(original.bytes());
  const auto checkpoint = meta.modelCheckpoint();
  fmt::print("OnnxMeta.read found {} inputs, {} outputs, {} metadata entries, {}\n", meta.inputs.size(),
             meta.outputs.size(), meta.props.size(),
             checkpoint ? fmt::format("model_checkpoint \"{}\"", *checkpoint) : std::string("no model_checkpoint"));
  // The written copy is the same file, byte for byte.
  bool same = std::ranges::equal(original.bytes(), written.bytes());
  fmt::print("written copy {}\n\n", same ? "is identical" : "DIFFERS");
  fs::remove(copy);
  return allOk && same;
}

int main(int argc, char** argv) {
  testing_support::answerHelp(
      argc, argv,
      "Usage: torvane_onnx_bench [model.onnx]\n"
      "Decoding, encoding, writing and metadata reading of a large model by our codec, against\n"
      "protobuf's ModelProto::ParseFromArray, each in a child process with its peak memory. Without\n"
      "a model, two 200 MB+ ones are generated and removed: 52 weights of 4 MiB, and 200,000 of 1 KiB.\n");
  if (argc >= 2) return run(argv[1], 20) ? 0 : 1;
  bool allOk = true;
  const auto folder = fs::temp_directory_path();
  const auto pid = ::getpid();
  struct Generated {
    fs::path path;
    void (*generate)(const fs::path&);
    int runs;
  };
  for (const auto& g : {Generated{folder / fmt::format("torvane-onnx-bench-{}.onnx", pid), generate, 20},
                        Generated{folder / fmt::format("torvane-onnx-bench-small-{}.onnx", pid), generateSmall, 4}}) {
    g.generate(g.path);
    allOk = run(g.path, g.runs) && allOk;
    fs::remove(g.path);
  }
  return allOk ? 0 : 1;
}
