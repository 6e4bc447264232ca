// Half-precision LayerNormalizations of the policy read their input scaled by 1/k.
#include "PrepModels.h"
#include "TorvaneONNX/Patches.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class LayerNormPrescale : public PrepModels {};

TEST_F(LayerNormPrescale, PrescaledNormsComputeTheSameOutputsWithinHalfPrecision) {
  Loaded m(model("layernorm"));
  // The result counts the norms that were rewired, not the nodes added. Both policy norms read
  // "mixed", so they share a single Mul and the graph grows by one node.
  EXPECT_EQ(Patches::prescaleLayerNorm(m.graph, 8, m.source), 2);
  EXPECT_THAT(ops(m.graph), ElementsAre("Relu", "LayerNormalization", "Add", "Mul", "LayerNormalization",
                                        "LayerNormalization", "Add"));
  const Node& mul = m.graph.nodes[3];
  EXPECT_EQ(mul.displayName(), "mixed__prescale");
  EXPECT_THAT(mul.inputs, ElementsAre("mixed", "__layernorm_prescale_8"));
  EXPECT_THAT(mul.outputs, ElementsAre("mixed__scaled"));
  EXPECT_EQ(m.graph.nodes[4].inputs[0], "mixed__scaled");
  EXPECT_EQ(m.graph.nodes[5].inputs[0], "mixed__scaled");
  EXPECT_EQ(m.graph.nodes[1].inputs[0], "feat");  // the trunk's norm is left alone
  const Tensor* scale = initializer(m.graph, "__layernorm_prescale_8");
  ASSERT_NE(scale, nullptr);
  EXPECT_TRUE(scale->dims.empty());
  // The bytes are the little-endian float16 0x3000, whose exponent field of 12 gives 2^(12-15) =
  // 0.125, or 1/8 for the factor 8. The empty dims make it a scalar, which broadcasts over an
  // input of any shape.
  EXPECT_EQ(std::get<Bytes>(scale->raw->value), (Bytes{0x00, 0x30}));

  // A second run finds every norm already scaled.
  auto nodes = m.graph.nodes.size(), inits = m.graph.initializers.size();
  EXPECT_EQ(Patches::prescaleLayerNorm(m.graph, 8, m.source), 0);
  EXPECT_EQ(m.graph.nodes.size(), nodes);
  EXPECT_EQ(m.graph.initializers.size(), inits);

  m.write(out / "layernorm.onnx");
  auto inputs = sampleInputs(model("layernorm"));
  // Scaling its input leaves a LayerNormalization's result unchanged except for the epsilon added
  // to the variance and for rounding, hence a tolerance here and not identity.
  expectClose(run(model("layernorm"), inputs), run(out / "layernorm.onnx", inputs), 1e-2);
}

Graph norms(std::int32_t policyType) {
  Graph g;
  g.inputs = {ValueInfo::tensor("img", DataType::float16, {4}), ValueInfo::tensor("desire", policyType, {4})};
  // One norm follows "img" and belongs to the trunk, the other follows "desire". Only the second
  // is a candidate, and `policyType` decides whether it is in half precision.
  g.nodes = {node({"img"}, {"f"}, "Relu"), node({"f"}, {"fn"}, "LayerNormalization"),
             node({"desire"}, {"dn"}, "LayerNormalization")};
  return g;
}

TEST(LayerNormRules, WhatIsScaled) {
  Graph half = norms(DataType::float16);
  EXPECT_EQ(Patches::prescaleLayerNorm(half, 4), 1);
  // 0x3400 is 0.25 in float16, which is 1/4 for the factor 4. The factor is also part of the
  // tensor's name.
  EXPECT_EQ(std::get<Bytes>(half.initializers.back().raw->value), (Bytes{0x00, 0x34}));
  EXPECT_EQ(half.initializers.back().key(), "__layernorm_prescale_4");

  Graph single = norms(DataType::float_);
  EXPECT_EQ(Patches::prescaleLayerNorm(single), 0);
  EXPECT_TRUE(single.initializers.empty());
  EXPECT_EQ(single.nodes.size(), 3u);

  Graph untyped = norms(DataType::float16);
  untyped.nodes.push_back(node({"nowhere"}, {"x"}, "LayerNormalization"));
  // The "desire" norm comes first and could be scaled, yet the graph must stay untouched when a
  // later norm has no known type. All types therefore have to be settled before anything is added.
  EXPECT_EQ(errorOf([&] { Patches::prescaleLayerNorm(untyped); }),
            "the export records no type for nowhere; this model cannot be prepared on iPhone or iPad");
  EXPECT_EQ(untyped.nodes.size(), 4u);
  EXPECT_TRUE(untyped.initializers.empty());

  Graph noImages = norms(DataType::float16);
  // Without a known image input the trunk cannot be told from the policy, so the call throws and
  // does not guess which norms to scale.
  noImages.inputs[0].name = "camera";
  EXPECT_EQ(errorOf([&] { Patches::prescaleLayerNorm(noImages); }),
            "model has none of ('img', 'big_img', 'new_img', 'state_img_q') as graph inputs");
  EXPECT_EQ(errorOf([&] { Patches::prescaleLayerNorm(half, 0); }), "the LayerNorm prescale factor must be positive, not 0");
}

TEST(LayerNormRules, AScaleNameHeldByAnotherValueIsNotTaken) {
  Graph g = norms(DataType::float16);
  g.initializers.push_back(ownedTensor("__layernorm_prescale_8", DataType::float16, {}, Bytes{0x00, 0x3C}));  // 1.0
  g.nodes.push_back(node({"desire", "__layernorm_prescale_8"}, {"other"}, "Mul"));
  // With no factor given the default of 8 applies, which collides with the name above. That tensor
  // holds 1.0 and not 1/8, so reusing it would leave the norm unscaled.
  EXPECT_EQ(Patches::prescaleLayerNorm(g), 1);
  EXPECT_EQ(g.initializers.back().key(), "__layernorm_prescale_8_1");
  EXPECT_EQ(std::get<Bytes>(g.initializers.back().raw->value), (Bytes{0x00, 0x30}));
  // Node 2 is the inserted Mul, placed directly before the norm that reads it. The older Mul
  // further down goes on reading the tensor with the unsuffixed name.
  EXPECT_EQ(g.nodes[2].inputs[1], "__layernorm_prescale_8_1");
}

}  // namespace
}  // namespace torvane::onnx
