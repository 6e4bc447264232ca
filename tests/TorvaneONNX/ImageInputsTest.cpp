// uint8 camera inputs retyped to float16 with their head Casts removed.
#include "PrepModels.h"
#include "TorvaneONNX/Patches.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class ImageInputs : public PrepModels {};

TEST_F(ImageInputs, RetypedModelComputesTheSameOutputs) {
  Loaded m(model("image"));
  ASSERT_TRUE(Patches::needsPatch(m.graph));
  Patches::patchUint8Inputs(m.graph);
  EXPECT_THAT(ops(m.graph), ElementsAre("Reshape", "Slice", "Transpose", "Mul", "Add"));
  // Once patched, the graph must no longer ask for the patch, because a second call would be
  // refused for lack of uint8 inputs.
  EXPECT_FALSE(Patches::needsPatch(m.graph));
  m.write(out / "image.onnx");

  auto inputs = sampleInputs(model("image"));
  auto after = describe(out / "image.onnx", false);
  EXPECT_EQ(after.at("img").type, DataType::float16);
  EXPECT_EQ(after.at("img").dims, (std::vector<std::int64_t>{1, 2, 16}));
  // Both runs get the same numbers, stored as uint8 for the original and as float16 for the
  // patched model. Float16 holds every integer from 0 to 255 exactly, so the outputs can be
  // compared for identity, without a tolerance.
  expectIdentical(run(model("image"), inputs), run(out / "image.onnx", inputs));
}

// Builds a graph whose only input is the uint8 "img" of shape {1, 4}. Each name in `outputs` is
// declared float16, so a test that needs another output type must replace the entry afterwards.
Graph chain(std::vector<Node> nodes, std::vector<std::string> outputs = {"y"}) {
  Graph g;
  g.inputs = {ValueInfo::tensor("img", DataType::uint8, {1, 4})};
  for (auto& o : outputs) g.outputs.push_back(ValueInfo::tensor(o, DataType::float16, {4}));
  g.nodes = std::move(nodes);
  return g;
}

// `to` is the ONNX element type code: 10 is float16, the one target the patch accepts, and 1 is
// float32.
Node castTo(std::string in, std::string out, std::int64_t to, std::string name = "c") {
  Node n = node({std::move(in)}, {std::move(out)}, "Cast", std::move(name));
  n.attributes.push_back(Attribute::ofInt("to", to));
  return n;
}

TEST(ImageInputsRules, RefusesWhatItCannotRetype) {
  // A Cast without its "to" attribute, so the check for a missing target is reached before the one
  // for a wrong target.
  Node noTo = node({"img"}, {"h"}, "Cast", "bare");
  struct Case {
    Graph graph;
    std::string message;
  } cases[] = {
      {[] {
         Graph g = chain({});
         g.inputs[0] = ValueInfo::tensor("img", DataType::float16, {1, 4});
         return g;
       }(),
       "model has no uint8 inputs; already patched?"},
      {chain({node({"img", "w"}, {"y"}, "Conv", "conv0")}),
       "Conv 'conv0' reads the uint8 images; only layout ops and the head Cast are expected there"},
      {chain({node({"img"}, {"y"}, "Abs")}),
       "Abs '' reads the uint8 images; only layout ops and the head Cast are expected there"},
      {chain({node({"img"}, {"r"}, "Reshape")}), "could not find the head Cast: no Cast ends the uint8 image chain"},
      {chain({noTo, node({"h"}, {"y"}, "Relu")}), "head Cast bare has no 'to' attribute"},
      {chain({castTo("img", "h", 1), node({"h"}, {"y"}, "Relu")}), "head Cast targets 1, expected FLOAT16 (10)"},
      {chain({castTo("img", "y", 10, "last")}), "head Cast last feeds a graph output; dropping it would rename one"},
      // The first failing Cast in node order decides; a good Cast before it changes nothing.
      {chain({castTo("img", "h", 10, "good"), castTo("img", "k", 1, "bad"), node({"h", "k"}, {"y"}, "Add")}),
       "head Cast targets 1, expected FLOAT16 (10)"},
  };
  for (auto& c : cases) {
    // The copy is taken before the call so that node count and input type can be compared after
    // the throw. An exception must leave the graph unpatched, not half retyped.
    Graph before = c.graph;
    EXPECT_EQ(errorOf([&] { Patches::patchUint8Inputs(c.graph); }), c.message);
    EXPECT_EQ(c.graph.nodes.size(), before.nodes.size());
    EXPECT_EQ(c.graph.inputs[0].elemType(), before.inputs[0].elemType());
  }
}

TEST(ImageInputsRules, ChainValuesAreRetypedWhereverTheyAreListed) {
  Graph g = chain({node({"img"}, {"r"}, "Reshape"), castTo("r", "h", 10), node({"h"}, {"y"}, "Conv"),
                   node({"r"}, {"also_out"}, "Identity")},
                  {"y", "also_out"});
  // "also_out" passes the image value through an Identity, so it starts as uint8 like "img" and
  // has to change type along with it, although it is a graph output.
  g.outputs[1] = ValueInfo::tensor("also_out", DataType::uint8, {4});
  ValueInfo untyped;
  untyped.name = "r";
  // The record for "r" has a name but neither type nor shape. The patch must fill in the type and
  // must not invent a shape, while "img" keeps the two dimensions it had.
  g.valueInfo = {untyped, ValueInfo::tensor("h", DataType::float16, {4})};
  Patches::patchUint8Inputs(g);
  EXPECT_THAT(ops(g), ElementsAre("Reshape", "Conv", "Identity"));
  // With the Cast gone nothing writes "h" any more, so the Conv has to read the Cast's input "r"
  // instead.
  EXPECT_EQ(g.nodes[1].inputs[0], "r");
  EXPECT_EQ(g.inputs[0].elemType(), DataType::float16);
  ASSERT_TRUE(g.inputs[0].shape());
  EXPECT_EQ(g.inputs[0].shape()->dims.size(), 2u);
  EXPECT_EQ(g.valueInfo[0].elemType(), DataType::float16);
  EXPECT_FALSE(g.valueInfo[0].shape());
  EXPECT_EQ(g.outputs[1].elemType(), DataType::float16);
  EXPECT_EQ(g.outputs[0].elemType(), DataType::float16);
}

}  // namespace
}  // namespace torvane::onnx
