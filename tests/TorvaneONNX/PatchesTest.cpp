// Python-form texts and the stripping of the exporter's passthrough operators.
#include "TorvaneONNX/Patches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvane::onnx {
namespace {

using ::testing::ElementsAre;

TEST(PyText, ReprQuotesAndEscapesAsPython) {
  // Python prefers single quotes and switches to double ones only when the text has a single quote
  // and no double quote. With both present it stays with single quotes and escapes the inner one.
  // Control characters without a short escape become \x and two digits, while printable non-ASCII
  // text passes through.
  struct Case {
    std::string text, repr;
  } cases[] = {
      {"it's", "\"it's\""},
      {"a'b\"c", "'a\\'b\"c'"},
      {"", "''"},
      {"a\tb", "'a\\tb'"},
      {"\x01", "'\\x01'"},
      {"\x7f", "'\\x7f'"},
      {"\\\n\r", "'\\\\\\n\\r'"},
      {"\xC3\xA9", "'\xC3\xA9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(pyRepr(c.text), c.repr) << c.text;
}

TEST(PyText, ListsAndOrder) {
  EXPECT_EQ(pyStrList({"a", "b"}), "['a', 'b']");
  EXPECT_EQ(pyStrList({}), "[]");
  std::vector<std::int64_t> none, two = {1, 2}, eight = {1, 2, 3, 4, 5, 6, 7, 8}, six = {1, 2, 3, 4, 5, 6}, neg = {-7};
  // These are the shapes passed as the second argument. An empty shape means a scalar, so -7
  // prints without brackets, and {2, 3} nests six values as two lists of three. A shape with a
  // leading zero, {0, 3}, gives a bare [].
  std::vector<std::int64_t> empty, s2 = {2}, s222 = {2, 2, 2}, s23 = {2, 3}, s0 = {0, 3};
  EXPECT_EQ(pyList(none, empty), "[]");
  EXPECT_EQ(pyList(neg, empty), "-7");
  EXPECT_EQ(pyList(two, s2), "[1, 2]");
  EXPECT_EQ(pyList(six, s23), "[[1, 2, 3], [4, 5, 6]]");
  EXPECT_EQ(pyList(eight, s222), "[[[1, 2], [3, 4]], [[5, 6], [7, 8]]]");
  EXPECT_EQ(pyList(none, s0), "[]");
  EXPECT_TRUE(pyLess("ab", "abc"));
  EXPECT_TRUE(pyLess("B", "a"));
  EXPECT_FALSE(pyLess("a", "a"));
  EXPECT_TRUE(pyLess("z", "\xC3\xA9"));                 // U+00E9 after every ASCII letter
  // This pair fixes the order by code point. Comparing UTF-16 units would reverse it, since
  // U+1F600 starts with the surrogate 0xD83D, which is below 0xFFFD.
  EXPECT_TRUE(pyLess("\xEF\xBF\xBD", "\xF0\x9F\x98\x80"));  // U+FFFD before U+1F600
}

Node node(std::vector<std::string> in, std::vector<std::string> out, std::string op, std::string domain = "") {
  Node n;
  n.inputs = std::move(in);
  n.outputs = std::move(out);
  n.opType = std::move(op);
  // An empty domain is left unset, which in ONNX means the default operator set.
  if (!domain.empty()) n.domain = std::move(domain);
  return n;
}

Node contiguous(std::string in, std::string out) { return node({std::move(in)}, {std::move(out)}, "Contiguous", "org.tinygrad"); }

ValueInfo info(const std::string& name) { return ValueInfo::tensor(name, DataType::float_, {1}); }

// Shows each node by its op, first input and first output, enough to see the rewiring. Inputs may
// be empty, but a node must have at least one output.
std::vector<std::string> opsOf(const Graph& g) {
  std::vector<std::string> ops;
  for (const auto& n : g.nodes) ops.push_back(n.op() + "(" + (n.inputs.empty() ? "" : n.inputs[0]) + ")->" + n.outputs[0]);
  return ops;
}

TEST(StripTinygrad, AGraphWithoutThemIsUntouched) {
  Graph g;
  g.nodes = {node({"x"}, {"y"}, "Relu")};
  g.valueInfo = {info("unused")};
  std::vector<OpsetImport> opsets = {{Range{}, "org.tinygrad", 1}};
  // With no passthrough node to remove, the call returns 0 and skips its cleanup: the unused value
  // info and even the org.tinygrad import stay.
  EXPECT_EQ(Patches::stripTinygradOps(g, opsets), 0);
  EXPECT_EQ(g.valueInfo.size(), 1u);
  EXPECT_EQ(opsets.size(), 1u);
}

TEST(StripTinygrad, AChainIntoAGraphOutputLeavesTheProducerWritingIt) {
  Graph g;
  g.nodes = {node({"x"}, {"a"}, "Relu"), contiguous("a", "b"), contiguous("b", "out")};
  g.inputs = {info("x")};
  g.outputs = {info("out")};
  g.valueInfo = {info("a"), info("b"), info("stale")};
  std::vector<OpsetImport> opsets = {{Range{}, "", 17}, {Range{}, "org.tinygrad", 1}, {Range{}, "org.tinygrad", 2}};
  // The name "out" has to survive because the graph exposes it. Relu therefore takes over that
  // name, and both Contiguous nodes go, along with the inner names a and b.
  EXPECT_EQ(Patches::stripTinygradOps(g, opsets), 2);
  EXPECT_THAT(opsOf(g), ElementsAre("Relu(x)->out"));
  ASSERT_EQ(opsets.size(), 2u);
  EXPECT_EQ(opsets[1].version, 2);  // only the first import of the domain goes
  // "stale" matched no value even before the call, so the cleanup covers all unused entries, not
  // just those of the removed nodes.
  EXPECT_TRUE(g.valueInfo.empty());
  EXPECT_EQ(g.inputs.size(), 1u);
  EXPECT_EQ(g.outputs.size(), 1u);
}

TEST(StripTinygrad, ReadersOfAnInnerPassthroughReadItsInput) {
  Graph g;
  g.nodes = {node({"x"}, {"a"}, "Relu"), contiguous("a", "b"), node({"b"}, {"y"}, "Neg"), node({"b"}, {"z"}, "Abs")};
  g.outputs = {info("y"), info("z")};
  std::vector<OpsetImport> opsets;
  EXPECT_EQ(Patches::stripTinygradOps(g, opsets), 1);
  // Since b is not a graph output, the producer keeps its name a, and both readers of b are
  // switched to it. The empty opset list shows that a missing import is no error.
  EXPECT_THAT(opsOf(g), ElementsAre("Relu(x)->a", "Neg(a)->y", "Abs(a)->z"));
}

TEST(StripTinygrad, RefusesWhatMayNotBeANoOp) {
  Node twoIn = contiguous("a", "b");
  twoIn.inputs.push_back("c");
  Node withAttribute = contiguous("a", "b");
  withAttribute.attributes.push_back(Attribute::ofInt("axis", 1));
  // Only a Contiguous with one input, one output and no attributes is dropped. Another op in the
  // same domain, a second input or an attribute must raise an error, because removing such a node
  // could change what the graph computes.
  struct Case {
    Node node;
    std::string message;
  } cases[] = {
      {node({"a"}, {"b"}, "Realize", "org.tinygrad"),
       "unknown org.tinygrad op 'Realize'; it may not be a no-op, so dropping it is not safe"},
      {twoIn, "Contiguous is not a plain one-in one-out passthrough"},
      {withAttribute, "Contiguous is not a plain one-in one-out passthrough"},
  };
  for (const auto& c : cases) {
    Graph g;
    g.nodes = {c.node};
    std::vector<OpsetImport> opsets;
    try {
      Patches::stripTinygradOps(g, opsets);
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const OnnxError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace torvane::onnx
