// Lazy transposed and widened weights, their size checks, the clean-up of unread initializers,
// and the names the rewrites give what they add.
#include "PrepModels.h"
#include "TorvaneONNX/NameBook.h"
#include "TorvaneONNX/Patches.h"

#include <gmock/gmock.h>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;

// Builds a tensor whose elements sit in one numbered typed field, given as byte ranges of the
// source, while raw stays unset. More than one range stands for a field that is stored in pieces.
Tensor typedTensor(const std::string& name, std::int32_t type, std::vector<std::int64_t> dims, std::int64_t field,
                   std::vector<Range> ranges) {
  Tensor t;
  t.name = name;
  t.dataType = type;
  t.dims = std::move(dims);
  t.typed[field] = std::move(ranges);
  return t;
}

// Builds a tensor whose raw data is a single range of the source. Ranges are start and end offsets
// with the end left out, so {0, 24} covers 24 bytes.
Tensor rangeTensor(const std::string& name, std::int32_t type, std::vector<std::int64_t> dims, Range range) {
  Tensor t;
  t.name = name;
  t.dataType = type;
  t.dims = std::move(dims);
  t.raw = Tensor::Data{range};
  return t;
}

// Shows when a lazy transpose can point straight at source bytes and when it must keep the tensor
// itself. Six float elements in one unbroken run can be described by a plain range, while split or
// varint-coded data has to be gathered or decoded when it is read.
TEST(WeightDescriptions, TransposeSources) {
  Bytes file(64);
  Source source(file);
  auto r = Patches::transposeElements(rangeTensor("w", DataType::float_, {2, 3}, {0, 24}), source);
  EXPECT_EQ(std::get<Range>(r.value), (Range{0, 24}));
  // The typed field gives the same result as raw data: its one range {8, 32} holds the 24 bytes
  // that dims [2, 3] need and is passed on unchanged.
  auto packed = Patches::transposeElements(typedTensor("w", DataType::float_, {2, 3}, 4, {{8, 32}}), source);
  EXPECT_EQ(std::get<Range>(packed.value), (Range{8, 32}));
  // The two ranges touch at byte 12, yet they are not joined into one: the transpose holds the
  // tensor instead.
  auto split = Patches::transposeElements(typedTensor("w", DataType::float_, {2, 3}, 4, {{0, 12}, {12, 24}}), source);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const Tensor>>(split.value));
  // Six varints, one byte each.
  auto ints = Patches::transposeElements(typedTensor("i", DataType::int64, {3, 2}, 7, {{0, 6}}), source);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const Tensor>>(ints.value));
}

// Each refusal is matched on its whole message. The data size is checked for raw ranges, owned
// bytes and typed fields alike. The last case has 2^40 times 2^30 elements, so the count alone is
// 2^70 and has to be caught as an overflow before it is compared with the empty data.
TEST(WeightDescriptions, RefusedTransposes) {
  Bytes file(64);
  Source source(file);
  // Both inputs are legal first steps, 6 floats in 24 bytes and 6 halves in 12, so the refusals
  // below come from stacking a second rewrite on them.
  Tensor transposed = Patches::transposedTensor(ownedTensor("t", DataType::float_, {2, 3}, Bytes(24)), "t", source);
  Tensor widened = Patches::widenedTensor(ownedTensor("h", DataType::float16, {2, 3}, Bytes(12)), "h", source);
  struct Case {
    Tensor tensor;
    std::string message;
  } cases[] = {
      {rangeTensor("w", DataType::float_, {2, 3}, {0, 20}), "initializer w has 20 bytes of data where its dims [2, 3] need 24"},
      {ownedTensor("w", DataType::float_, {2, 3}, Bytes(28)), "initializer w has 28 bytes of data where its dims [2, 3] need 24"},
      {typedTensor("w", DataType::float_, {2, 3}, 4, {{0, 20}}), "initializer w has 20 bytes of data where its dims [2, 3] need 24"},
      {ownedTensor("s", DataType::string, {2, 3}, Bytes(6)), "s: cannot transpose a weight of element type 8"},
      {transposed, "t: a transposed weight cannot be transposed again"},
      {widened, "h: a widened weight cannot be transposed"},
      {ownedTensor("huge", DataType::float_, {1LL << 40, 1LL << 30}, Bytes()),
       "initializer huge has dims [1099511627776, 1073741824], whose byte count does not fit 64 bits"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { Patches::transposeElements(c.tensor, source); }), c.message);
}

TEST(WeightDescriptions, WidenedCopies) {
  Bytes file(64);
  Source source(file);
  // Six float16 elements take 12 bytes. The widened tensor already reports float_ and 24 bytes,
  // though its raw data only describes the conversion.
  Tensor w = Patches::widenedTensor(rangeTensor("h", DataType::float16, {2, 3}, {0, 12}), "h__fp32", source);
  EXPECT_EQ(w.key(), "h__fp32");
  EXPECT_EQ(w.elementType(), DataType::float_);
  EXPECT_EQ(w.dims, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(w.raw->count(), 24);
  // A float16 weight transposed earlier can be widened; a transposed float32 one cannot.
  Tensor halfT = Patches::transposedTensor(ownedTensor("t", DataType::float16, {2, 3}, Bytes(12)), "t", source);
  // The widening wraps the transpose, so a reader undoes them from the outside in: Widen first,
  // then the Transpose held in its elements.
  EXPECT_TRUE(std::holds_alternative<Transpose>(
      std::get<Widen>(Patches::widenedTensor(halfT, "t32", source).raw->value).elements.value));
  Tensor floatT = Patches::transposedTensor(ownedTensor("f", DataType::float_, {2, 3}, Bytes(24)), "f", source);
  // The transpose has already swapped the dims to [3, 2]. Widening expects two bytes for each of
  // the 6 elements, 12 in all, and finds the 24 of float32.
  EXPECT_EQ(errorOf([&] { Patches::widenedTensor(floatT, "f32", source); }),
            "initializer f has 24 bytes of data where its dims [3, 2] need 12");
  EXPECT_EQ(errorOf([&] { Patches::widenedTensor(w, "again", source); }), "h__fp32: a widened weight cannot be widened again");
  // The three source bytes are three one-byte varints, each a float16 element, so the size
  // reported is 3 times 2, not the 3 bytes stored.
  EXPECT_EQ(errorOf([&] { Patches::widenedTensor(typedTensor("g", DataType::float16, {4}, 5, {{0, 3}}), "g2", source); }),
            "initializer g has 6 bytes of data where its dims [4] need 8");
}

// Only a node input counts as a read here: "b" is merely listed as a graph input and "d" merely as
// a graph output, and both go.
TEST(WeightDescriptions, DroppingUnreadInitializersKeepsTheOrder) {
  Graph g;
  g.nodes = {node({"x", "a"}, {"y"}, "Add"), node({"y", "c"}, {"z"}, "Mul")};
  g.inputs = {ValueInfo::tensor("b", DataType::float_, {1})};
  g.outputs = {ValueInfo::tensor("d", DataType::float_, {1})};
  // The stored order c, b, a, d differs from the order in which the nodes read them, a then c, so
  // the expected c, a shows that the list is filtered and not rebuilt.
  for (const char* name : {"c", "b", "a", "d"}) g.initializers.push_back(ownedTensor(name, DataType::float_, {1}, Bytes(4)));
  Patches::dropUnusedInitializers(g);
  std::vector<std::string> names;
  for (const auto& t : g.initializers) names.push_back(t.key());
  EXPECT_THAT(names, ElementsAre("c", "a"));
}

TEST(NewNames, AnExistingNameIsReusedOnlyForTheSameElements) {
  Graph g;
  g.nodes = {node({"x", "y__index"}, {"y"}, "Gather"), node({"x"}, {"busy"}, "Relu")};
  g.initializers = {Patches::int64Tensor({1, 2}, "same"), Patches::int64Tensor({9}, "other")};
  // The book is made from the finished graph, so it knows the names of node inputs and outputs as
  // well as those of initializers.
  NameBook names(g);
  EXPECT_EQ(names.addInitializer(g, Patches::int64Tensor({1, 2}, "same"), Source()), "same");
  EXPECT_EQ(g.initializers.size(), 2u);
  // "other" already holds {9}, so {1, 3} gets a suffix. Asking again finds other_1 with equal
  // elements and adds nothing.
  EXPECT_EQ(names.addInitializer(g, Patches::int64Tensor({1, 3}, "other"), Source()), "other_1");
  EXPECT_EQ(names.addInitializer(g, Patches::int64Tensor({1, 3}, "other"), Source()), "other_1");  // now the same
  EXPECT_EQ(names.addInitializer(g, Patches::int64Tensor({1}, "busy"), Source()), "busy_1");      // a computed value
  // No initializer is called y__index, but the Gather reads that name, which is enough to make it
  // taken.
  EXPECT_EQ(names.addInitializer(g, Patches::int64Tensor({1}, "y__index"), Source()), "y__index_1");
  // Two initializers at the start plus other_1, busy_1 and y__index_1; the two reuses add none.
  EXPECT_EQ(g.initializers.size(), 5u);
  // A name handed out is taken from then on, even though nothing in the graph uses it yet, so the
  // next call moves to x_2.
  EXPECT_EQ(names.fresh("x"), "x_1");
  EXPECT_EQ(names.fresh("x"), "x_2");
  EXPECT_EQ(names.freshNode("x"), "x");  // node names live apart
}

TEST(NewNames, RewritesStepAroundNamesTheGraphAlreadyUses) {
  // A Gather whose "__index" name is already a graph input with other contents.
  Graph gather;
  gather.inputs = {ValueInfo::tensor("x", DataType::float_, {5}), ValueInfo::tensor("y__index", DataType::int64, {1})};
  gather.nodes = {node({"x", "i"}, {"y"}, "Gather"), node({"y__index"}, {"z"}, "Neg")};
  gather.initializers = {Patches::int64Tensor({-1}, "i")};
  EXPECT_EQ(Patches::normalizeGatherIndices(gather, Source()), 1);
  EXPECT_EQ(gather.nodes[0].inputs[1], "y__index_1");
  // The Neg must go on reading the graph input. Only the Gather is pointed at the new index.
  EXPECT_EQ(gather.nodes[1].inputs[0], "y__index");

  // An Expand whose "__repeats" initializer already holds the same repeats: reused.
  Graph expand;
  expand.inputs = {ValueInfo::tensor("x", DataType::float_, {1, 3})};
  expand.nodes = {node({"x", "to"}, {"y"}, "Expand")};
  expand.initializers = {Patches::int64Tensor({4, 3}, "to"), Patches::int64Tensor({4, 1}, "y__repeats")};
  // Stretching [1, 3] to [4, 3] takes repeats [4, 1], exactly what y__repeats holds.
  EXPECT_EQ(Patches::expandToTile(expand, Source()), 1);
  EXPECT_EQ(expand.nodes[0].inputs[1], "y__repeats");
  EXPECT_EQ(expand.initializers.size(), 2u);
}

}  // namespace
}  // namespace torvane::onnx
