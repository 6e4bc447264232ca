// The vision heads computed in single precision on a half-precision graph.
#include "PrepModels.h"
#include "TorvaneONNX/Patches.h"
#include "platform/Logger.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class HeadsInFP32 : public PrepModels {};

// Sums the absolute differences element by element. The loop runs over the length of `a`, so `b`
// must be at least as long; any extra values in `b` would not count.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum;
}

TEST_F(HeadsInFP32, HeadsInSinglePrecisionComeAtLeastAsCloseToTheFloatModel) {
  // The graph has a trunk MatMul at index 0 and five head nodes behind it. The rewrite adds one
  // Cast where the trunk value enters and one for each of the two values that leave, which takes
  // the list from nine nodes to twelve.
  Loaded m(model("heads"));
  EXPECT_THAT(Patches::visionHeads(m.graph), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(Patches::headsInFP32(m.graph, m.source), 5);
  EXPECT_THAT(ops(m.graph), ElementsAre("MatMul", "Cast", "Relu", "Gemm", "Tanh", "Cast", "MatMul", "Mul", "Cast",
                                        "Concat", "Add", "Sigmoid"));
  EXPECT_THAT(m.graph.nodes[1].inputs, ElementsAre("trunk"));
  EXPECT_THAT(m.graph.nodes[1].outputs, ElementsAre("trunk__fp32"));
  EXPECT_EQ(m.graph.nodes[1].displayName(), "trunk__cast_fp32");
  EXPECT_THAT(m.graph.nodes[3].inputs, ElementsAre("feat", "w1__fp32", "b1__fp32"));
  // A value that leaves the heads gets a new wide name at its producer, and the Cast after it
  // writes the old name in float16. Readers such as the Concat therefore keep their inputs
  // unchanged.
  EXPECT_THAT(m.graph.nodes[4].outputs, ElementsAre("h1t__fp32"));
  EXPECT_THAT(m.graph.nodes[5].inputs, ElementsAre("h1t__fp32"));
  EXPECT_THAT(m.graph.nodes[5].outputs, ElementsAre("h1t"));
  EXPECT_EQ(m.graph.nodes[5].attribute("to")->i, DataType::float16);
  EXPECT_THAT(m.graph.nodes[9].inputs, ElementsAre("h1t", "h3"));
  EXPECT_EQ(initializer(m.graph, "w1"), nullptr);  // read only by heads
  EXPECT_NE(initializer(m.graph, "w0"), nullptr);
  // "feat" stays inside the heads, so it keeps its name but now carries single precision. A
  // leftover float16 record for it would contradict the graph, hence the record has to go.
  for (const auto& info : m.graph.valueInfo) EXPECT_NE(info.key(), "feat");

  m.write(out / "heads.onnx");
  auto inputs = sampleInputs(model("heads"));
  auto reference = run(model("heads_fp32"), inputs);
  auto before = run(model("heads"), inputs);
  auto after = run(out / "heads.onnx", inputs);
  // The policy output must match exactly, because only the vision heads change precision. The
  // vision output may differ, but its declared type must still be float16 for whoever reads it.
  EXPECT_EQ(after.at("policy_out").values, before.at("policy_out").values);
  EXPECT_EQ(after.at("vision_out").type, DataType::float16);
  // The comparison allows equality, since widening the heads need not change a value once the
  // result is cast back to float16. What must not happen is that the rewritten model lies further
  // from the float model than the untouched one.
  EXPECT_LE(distance(after.at("vision_out").values, reference.at("vision_out").values),
            distance(before.at("vision_out").values, reference.at("vision_out").values));
}

// img -> Relu -> t, then `heads`, then a Concat of `concatInputs` writing the graph output.
Graph headGraph(std::vector<Node> heads, std::vector<std::string> concatInputs) {
  Graph g;
  g.inputs = {ValueInfo::tensor("img", DataType::float16, {4})};
  g.outputs = {ValueInfo::tensor("out", DataType::float16, {8})};
  g.nodes = {node({"img"}, {"t"}, "Relu")};
  // The trunk Relu is node 0, so `heads[i]` becomes node i + 1 and the Concat comes last. The
  // expected indices in the tests below, and edits through `nodes.back()`, rely on this layout.
  for (auto& n : heads) g.nodes.push_back(std::move(n));
  g.nodes.push_back(node(std::move(concatInputs), {"out"}, "Concat"));
  return g;
}

TEST(HeadSearch, Chains) {
  // Gemm -> Relu -> Gemm: one backward pass meets the last Gemm first.
  Graph ordered = headGraph({node({"t", "w"}, {"a"}, "Gemm"), node({"a"}, {"b"}, "Relu"), node({"b", "w"}, {"c"}, "Gemm")},
                            {"c"});
  ordered.initializers = {ownedTensor("w", DataType::float16, {4, 4}, Bytes(32))};
  EXPECT_THAT(Patches::visionHeads(ordered), ElementsAre(0, 1, 2, 3));  // the trunk Relu feeds only heads

  // A value that also feeds a node outside the heads stops the search there.
  Graph leaking = ordered;
  // The Neg lands behind the Concat as node 5 and reads "a", the output of node 1. That rules out
  // node 1, and with it the trunk Relu, whose output "t" then feeds a node that is no head. Only
  // nodes 2 and 3 remain.
  leaking.nodes.push_back(node({"a"}, {"side"}, "Neg"));
  EXPECT_THAT(Patches::visionHeads(leaking), ElementsAre(2, 3));

  // An output written by something else than a Concat: no heads.
  Graph noConcat = ordered;
  noConcat.nodes.back().opType = "Add";
  EXPECT_TRUE(Patches::visionHeads(noConcat).empty());

  // A head op outside the trunk is never a head.
  Graph policy = headGraph({node({"t"}, {"a"}, "Relu"), node({"desire"}, {"p"}, "Relu")}, {"a", "p"});
  // Node 2 reads "desire" and not a value computed from "img". It has the same op as node 1 and
  // feeds the same Concat, so its origin alone keeps it out of the result.
  policy.inputs.push_back(ValueInfo::tensor("desire", DataType::float16, {4}));
  EXPECT_THAT(Patches::visionHeads(policy), ElementsAre(0, 1));
}

TEST(HeadSearch, AtMostSixtyFourHeads) {
  // The two counts sit on either side of the limit. With 63 Relus the trunk Relu makes 64 heads,
  // which is still accepted; with 64 it makes 65, and the search returns nothing at all instead of
  // the first 64.
  for (int count : {63, 64}) {
    // `count` Relus in a chain behind the trunk Relu: count + 1 heads.
    std::vector<Node> chain;
    std::string last = "t";
    for (int i = 0; i < count; ++i) {
      std::string next = "r" + std::to_string(i);
      chain.push_back(node({last}, {next}, "Relu"));
      last = next;
    }
    Graph g = headGraph(chain, {last});
    EXPECT_EQ(Patches::visionHeads(g).size(), count == 63 ? 64u : 0u) << count;
    // The graph has no initializers, so an empty Source is enough. Both functions must agree on
    // the limit: a search that finds no heads makes the rewrite return 0.
    EXPECT_EQ(Patches::headsInFP32(g, Source()), count == 63 ? 64 : 0) << count;
  }
}

TEST(HeadRewrite, WhyTheHeadsStayInHalfPrecision) {
  Graph noConcat = headGraph({node({"t"}, {"a"}, "Relu")}, {"a"});
  noConcat.nodes.back().opType = "Add";
  Graph intWeights = headGraph({node({"t", "k", "j"}, {"a"}, "Mul")}, {"a"});
  // As an Identity the trunk node is no longer a head, so "t" enters the heads from outside and
  // needs the float16 record added below. Without that record the missing type would be reported
  // before the weights matter.
  intWeights.nodes[0].opType = "Identity";
  intWeights.valueInfo = {ValueInfo::tensor("t", DataType::float16, {4})};
  // The Mul reads "k" before "j", while the expected message lists 'j' before 'k': the names are
  // reported in sorted order, whatever order the node reads them in.
  intWeights.initializers = {Patches::int64Tensor({1}, "k"), Patches::int64Tensor({1}, "j")};
  struct Case {
    const char* what;
    Graph graph;
    std::string line;
  } cases[] = {
      {"no Concat", noConcat,
       "heads_in_fp32: no heads found after the vision trunk (no output Concat they feed, or more than 64 nodes); the "
       "whole graph stays fp16"},
      {"integer weights", intWeights,
       "heads_in_fp32: head weights ['j', 'k'] are neither fp16 nor fp32; the whole graph stays fp16"},
  };
  for (auto& c : cases) {
    // A fresh capture for each case keeps the entry count at one. The same line must reach both
    // the callback and the log, there at error level, although the call itself returns 0 and does
    // not throw.
    platform::LogCapture capture;
    std::vector<std::string> notes;
    Graph before = c.graph;
    EXPECT_EQ(Patches::headsInFP32(c.graph, Source(), [&](const std::string& line) { notes.push_back(line); }), 0)
        << c.what;
    EXPECT_THAT(notes, ElementsAre(c.line)) << c.what;
    ASSERT_EQ(capture.entries().size(), 1u) << c.what;
    EXPECT_EQ(capture.entries()[0].message, c.line);
    EXPECT_EQ(capture.entries()[0].level, platform::LogLevel::error);
    EXPECT_EQ(capture.entries()[0].category, "onnx");
    // Refusing must leave the graph as it was, so no Cast and no widened weight may have been
    // added by the time the reason is found.
    EXPECT_EQ(c.graph.nodes.size(), before.nodes.size()) << c.what;
    EXPECT_EQ(c.graph.initializers.size(), before.initializers.size()) << c.what;
  }
}

TEST(HeadRewrite, ExternalInputsMustBeTypedHalfPrecisionValues) {
  // Two trunk values read by the head Mul: "t" (float16, recorded) and "u" (recorded or not).
  auto graph = [](std::optional<std::int32_t> uType) {
    Graph g = headGraph({node({"img"}, {"u"}, "Neg"), node({"u", "t"}, {"a"}, "Mul"), node({"a"}, {"side"}, "Neg")},
                        {"a"});
    g.nodes.back().inputs = {"a"};
    // Inserting before `end() - 1` keeps the Concat as the last node. The finished order is Relu,
    // Neg to "u", Mul, Neg to "side", the two keeping Negs, Concat, which puts "side" at index 3.
    g.nodes.insert(g.nodes.end() - 1, node({"t"}, {"keep"}, "Neg"));  // keeps "t" out of the heads
    g.nodes.insert(g.nodes.end() - 1, node({"u"}, {"keep2"}, "Neg"));  // and "u"
    g.valueInfo = {ValueInfo::tensor("t", DataType::float16, {4})};
    if (uType) g.valueInfo.push_back(ValueInfo::tensor("u", *uType, {4}));
    return g;
  };
  Graph untyped = graph(std::nullopt);
  untyped.nodes.erase(untyped.nodes.begin() + 3);  // "side" would keep "a" from being a head
  // A type that is missing altogether raises an error, unlike a type that is known but wrong,
  // which only makes the rewrite decline.
  EXPECT_EQ(errorOf([&] { Patches::headsInFP32(untyped, Source()); }),
            "the export records no type for u; this model cannot be prepared on iPhone or iPad");
  Graph single = graph(DataType::float_);
  single.nodes.erase(single.nodes.begin() + 3);
  std::vector<std::string> notes;
  // Here "u" is recorded as float32, so the call returns 0 and names only "u". The float16 value
  // "t", read by the same Mul, is not listed.
  EXPECT_EQ(Patches::headsInFP32(single, Source(), [&](const std::string& line) { notes.push_back(line); }), 0);
  EXPECT_THAT(notes, ElementsAre("heads_in_fp32: a head reads ['u'], which is not fp16; the whole graph stays fp16"));
}

TEST(HeadRewrite, SharedInputsAndWeights) {
  // Two heads read the trunk value "t" and the weight "w"; a non-head also reads "w".
  Graph g = headGraph({node({"t", "w"}, {"a"}, "Mul"), node({"t", "w"}, {"b"}, "Add"), node({"a"}, {"c"}, "Relu")},
                      {"c", "b", "a"});
  g.nodes.insert(g.nodes.end() - 1, node({"w"}, {"keep"}, "Neg"));
  g.nodes.insert(g.nodes.end() - 1, node({"t"}, {"keep_t"}, "Neg"));
  g.valueInfo = {ValueInfo::tensor("t", DataType::float16, {4}), ValueInfo::tensor("a", DataType::float16, {4})};
  g.initializers = {ownedTensor("w", DataType::float16, {4}, Bytes(8))};
  EXPECT_EQ(Patches::headsInFP32(g, Source()), 3);
  std::vector<std::string> order;
  for (const auto& n : g.nodes) order.push_back(n.op() + ":" + n.inputs[0] + "->" + n.outputs[0]);
  // Both heads share one Cast of "t", placed before the first of them. "a" is read by a head and
  // by the Concat: the Relu takes "a__fp32" directly and loses no precision, while the Concat
  // reads the narrowed "a". Each narrowing Cast directly follows its producer, so every value is
  // written before it is read.
  EXPECT_THAT(order, ElementsAre("Relu:img->t", "Cast:t->t__fp32", "Mul:t__fp32->a__fp32", "Cast:a__fp32->a",
                                 "Add:t__fp32->b__fp32", "Cast:b__fp32->b", "Relu:a__fp32->c__fp32", "Cast:c__fp32->c",
                                 "Neg:w->keep", "Neg:t->keep_t", "Concat:c->out"));
  EXPECT_NE(initializer(g, "w"), nullptr);  // still read by the Neg
  EXPECT_NE(initializer(g, "w__fp32"), nullptr);
  // The count stays at the two records the graph began with.
  EXPECT_EQ(g.valueInfo.size(), 2u);  // "a" escapes to the Concat and keeps its record
}

TEST(HeadRewrite, AnExistingWideCopyIsReusedOnlyWhenItHoldsTheWidenedWeight) {
  Bytes one{0x00, 0x3C, 0x00, 0x3C};  // float16 1.0, 1.0
  auto graph = [&](Bytes existing) {
    Graph g = headGraph({node({"t", "w"}, {"a"}, "Mul")}, {"a"});
    // The extra reader keeps the trunk Relu out of the heads, so the Mul is the only head and ends
    // up at index 2, behind the trunk Relu and the Cast of "t".
    g.nodes.insert(g.nodes.end() - 1, node({"t"}, {"keep_t"}, "Neg"));
    g.valueInfo = {ValueInfo::tensor("t", DataType::float16, {2})};
    g.initializers = {ownedTensor("w", DataType::float16, {2}, one),
                      ownedTensor("w__fp32", DataType::float_, {2}, std::move(existing))};
    return g;
  };
  // These bytes are 1.0 twice as little-endian float32 (0x3F800000), exactly what widening the two
  // float16 values of "w" gives, so the existing tensor can be used as it is.
  Graph same = graph(Bytes{0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F});
  EXPECT_EQ(Patches::headsInFP32(same, Source()), 1);
  EXPECT_THAT(same.nodes[2].inputs, ElementsAre("t__fp32", "w__fp32"));
  EXPECT_EQ(same.initializers.size(), 1u);  // "w" is gone, the existing copy serves
  // Eight zero bytes hold 0.0 twice, not the widened 1.0. Reusing the tensor by name alone would
  // change the result of the Mul, so the new weight gets the suffix "_1".
  Graph other = graph(Bytes(8));
  EXPECT_EQ(Patches::headsInFP32(other, Source()), 1);
  EXPECT_THAT(other.nodes[2].inputs, ElementsAre("t__fp32", "w__fp32_1"));
}

}  // namespace
}  // namespace torvane::onnx
