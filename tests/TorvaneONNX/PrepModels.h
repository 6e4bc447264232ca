#pragma once
// The preparation tests' models: built once per test executable by python's onnx, decoded the
// way the preparation decodes them, patched, written back and run on ONNX Runtime's CPU
// provider.
#include "OrtRun.h"
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneONNX/PartWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace torvane::onnx::testing {

namespace fs = std::filesystem;

// A model file mapped and decoded; the graph is taken apart from the model, as the pipeline does.
struct Loaded {
  explicit Loaded(const fs::path& path) : file(path), source(file.bytes()) {
    auto decoded = Decode::preparable(source);
    model = std::move(decoded.model);
    graph = std::move(decoded.graph);
  }
  // Writes the model with `graph` in place of its own.
  void write(const fs::path& path) const {
    Model m = model;
    m.graph = graph;
    PartWriter::write(Encode::model(m, source), source, path);
  }

  MappedFile file;
  Source source;
  Model model;
  Graph graph;
};

class PrepModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!folder().empty()) return;
    auto dir = fs::path(LARKSPIRE_BINARY_DIR) / "onnx-prep-models" / std::to_string(::getpid());
    fs::create_directories(dir);
    std::string command = "/usr/bin/python3 '" LARKSPIRE_SOURCE_DIR "/tests/TorvaneONNX/make_prep_models.py' '" +
                          dir.string() + "'";
    if (std::system(command.c_str()) == 0) folder() = dir;
    static struct Cleanup {
      ~Cleanup() {
        if (!PrepModels::folder().empty()) fs::remove_all(PrepModels::folder());
      }
    } cleanup;
  }

  void SetUp() override {
    ASSERT_FALSE(folder().empty()) << "python3 with onnx could not build the models";
    out = folder() / ("out-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(out);
    fs::create_directories(out);
  }
  void TearDown() override { fs::remove_all(out); }

  static fs::path& folder() {
    static fs::path path;
    return path;
  }
  static fs::path model(const std::string& name) { return folder() / (name + ".onnx"); }

  fs::path out;
};

// Every output value equal, bit for bit (NaN never expected).
inline void expectIdentical(const RunValues& a, const RunValues& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, t] : a) {
    ASSERT_TRUE(b.contains(name)) << name;
    EXPECT_EQ(t.dims, b.at(name).dims) << name;
    EXPECT_EQ(t.values, b.at(name).values) << name;
  }
}

inline void expectClose(const RunValues& a, const RunValues& b, double tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, t] : a) {
    ASSERT_TRUE(b.contains(name)) << name;
    const auto& other = b.at(name).values;
    ASSERT_EQ(t.values.size(), other.size()) << name;
    for (std::size_t i = 0; i < other.size(); ++i)
      EXPECT_NEAR(t.values[i], other[i], tolerance * std::max(1.0, std::abs(other[i]))) << name << "[" << i << "]";
  }
}

inline Node node(std::vector<std::string> in, std::vector<std::string> out, std::string op, std::string name = "") {
  Node n;
  n.inputs = std::move(in);
  n.outputs = std::move(out);
  n.opType = std::move(op);
  if (!name.empty()) n.name = std::move(name);
  return n;
}

inline Tensor ownedTensor(const std::string& name, std::int32_t type, std::vector<std::int64_t> dims, Bytes bytes) {
  Tensor t;
  t.name = name;
  t.dataType = type;
  t.dims = std::move(dims);
  t.raw = Tensor::Data{std::move(bytes)};
  return t;
}

// The node op types in order.
inline std::vector<std::string> ops(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.op());
  return out;
}

inline const Tensor* initializer(const Graph& g, const std::string& name) {
  const Tensor* found = nullptr;
  for (const auto& t : g.initializers)
    if (t.key() == name) found = &t;
  return found;
}

// Runs a closure expecting an OnnxError and returns its message ("" when none was thrown).
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const OnnxError& e) {
    return e.message();
  }
  return "";
}

}  // namespace torvane::onnx::testing
