// MatMul + Add by a constant weight and bias rewritten as Gemm with the weight transposed.
#include "PrepModels.h"
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/Patches.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class GemmPatch : public PrepModels {};

TEST_F(GemmPatch, GemmsComputeTheSameOutputsWithinFloatRounding) {
  Loaded m(model("gemm"));
  EXPECT_EQ(Patches::gemmWithTransposedWeight(m.graph, m.source), 2);
  // Gemm multiplies matrices only, so the MatMul with a rank-3 input is wrapped in two Reshapes,
  // while the rank-2 one becomes a single Gemm. The last pair does not qualify and stays.
  EXPECT_THAT(ops(m.graph), ElementsAre("Reshape", "Gemm", "Reshape", "Gemm", "MatMul", "Add"));
  const Node& gemm3 = m.graph.nodes[1];
  EXPECT_EQ(gemm3.displayName(), "mm3__gemm");
  EXPECT_THAT(gemm3.inputs, ElementsAre("mm3__flat", "mm3__wt", "b"));
  EXPECT_THAT(gemm3.outputs, ElementsAre("mm3__gemm"));
  // The weight is now stored as 32 x 64, and transB makes Gemm turn it back, so the product is
  // unchanged.
  EXPECT_EQ(gemm3.attribute("transB")->i, 1);
  EXPECT_THAT(m.graph.nodes[2].outputs, ElementsAre("y3"));
  EXPECT_THAT(m.graph.nodes[3].inputs, ElementsAre("x2", "mm2__wt", "b"));
  EXPECT_THAT(m.graph.nodes[3].outputs, ElementsAre("y2"));
  // The leading dimensions are folded into one, 2 x 3 x 64 to 6 x 64, and the second Reshape
  // restores 2 x 3 x 32.
  EXPECT_THAT(Elements::integers(*initializer(m.graph, "mm3__flat_shape"), m.source), ElementsAre(-1, 64));
  EXPECT_THAT(Elements::integers(*initializer(m.graph, "mm3__out_shape"), m.source), ElementsAre(2, 3, 32));
  EXPECT_EQ(initializer(m.graph, "w"), nullptr);  // no node reads the untransposed weight any more
  EXPECT_EQ(initializer(m.graph, "mm3__wt")->dims, (std::vector<std::int64_t>{32, 64}));

  m.write(out / "gemm.onnx");
  auto inputs = sampleInputs(model("gemm"));
  // Compared with a tolerance because Gemm may add up the products in another order than MatMul
  // followed by Add, which changes the rounding.
  expectClose(run(model("gemm"), inputs), run(out / "gemm.onnx", inputs), 1e-5);
}

// Fills the tensor with zeros. The rules tested below depend on dims, types and readers, not on
// the values.
Tensor floats(const std::string& name, std::vector<std::int64_t> dims) {
  std::int64_t n = 1;
  for (auto d : dims) n *= d;
  return ownedTensor(name, DataType::float_, std::move(dims), Bytes(static_cast<std::size_t>(n) * 4));
}

// X [x] MatMul W [k, n], then Add with the bias.
Graph matmulAdd(std::vector<std::int64_t> x, std::vector<std::int64_t> w, std::vector<std::int64_t> bias) {
  // The nodes have no names, so the transposed weight is named after the MatMul's output, as in
  // mm__wt. The tests rely on the order of nodes and initializers: MatMul before Add, weight
  // before bias.
  Graph g;
  g.inputs = {ValueInfo::tensor("x", DataType::float_, x)};
  g.outputs = {ValueInfo::tensor("y", DataType::float_, {})};
  g.nodes = {node({"x", "w"}, {"mm"}, "MatMul"), node({"mm", "b"}, {"y"}, "Add")};
  g.initializers = {floats("w", std::move(w)), floats("b", std::move(bias))};
  return g;
}

TEST(GemmRules, WhatQualifies) {
  // Fusing removes the MatMul's own result, so nothing besides the Add may read it. The
  // graph-output case further down breaks the same rule without a second node.
  Graph secondReader = matmulAdd({1, 512}, {512, 2}, {2});
  secondReader.nodes.push_back(node({"mm"}, {"z"}, "Relu"));
  Graph bothSlots = matmulAdd({1, 512}, {512, 2}, {2});
  bothSlots.nodes[1].inputs = {"mm", "mm"};
  // Here the second operand is the graph input x and not an initializer, so it is not a constant
  // bias.
  Graph computedBias = matmulAdd({1, 512}, {512, 2}, {2});
  computedBias.nodes[1].inputs = {"mm", "x"};
  Graph noAdd = matmulAdd({1, 512}, {512, 2}, {2});
  noAdd.nodes[1].opType = "Sub";
  Graph graphOutput = matmulAdd({1, 512}, {512, 2}, {2});
  graphOutput.outputs.push_back(ValueInfo::tensor("mm", DataType::float_, {1, 2}));
  // The Gemm takes over the Add's output name, and here there is none to take.
  Graph addWithoutOutput = matmulAdd({1, 512}, {512, 2}, {2});
  addWithoutOutput.nodes[1].outputs.clear();
  // The weight must have at least 1024 elements: 512 * 2 just qualifies and 1023 * 1 does not. The
  // bias has to be one-dimensional with N entries, so [1, N] is passed over although it would
  // broadcast to the same result.
  struct Case {
    const char* what;
    Graph graph;
    std::int64_t count;
  } cases[] = {
      {"1024 elements", matmulAdd({1, 512}, {512, 2}, {2}), 1},
      {"1023 elements", matmulAdd({1, 1023}, {1023, 1}, {1}), 0},
      {"a second reader", secondReader, 0},
      {"the Add reads it twice", bothSlots, 0},
      {"a computed bias", computedBias, 0},
      {"no Add", noAdd, 0},
      {"bias [1, N]", matmulAdd({1, 512}, {512, 2}, {1, 2}), 0},
      {"bias [N, 1]", matmulAdd({1, 512}, {512, 2}, {2, 1}), 0},
      {"symbolic dim", matmulAdd({-1, 512}, {512, 2}, {2}), 0},
      {"zero dim", matmulAdd({0, 512}, {512, 2}, {2}), 0},
      {"last dim is not K", matmulAdd({1, 256}, {512, 2}, {2}), 0},
      {"graph output", graphOutput, 0},
      {"an Add without output", addWithoutOutput, 0},
  };
  for (auto& c : cases) {
    // A pattern that is passed over must leave the graph as it was, without a transposed weight
    // that no node reads.
    auto before = c.graph.initializers.size();
    EXPECT_EQ(Patches::gemmWithTransposedWeight(c.graph, Source()), c.count) << c.what;
    if (c.count == 0) {
      EXPECT_EQ(c.graph.initializers.size(), before) << c.what;
      EXPECT_EQ(c.graph.nodes[0].op(), "MatMul") << c.what;
    }
  }
}

TEST(GemmRules, SharedWeightsGetTheirOwnCopiesAndStayWhileRead) {
  // Each rewritten MatMul gets its own transposed weight, even though both read w. The original
  // stays because the third MatMul still needs it; in the model test above it is removed once its
  // last reader is gone.
  Graph g = matmulAdd({1, 512}, {512, 2}, {2});
  g.nodes.push_back(node({"x", "w"}, {"mm_b"}, "MatMul"));
  g.nodes.push_back(node({"mm_b", "b"}, {"y_b"}, "Add"));
  g.nodes.push_back(node({"x", "w"}, {"plain"}, "MatMul"));  // read twice: stays a MatMul
  g.nodes.push_back(node({"plain"}, {"p1"}, "Relu"));
  g.nodes.push_back(node({"plain"}, {"p2"}, "Relu"));
  EXPECT_EQ(Patches::gemmWithTransposedWeight(g, Source()), 2);
  EXPECT_NE(initializer(g, "mm__wt"), nullptr);
  EXPECT_NE(initializer(g, "mm_b__wt"), nullptr);
  EXPECT_NE(initializer(g, "w"), nullptr);
}

TEST(GemmRules, AStringWeightIsRefused) {
  Graph g = matmulAdd({1, 512}, {512, 2}, {2});
  // Strings have no fixed element size, so there is no unit to move when transposing. Everything
  // else about the pattern qualifies, and the result is an error, not a silent skip.
  g.initializers[0].dataType = DataType::string;
  EXPECT_EQ(errorOf([&] { Patches::gemmWithTransposedWeight(g, Source()); }),
            "w: cannot transpose a weight of element type 8");
}

}  // namespace
}  // namespace torvane::onnx
