// Constant negative Gather indices made non-negative, and Expand by a constant shape as Tile.
#include "PrepModels.h"
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/Patches.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class GatherTile : public PrepModels {};

TEST_F(GatherTile, NormalizedGathersComputeTheSameOutputs) {
  Loaded m(model("gather"));
  // Two of the three Gathers are changed. The third reads indices without a negative value and
  // keeps its input.
  EXPECT_EQ(Patches::normalizeGatherIndices(m.graph, m.source), 2);
  EXPECT_EQ(m.graph.nodes[0].inputs[1], "g1__index");
  EXPECT_EQ(m.graph.nodes[1].inputs[1], "g2__index");
  EXPECT_EQ(m.graph.nodes[2].inputs[1], "idx_pos");
  EXPECT_THAT(Elements::integers(*initializer(m.graph, "g1__index"), m.source), ElementsAre(0, 4, 2));
  const Tensor& g2 = *initializer(m.graph, "g2__index");
  // The replacement keeps the type and dims of the old indices; a changed shape would change the
  // shape of the Gather's output.
  EXPECT_EQ(g2.elementType(), DataType::int32);
  EXPECT_EQ(g2.dims, (std::vector<std::int64_t>{2, 2}));
  EXPECT_THAT(Elements::integers(g2, m.source), ElementsAre(3, 1, 2, 0));
  EXPECT_NE(initializer(m.graph, "idx64"), nullptr);  // the old indices stay
  m.write(out / "gather.onnx");
  // Both models get the same inputs. The outputs must match exactly, since rewriting an index
  // selects the same elements and involves no arithmetic on the data.
  auto inputs = sampleInputs(model("gather"));
  expectIdentical(run(model("gather"), inputs), run(out / "gather.onnx", inputs));
}

TEST_F(GatherTile, TiledExpandsComputeTheSameOutputs) {
  Loaded m(model("expand"));
  EXPECT_EQ(Patches::expandToTile(m.graph, m.source), 2);
  EXPECT_THAT(ops(m.graph), ElementsAre("Tile", "Tile", "Expand"));
  // A repeat is the target size where the input dimension is 1, and 1 where the two sizes already
  // agree.
  EXPECT_THAT(Elements::integers(*initializer(m.graph, "e1__repeats"), m.source), ElementsAre(4, 1, 5));
  EXPECT_THAT(Elements::integers(*initializer(m.graph, "e2__repeats"), m.source), ElementsAre(1, 1));
  m.write(out / "expand.onnx");
  auto inputs = sampleInputs(model("expand"));
  expectIdentical(run(model("expand"), inputs), run(out / "expand.onnx", inputs));
}

// The values come before the dims here, the reverse of ownedTensor's order. The two are not
// compared, so the caller has to make them agree.
Tensor int64s(const std::string& name, std::vector<std::int64_t> values, std::vector<std::int64_t> dims) {
  return ownedTensor(name, DataType::int64, std::move(dims), Elements::encode(values, DataType::int64, name));
}

// Without an axis the attribute is left out, which exercises Gather's default of 0. The node name
// is the prefix expected in error messages.
Graph gatherGraph(std::vector<std::int64_t> data, Tensor indices, std::optional<std::int64_t> axis, std::string name = "g") {
  Graph g;
  g.inputs = {ValueInfo::tensor("x", DataType::float_, data)};
  // The key has to be read here, before the tensor is moved into the initializers below.
  Node n = node({"x", indices.key()}, {"y"}, "Gather", std::move(name));
  if (axis) n.attributes.push_back(Attribute::ofInt("axis", *axis));
  g.nodes = {n};
  g.initializers = {std::move(indices)};
  return g;
}

TEST(GatherRules, WhatIsLeftAloneAndWhatIsRefused) {
  Graph symbolic = gatherGraph({3, 5}, int64s("i", {-1}, {1}), 1);
  // Replaces the size of the gathered axis by a name. Without a number, -1 cannot be turned into a
  // position.
  symbolic.inputs[0].type->tensor->shape->dims[1] = Dim{std::nullopt, std::string("n")};
  Graph unshaped = gatherGraph({3, 5}, int64s("i", {-1}, {1}), 1);
  unshaped.inputs.clear();
  // These bytes are the float -1.0, so the tensor is passed over for its type and not for lacking
  // a negative value.
  Tensor floats = ownedTensor("i", DataType::float_, {1}, Bytes{0, 0, 0x80, 0xBF});
  // An axis past the rank is left alone, while one below minus the rank is refused. An index is
  // refused if it stays negative after the axis size is added: -6 + 5 = -1. The message puts
  // brackets around the value for a list of indices but not for a scalar.
  struct Case {
    const char* what;
    Graph graph;
    std::int64_t count;
    std::string message;
  } cases[] = {
      {"axis -1 on rank 3 takes dimension 2", gatherGraph({2, 3, 4}, int64s("i", {-1}, {1}), -1), 1, ""},
      {"axis past the rank", gatherGraph({2, 3, 4}, int64s("i", {-1}, {1}), 3), 0, ""},
      {"axis below minus the rank", gatherGraph({2, 3, 4}, int64s("i", {-1}, {1}), -4, "gx"), 0,
       "gx: Gather axis -4 is out of range for a rank-3 input"},
      {"index out of range", gatherGraph({5}, int64s("i", {-6}, {1}), std::nullopt), 0,
       "g: Gather index [-6] out of range for axis 0 of size 5"},
      {"scalar index out of range", gatherGraph({5}, int64s("i", {-6}, {}), 0), 0,
       "g: Gather index -6 out of range for axis 0 of size 5"},
      {"symbolic axis", symbolic, 0, ""},
      {"no static shape", unshaped, 0, ""},
      {"all non-negative", gatherGraph({5}, int64s("i", {0, 4}, {2}), 0), 0, ""},
      {"floating-point indices", gatherGraph({5}, floats, 0), 0, ""},
  };
  for (auto& c : cases) {
    // Starts at a value no case expects, so a call that returned nothing cannot pass for a count
    // of 0.
    std::int64_t count = -1;
    EXPECT_EQ(errorOf([&] { count = Patches::normalizeGatherIndices(c.graph, Source()); }), c.message) << c.what;
    if (c.message.empty()) EXPECT_EQ(count, c.count) << c.what;
  }
}

TEST(GatherRules, TheLastInitializerOfANameIsTheOneRead) {
  // Read from the first tensor, index 0 would need no change. The count of 1 and the result -2 + 5
  // = 3 can only come from the second.
  Graph g = gatherGraph({5}, int64s("i", {0}, {1}), 0);
  g.initializers.push_back(int64s("i", {-2}, {1}));
  EXPECT_EQ(Patches::normalizeGatherIndices(g, Source()), 1);
  EXPECT_THAT(Elements::integers(g.initializers.back(), Source()), ElementsAre(3));
}

Graph expandGraph(std::vector<std::int64_t> from, Tensor to) {
  Graph g;
  g.inputs = {ValueInfo::tensor("x", DataType::float_, from)};
  // As in gatherGraph, the key is taken before the tensor is moved away.
  g.nodes = {node({"x", to.key()}, {"y"}, "Expand")};
  g.initializers = {std::move(to)};
  return g;
}

TEST(ExpandRules, RepeatsOrLeftAlone) {
  // An Expand that changes nothing still becomes a Tile with repeats of 1. It is left alone when a
  // dimension other than 1 would have to grow, when the rank changes, or when an input dimension
  // is unknown.
  struct Case {
    std::vector<std::int64_t> from, to;
    std::optional<std::vector<std::int64_t>> repeats;
  } cases[] = {
      {{1, 3, 1}, {4, 3, 5}, std::vector<std::int64_t>{4, 1, 5}},
      {{1, 3, 1}, {1, 3, 1}, std::vector<std::int64_t>{1, 1, 1}},
      {{2, 3}, {4, 3}, std::nullopt},
      {{3}, {2, 3}, std::nullopt},
      {{1, -1}, {4, 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    Graph g = expandGraph(c.from, int64s("to", c.to, {static_cast<std::int64_t>(c.to.size())}));
    EXPECT_EQ(Patches::expandToTile(g, Source()), c.repeats ? 1 : 0);
    if (!c.repeats) continue;
    EXPECT_EQ(g.nodes[0].op(), "Tile");
    // No name is given to the node, and the new initializer takes its prefix from the output, y.
    EXPECT_EQ(g.nodes[0].inputs[1], "y__repeats");
    EXPECT_EQ(Elements::integers(g.initializers.back(), Source()), *c.repeats);
  }
  // The target shape is read before the input's shape is looked at.
  Graph symbolic = expandGraph({1, -1}, ownedTensor("to", DataType::float_, {2}, Bytes(8)));
  EXPECT_EQ(errorOf([&] { Patches::expandToTile(symbolic, Source()); }),
            "initializer to has element type 1, not an integer type");
}

TEST(SharedLookups, Int64TensorBytes) {
  Tensor t = Patches::int64Tensor({-1, 64}, "s");
  EXPECT_EQ(t.dims, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(t.elementType(), DataType::int64);
  EXPECT_EQ(std::get<Bytes>(t.raw->value),
            (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x40, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SharedLookups, LaterListingsWin) {
  Graph g;
  // The name v is listed as input and as output with different types and shapes; the output's
  // entry is the one kept in both maps.
  g.inputs = {ValueInfo::tensor("v", DataType::float_, {1})};
  g.outputs = {ValueInfo::tensor("v", DataType::float16, {2, 3})};
  // A value without a type is absent from both maps, so a lookup has to allow for a missing key
  // and will not find type 0 or empty dims in its place.
  ValueInfo untyped;
  untyped.name = "u";
  g.valueInfo = {untyped};
  EXPECT_EQ(Patches::staticTypes(g).at("v"), DataType::float16);
  EXPECT_FALSE(Patches::staticTypes(g).contains("u"));
  EXPECT_EQ(Patches::staticDims(g).at("v"), (std::vector<std::int64_t>{2, 3}));
  EXPECT_FALSE(Patches::staticDims(g).contains("u"));
}

}  // namespace
}  // namespace torvane::onnx
