// The cut into a vision model and a policy model, and the sub-model extractor.
#include "PrepModels.h"
#include "TorvaneONNX/Extractor.h"
#include "TorvaneONNX/Patches.h"
#include "TorvaneONNX/Split.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;

class SplitModels : public PrepModels {};

// Keeps the order of the records, so the comparisons below check the order as well as the names.
std::vector<std::string> keys(const std::vector<ValueInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.key());
  return out;
}

std::vector<std::string> keys(const std::vector<Tensor>& tensors) {
  std::vector<std::string> out;
  for (const auto& t : tensors) out.push_back(t.key());
  return out;
}

// The encoded pieces may refer to ranges of the model's file, so `source` must be the one the
// model was decoded from.
void writeModel(const Model& model, const Source& source, const fs::path& path) {
  PartWriter::write(Encode::model(model, source), source, path);
}

TEST_F(SplitModels, PolicyOnVisionsOutputsEqualsTheWholeModel) {
  Loaded m(model("split"));
  // `Loaded` keeps the graph beside the model, so the two are joined again before the split, which
  // takes a whole model.
  Model whole = m.model;
  whole.graph = m.graph;
  // One flag for each node in graph order: the first four of eleven belong to the vision trunk.
  EXPECT_THAT(Split::visionMask(m.graph),
              ElementsAre(true, true, true, true, false, false, false, false, false, false, false));
  auto parts = Split::visionPolicy(whole);
  EXPECT_THAT(keys(parts.vision.graph->inputs), ElementsAre("img"));
  // `flat` is the value that crosses the cut and `vision_mean` a result of the full model that the
  // trunk already computes. The policy takes `flat` as an input in its place, ahead of its own
  // `desire`.
  EXPECT_THAT(keys(parts.vision.graph->outputs), ElementsAre("flat", "vision_mean"));
  EXPECT_THAT(keys(parts.policy.graph->inputs), ElementsAre("flat", "desire"));
  EXPECT_THAT(keys(parts.policy.graph->outputs), ElementsAre("scaled_plan"));
  writeModel(parts.vision, m.source, out / "vision.onnx");
  writeModel(parts.policy, m.source, out / "policy.onnx");

  auto inputs = sampleInputs(model("split"));
  auto expected = run(model("split"), inputs);
  auto vision = run(out / "vision.onnx", {{"img", inputs.at("img")}});
  // Feeds the vision part's result into the policy. The outputs are then compared for equality,
  // without a tolerance, because the same nodes run on the same values.
  auto policy = run(out / "policy.onnx", {{"flat", vision.at("flat").values}, {"desire", inputs.at("desire")}});
  EXPECT_EQ(vision.at("vision_mean").values, expected.at("vision_mean").values);
  EXPECT_EQ(policy.at("scaled_plan").values, expected.at("scaled_plan").values);
}

// What onnx.utils.extract_model wrote for the same names, compared record by record.
void expectSameExtraction(const Model& ours, const fs::path& theirsPath, const Graph& source) {
  MappedFile file(theirsPath);
  Source theirSource(file.bytes());
  Model theirs = Decode::model(theirSource);
  // A failed `ASSERT` leaves only this helper, which is enough to keep the dereferences below from
  // running on a missing graph.
  ASSERT_TRUE(ours.graph && theirs.graph);
  const Graph& a = *ours.graph;
  const Graph& b = *theirs.graph;
  EXPECT_EQ(ours.producerName, theirs.producerName);
  EXPECT_EQ(ours.irVersion, theirs.irVersion);
  ASSERT_EQ(ours.opsets.size(), theirs.opsets.size());
  for (std::size_t i = 0; i < ours.opsets.size(); ++i) {
    EXPECT_EQ(ours.opsets[i].domain, theirs.opsets[i].domain);
    EXPECT_EQ(ours.opsets[i].version, theirs.opsets[i].version);
  }
  EXPECT_EQ(a.name, b.name);
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    EXPECT_EQ(a.nodes[i].op(), b.nodes[i].op());
    EXPECT_EQ(a.nodes[i].inputs, b.nodes[i].inputs);
    EXPECT_EQ(a.nodes[i].outputs, b.nodes[i].outputs);
  }
  // Initializers are compared by name and order, not by their data.
  EXPECT_EQ(keys(a.initializers), keys(b.initializers));
  EXPECT_EQ(keys(a.inputs), keys(b.inputs));
  EXPECT_EQ(keys(a.outputs), keys(b.outputs));
  // The key comparison above does not stop on a mismatch, so the loop is bounded by both lists.
  for (std::size_t i = 0; i < a.inputs.size() && i < b.inputs.size(); ++i) EXPECT_EQ(a.inputs[i].elemType(), b.inputs[i].elemType());
  // The reference tool leaves the source's graph inputs and outputs out of value_info; we
  // repeat those that kept nodes use.
  std::set<std::string> io;
  for (const auto& info : source.inputs) io.insert(info.key());
  for (const auto& info : source.outputs) io.insert(info.key());
  std::vector<std::string> ourInfos;
  // Drops the source's own inputs and outputs from our list before comparing, so the known
  // difference does not count while any other one still does.
  for (const auto& k : keys(a.valueInfo))
    if (!io.contains(k)) ourInfos.push_back(k);
  EXPECT_EQ(ourInfos, keys(b.valueInfo));
}

TEST_F(SplitModels, ExtractionMatchesTheReferenceTool) {
  Loaded m(model("split"));
  Model whole = m.model;
  whole.graph = m.graph;
  // One extractor serves both calls, so the first extraction must leave nothing behind that
  // changes the second.
  Extractor extractor(whole);
  expectSameExtraction(extractor.extract({"img"}, {"flat", "vision_mean"}), model("extract_vision"), m.graph);
  expectSameExtraction(extractor.extract({"flat", "desire"}, {"scaled_plan"}), model("extract_policy"), m.graph);
}

// img -> Conv -> Relu -> (policy) Add with desire -> out, as in a tiny driving model.
Model tiny() {
  Graph g;
  g.name = "tiny";
  g.inputs = {ValueInfo::tensor("img", DataType::float_, {1, 4}), ValueInfo::tensor("desire", DataType::float_, {1, 4})};
  g.outputs = {ValueInfo::tensor("out", DataType::float_, {1, 4})};
  // `r` is the value the cut passes on. Without this entry the split would refuse the model for
  // want of a shape, which `Refusals` uses.
  g.valueInfo = {ValueInfo::tensor("r", DataType::float_, {1, 4})};
  g.initializers = {ownedTensor("w", DataType::float_, {1}, Bytes(4))};
  g.nodes = {node({"img", "w"}, {"c"}, "Conv"), node({"c"}, {"r"}, "Relu"), node({"r", "desire"}, {"out"}, "Add")};
  Model m;
  m.graph = g;
  return m;
}

TEST(SplitRules, TheTinyModelIsCutAfterTheRelu) {
  Model m = tiny();
  // Conv reads the image and Relu reads Conv's result, so both are trunk. Add also reads `desire`,
  // which puts it on the policy side and makes `r` the value that crosses.
  EXPECT_THAT(Split::visionMask(*m.graph), ElementsAre(true, true, false));
  auto parts = Split::visionPolicy(m);
  EXPECT_THAT(ops(*parts.vision.graph), ElementsAre("Conv", "Relu"));
  EXPECT_THAT(keys(parts.vision.graph->outputs), ElementsAre("r"));
  EXPECT_THAT(ops(*parts.policy.graph), ElementsAre("Add"));
  EXPECT_THAT(keys(parts.policy.graph->inputs), ElementsAre("r", "desire"));
  EXPECT_THAT(keys(parts.policy.graph->outputs), ElementsAre("out"));
}

TEST(SplitRules, ThreeHeadsOfOneFeatureAreCutAtTheFeature) {
  Model m = tiny();
  Graph& g = *m.graph;
  g.nodes = {node({"img", "w"}, {"feat"}, "Conv"), node({"feat"}, {"h1"}, "Relu"), node({"feat"}, {"h2"}, "Neg"),
             node({"feat"}, {"h3"}, "Abs"), node({"h1", "h2", "h3", "desire"}, {"out"}, "Sum")};
  // Only `feat` has a recorded shape, so cutting at the three heads instead would be refused.
  g.valueInfo = {ValueInfo::tensor("feat", DataType::float_, {1, 4})};
  // The mask counts the heads as vision, but all three come from `feat`. Cutting there passes one
  // value instead of three, and the heads move to the policy.
  EXPECT_EQ(Split::trunkEnd(g, Split::visionMask(g), {"img"}, {"h1", "h2", "h3"}), "feat");
  auto parts = Split::visionPolicy(m);
  EXPECT_THAT(ops(*parts.vision.graph), ElementsAre("Conv"));
  EXPECT_THAT(ops(*parts.policy.graph), ElementsAre("Relu", "Neg", "Abs", "Sum"));
}

TEST(SplitRules, AFeatureThatIsAGraphOutputIsPassedOver) {
  Model m = tiny();
  Graph& g = *m.graph;
  g.nodes = {node({"img"}, {"feat"}, "Relu"), node({"feat"}, {"h1"}, "Neg"), node({"feat"}, {"h2"}, "Abs"),
             node({"h1", "h2", "desire"}, {"out"}, "Sum")};
  // The same kind of model, except that `feat` is now also a result of the whole model. That rules
  // it out as the cut point, so both heads cross and need shapes of their own.
  g.outputs.push_back(ValueInfo::tensor("feat", DataType::float_, {1, 4}));
  g.valueInfo = {ValueInfo::tensor("h1", DataType::float_, {1, 4}), ValueInfo::tensor("h2", DataType::float_, {1, 4})};
  EXPECT_EQ(Split::trunkEnd(g, Split::visionMask(g), {"img"}, {"h1", "h2"}), std::nullopt);
  auto parts = Split::visionPolicy(m);
  // The crossing values come first, then the graph output that the trunk computes.
  EXPECT_THAT(keys(parts.vision.graph->outputs), ElementsAre("h1", "h2", "feat"));
  EXPECT_THAT(keys(parts.policy.graph->inputs), ElementsAre("h1", "h2", "desire"));
  EXPECT_THAT(keys(parts.policy.graph->outputs), ElementsAre("out"));
}

TEST(SplitRules, Refusals) {
  Model noGraph;
  Model noImage = tiny();
  noImage.graph->inputs[0].name = "camera";
  Model direct = tiny();
  // `desire` makes this Concat a policy node, yet it reads `img` itself, so the policy could not
  // run without the image.
  direct.graph->nodes.push_back(node({"img", "desire"}, {"both"}, "Concat"));
  Model nothing = tiny();
  // Add now reads `desire` twice. The trunk is intact, but no node on the policy side uses `r`.
  nothing.graph->nodes[2].inputs = {"desire", "desire"};
  Model unshaped = tiny();
  unshaped.graph->valueInfo.clear();
  Model constantShape = tiny();
  // A shape computed from constants alone is not trunk, and neither is what reads it.
  constantShape.graph->nodes.insert(constantShape.graph->nodes.begin(), node({"w"}, {"shape"}, "Shape"));
  // The node inserted in front has moved Add from index 2 to 3. Add now reads a value computed
  // from the weight alone, which does not count as crossing from the trunk.
  constantShape.graph->nodes[3].inputs = {"shape", "desire"};
  struct Case {
    const char* what;
    Model model;
    std::string message;
  } cases[] = {
      {"no graph", noGraph, "the model has no graph"},
      {"no image input", noImage, "model has none of ('img', 'big_img', 'new_img', 'state_img_q') as graph inputs"},
      {"a policy node reads the images", direct,
       "a policy node reads the image inputs directly; the graph has no clean vision trunk"},
      {"nothing crosses", nothing, "nothing crosses from the vision trunk to the policy"},
      {"no shape for the cut", unshaped,
       "the export records no shape for r; this model cannot be prepared on iPhone or iPad"},
      {"only constants reach the policy", constantShape, "nothing crosses from the vision trunk to the policy"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { Split::visionPolicy(c.model); }), c.message) << c.what;
}

TEST(ExtractorRules, EdgeCases) {
  Model m = tiny();
  // A second initializer with the name `w`; the first holds four zero bytes, so the data shows
  // which of the two is kept.
  m.graph->initializers.push_back(ownedTensor("w", DataType::float_, {1}, Bytes{1, 2, 3, 4}));
  m.graph->nodes.push_back(node({"r"}, {"unused"}, "Neg"));
  Extractor extractor(m);

  // The wanted output is already an input, so the walk back from it ends at once and the result
  // has no nodes.
  Model same = extractor.extract({"r"}, {"r"});
  EXPECT_TRUE(same.graph->nodes.empty());
  EXPECT_TRUE(same.graph->initializers.empty());
  EXPECT_TRUE(same.graph->valueInfo.empty());
  EXPECT_EQ(same.graph->name, "Extracted from {tiny}");
  EXPECT_EQ(same.producerName, "onnx.utils.extract_model");
  EXPECT_EQ(same.irVersion, 0);

  Model vision = extractor.extract({"img"}, {"r"});
  EXPECT_THAT(ops(*vision.graph), ElementsAre("Conv", "Relu"));  // the Neg is never asked for
  ASSERT_EQ(vision.graph->initializers.size(), 1u);              // "w" once, with its last data
  EXPECT_EQ(std::get<Bytes>(vision.graph->initializers[0].raw->value), (Bytes{1, 2, 3, 4}));
  // The recorded infos come first, then the graph input that a kept node reads; `desire` and `out`
  // belong to the dropped Add and do not appear.
  EXPECT_THAT(keys(vision.graph->valueInfo), ElementsAre("r", "img"));

  // `c` is computed in the graph but has no recorded info. Each request for it is listed, so
  // asking twice names it twice, while `r` is found.
  EXPECT_EQ(errorOf([&] { extractor.extract({"img"}, {"c", "r", "c"}); }),
            "The following names were not found in value_infos: c, c");
  Model twice = tiny();
  twice.graph->nodes.push_back(node({"img"}, {"r"}, "Neg"));
  // The refusal comes from the constructor, before any extraction. The braces matter: with
  // parentheses the statement would declare a variable called `twice`.
  EXPECT_EQ(errorOf([&] { Extractor{twice}; }), "two nodes produce r");
  Model sparse = tiny();
  sparse.graph->sparseInitializers = 2;
  // Here construction succeeds and `extract` refuses, even though the names asked for do not
  // involve the sparse initializers.
  EXPECT_EQ(errorOf([&] { Extractor(sparse).extract({"img"}, {"r"}); }), "len_sparse_initializer is 2, it must be 0.");
  Model quantized = tiny();
  quantized.graph->quantizationAnnotations = 1;
  EXPECT_EQ(errorOf([&] { Extractor(quantized).extract({"img"}, {"r"}); }),
            "len_quantization_annotation is 1, it must be 0.");
}

TEST(ExtractorRules, LocalFunctionsThatKeptNodesReach) {
  Model m = tiny();
  // The kept Relu becomes a call of the local function `Outer`, which in turn calls `Inner`.
  m.graph->nodes[1].opType = "Outer";
  m.graph->nodes[1].domain = "local";
  m.functions = {LocalFunction{{}, "Unused", "local", {}}, LocalFunction{{}, "Inner", "local", {{"Relu", ""}}},
                 LocalFunction{{}, "Outer", "local", {{"Inner", "local"}, {"Neg", ""}}}};
  Model vision = Extractor(m).extract({"img"}, {"r"});
  std::vector<std::string> names;
  for (const auto& f : vision.functions) names.push_back(f.name);
  // Functions are followed through their calls, so `Inner` is kept although no node names it, and
  // `Unused` is dropped. They appear in the order they are reached, not as declared, where `Inner`
  // stands before `Outer`.
  EXPECT_THAT(names, ElementsAre("Outer", "Inner"));
}

}  // namespace
}  // namespace torvane::onnx
