/*
 * Checks how tensors, nodes, graphs and models become ONNX wire bytes, together with the data
 * model beneath: element sizes, attribute bodies, lazy Transpose and Widen weights, and
 * half-precision conversion. Encoding yields a list of pieces, which are owned bytes, ranges of
 * the source file or lazy weights. Long and lazy weights are fetched or computed only when the
 * result is materialized or written, against the same Source. The length prefixes of the enclosing
 * records are fixed before that, so a piece's count has to equal the bytes it later produces.
 */
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneONNX/PartWriter.h"
#include "TorvaneONNX/WireBytes.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"

namespace torvane::onnx {
namespace {

using namespace test;

// The ranges inside the encoded pieces are offsets into the source, so the same one has to serve
// both steps.
Bytes encodeTensor(const Tensor& tensor, const Source& source) {
  return Encode::tensor(tensor, source).materialize(source);
}

TEST(DataType, SizesAndIntegerTypes) {
  // Codes without a whole number of bytes per element, strings (8) among them, give nullopt and
  // not 0, so a caller cannot multiply by a missing size unnoticed.
  const std::pair<std::int32_t, std::optional<std::int64_t>> sizes[] = {
      {1, 4}, {2, 1}, {7, 8}, {8, std::nullopt}, {0, std::nullopt}, {21, std::nullopt}, {25, std::nullopt},
      {14, 8}, {15, 16}, {16, 2}, {17, 1}, {20, 1}, {24, 1}, {-1, std::nullopt}};
  for (auto [code, size] : sizes) EXPECT_EQ(DataType::size(code), size) << code;
  for (std::int32_t code : {2, 3, 4, 5, 6, 7, 12, 13}) EXPECT_TRUE(DataType::isInteger(code)) << code;
  for (std::int32_t code : {0, 1, 8, 9, 10, 11, 16}) EXPECT_FALSE(DataType::isInteger(code)) << code;
}

TEST(DataModel, AccessorsFallBack) {
  // No dims means a scalar, hence one element.
  Tensor tensor;
  EXPECT_EQ(tensor.elementCount(), 1);
  EXPECT_EQ(tensor.elementType(), 0);
  EXPECT_EQ(tensor.key(), "");
  // A negative dimension is multiplied through, 2 * -3 = -6, so a caller that needs a real count
  // must check the sign itself. Only overflow, here 2^80, gives nullopt.
  tensor.dims = {2, -3};
  EXPECT_EQ(tensor.elementCount(), -6);
  tensor.dims = {std::int64_t{1} << 40, std::int64_t{1} << 40};
  EXPECT_FALSE(tensor.elementCount().has_value());

  // Type, tensor type and shape are each optional. The accessors are called after every level is
  // filled in, to show that a gap at any depth reads as type 0 and no shape.
  ValueInfo info;
  EXPECT_EQ(info.elemType(), 0);
  EXPECT_FALSE(info.shape());
  info.type = TypeInfo{};
  EXPECT_EQ(info.elemType(), 0);
  info.type->tensor = TensorType{};
  EXPECT_EQ(info.elemType(), 0);
  EXPECT_FALSE(info.shape());

  Node node;
  EXPECT_EQ(node.op(), "");
  // With duplicate names the first attribute is the one found.
  node.attributes = {Attribute::ofInt("axis", 1), Attribute::ofInt("axis", 2)};
  EXPECT_EQ(node.attribute("axis")->i, 1);
  EXPECT_EQ(node.attribute("other"), nullptr);
}

TEST(DataModel, AttributeMakersWriteCanonicalBodies) {
  // The name comes first, then field 3 with the value 1. A0 01 is the two-byte tag of field 20,
  // since 20 << 3 = 160 no longer fits seven bits, and 02 is the attribute type.
  EXPECT_EQ(std::get<Bytes>(Attribute::ofInt("axis", 1).bytes), hex("0A 04 61786973 18 01 A0 01 02"));
  // The list is written unpacked, with one tag per element, and -1 takes a ten-byte varint. The
  // decoded fields are filled along with the bytes, so an attribute built in code can be read back
  // without decoding it.
  auto ints = Attribute::ofInts("p", {1, -1});
  EXPECT_EQ(std::get<Bytes>(ints.bytes),
            cat({sfield(1, "p"), vfield(8, 1), tag(8, 0), varint(static_cast<std::uint64_t>(-1)), vfield(20, 7)}));
  EXPECT_EQ(ints.type, 7);
  EXPECT_EQ(ints.ints, (std::vector<std::int64_t>{1, -1}));
}

TEST(DataModel, LazyWeightsKnowTheirSizeAndProduceTheirBytes) {
  // The arguments after the data are rows, columns and bytes per element, all describing the
  // source layout before transposing: 3 * 5 * 4 = 60.
  Transpose sized{{Range{0, 60}}, 3, 5, 4};
  EXPECT_EQ(sized.byteCount(), 60);
  EXPECT_EQ(Tensor::Data{sized}.count(), 60);

  Bytes file = {9, 1, 2, 3, 4, 5, 6};
  Source source(file);
  // The range skips the leading 9. The rows 1 2 3 and 4 5 6 are then read column by column.
  Transpose t{{Range{1, 7}}, 2, 3, 1};
  EXPECT_EQ(t.produce(source), (Bytes{1, 4, 2, 5, 3, 6}));
  // Elements move as whole units, so each two-byte pair keeps its inner order.
  Transpose owned{{Bytes{1, 0, 2, 0, 3, 0, 4, 0}}, 2, 2, 2};
  EXPECT_EQ(owned.produce(source), (Bytes{1, 0, 3, 0, 2, 0, 4, 0}));

  Widen w{{Bytes{0x00, 0x3C, 0x00, 0xC0}}, 2};
  Widen ten{{Range{0, 20}}, 10};
  EXPECT_EQ(ten.sourceByteCount(), 20);
  EXPECT_EQ(ten.byteCount(), 40);
  EXPECT_EQ(w.produce(source), (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}));
  // A lazy weight may sit inside another: the transpose is produced first and its result widened.
  // Turning 1 x 2 into 2 x 1 leaves the order alone, so 1.0 and 2.0 come out in sequence.
  Widen ofTranspose{{Transpose{{Bytes{0x00, 0x3C, 0x00, 0x40}}, 1, 2, 2}}, 2};
  EXPECT_EQ(ofTranspose.produce(source), (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0x40}));

  // Slice bounds are relative to the start of the data, so {2, 6} of a range starting at 100 is
  // 102 to 106.
  auto sliced = Transpose::Elements{Range{100, 200}}.slice({2, 6});
  EXPECT_EQ(std::get<Range>(sliced.value), (Range{102, 106}));
  EXPECT_EQ(std::get<Bytes>(Transpose::Elements{Bytes{1, 2, 3, 4}}.slice({1, 3}).value), (Bytes{2, 3}));
}

TEST(DataModel, LazyWeightSizesThatDoNotFitAreRefused) {
  const std::int64_t huge = std::int64_t{1} << 40;
  // The first product, 2^82, overflows. The other two would come out as -20 and -60 bytes, so
  // negative factors are refused separately from overflow.
  const Transpose transposes[] = {
      {{Range{0, 0}}, huge, huge, 4}, {{Range{0, 0}}, -1, 5, 4}, {{Range{0, 0}}, 3, 5, -4}};
  for (const auto& t : transposes) EXPECT_THROW(t.byteCount(), OnnxError) << t.rows << " x " << t.cols;
  // Widening gives 4 bytes per element. 2^62 elements would wrap around to 0 and 2^61 would reach
  // 2^63, one past the int64 maximum; 2^60 still fits.
  EXPECT_THROW((Widen{{Range{0, 0}}, std::int64_t{1} << 62}.byteCount()), OnnxError);
  EXPECT_THROW((Widen{{Range{0, 0}}, -2}.sourceByteCount()), OnnxError);
  EXPECT_THROW((Widen{{Range{0, 0}}, std::int64_t{1} << 61}.byteCount()), OnnxError);
  EXPECT_EQ((Widen{{Range{0, 0}}, std::int64_t{1} << 60}.byteCount()), std::int64_t{1} << 62);
}

TEST(DataModel, HalfPrecisionConversions) {
  // Each of these halves has an exact float equivalent, so both directions are checked. The list
  // covers signed zero, infinity, the largest finite value (0x7BFF) and the smallest and largest
  // subnormals (0x0001 and 0x03FF).
  const std::pair<std::uint16_t, std::uint32_t> exact[] = {
      {0x3C00, 0x3F800000}, {0xC000, 0xC0000000}, {0x0000, 0}, {0x8000, 0x80000000},
      {0x0001, 0x33800000}, {0x7C00, 0x7F800000}, {0x7BFF, 0x477FE000}, {0x03FF, 0x387FC000}};
  for (auto [half, single] : exact) {
    EXPECT_EQ(halfToFloatBits(half), single) << half;
    EXPECT_EQ(floatToHalfBits(single), half) << half;
  }
  // These floats have no exact half, so only narrowing is tested. 65520 lies midway between 65504
  // and 65536, and the tie goes to the even pattern, which is infinity. The last value is just
  // above the 2^-25 tie and therefore rounds up to the smallest subnormal.
  EXPECT_EQ(floatToHalfBits(0x3DCCCCCD), 0x2E66);  // 0.1
  EXPECT_EQ(floatToHalfBits(0x477FF000), 0x7C00);  // 65520 rounds to infinity
  EXPECT_EQ(floatToHalfBits(0x33000000), 0x0000);  // 2^-25 ties to even zero
  EXPECT_EQ(floatToHalfBits(0x33000001), 0x0001);
}

TEST(Encode, RawDataBelowTheCopyLimitIsCopied) {
  // The limit is 4096 bytes. One byte less is copied into the piece holding the tensor's leading
  // fields; from 4096 on, the data stays a range in a piece of its own. The range starts at 10, so
  // a lost offset would show.
  for (std::int64_t size : {4095, 4096}) {
    Bytes file(static_cast<std::size_t>(size) + 10, 7);
    Source source(file);
    Tensor tensor;
    tensor.name = "w";
    tensor.raw = Tensor::Data{Range{10, 10 + size}};
    auto pieces = Encode::tensor(tensor, source).allPieces();
    if (size == 4095) {
      ASSERT_EQ(pieces.size(), 1u);
    } else {
      ASSERT_EQ(pieces.size(), 2u);
      EXPECT_EQ(std::get<Range>(pieces[1].value), (Range{10, 4106}));
    }
  }
}

TEST(Encode, LargeWeightStaysARangeInsideItsParents) {
  const std::int64_t size = 10'000'000;
  Bytes file(static_cast<std::size_t>(size) + 16, 0);
  Source source(file);
  Tensor tensor;
  tensor.dims = {size / 4};
  tensor.dataType = 1;
  tensor.name = "w";
  tensor.raw = Tensor::Data{Range{16, 16 + size}};
  // A kept field is copied verbatim from its range without being parsed, so two zero bytes will do
  // here. Number 12 sorts after raw_data, field 9, which forces a third piece behind the weight.
  tensor.extras = {{12, Range{0, 2}}};

  // The tensor: its leading fields with the raw_data tag and length, the weight's range, and a
  // tail with its later fields.
  auto pieces = Encode::tensor(tensor, source).allPieces();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(std::get<Bytes>(pieces[0].value),
            cat({vfield(1, static_cast<std::uint64_t>(size / 4)), vfield(2, 1), sfield(8, "w"), tag(9, 2), varint(size)}));
  EXPECT_EQ(std::get<Range>(pieces[1].value), (Range{16, 16 + size}));
  EXPECT_EQ(std::get<Bytes>(pieces[2].value), (Bytes{0, 0}));

  // In the graph, what was written before the tensor is a piece of its own ahead of these.
  Graph graph;
  graph.name = "g";
  graph.initializers = {tensor};
  auto graphPieces = Encode::graph(graph, source).allPieces();
  ASSERT_EQ(graphPieces.size(), 4u);
  auto tensorLength = static_cast<std::uint64_t>(Encode::tensor(tensor, source).count());
  EXPECT_EQ(std::get<Bytes>(graphPieces[0].value), cat({sfield(2, "g"), tag(5, 2), varint(tensorLength)}));
  EXPECT_EQ(std::get<Range>(graphPieces[2].value), (Range{16, 16 + size}));

  Model model;
  model.graph = graph;
  auto encoded = Encode::model(model, source);
  std::int64_t total = 0;
  for (const auto& p : encoded.allPieces()) total += p.count();
  EXPECT_EQ(total, encoded.count());
  // The model has no other fields, so it adds one tag byte and the graph's length. A length just
  // over ten million lies between 2^21 and 2^28 and takes a four-byte varint.
  EXPECT_EQ(encoded.count(), 1 + 4 + Encode::graph(graph, source).count());
  EXPECT_EQ(static_cast<std::int64_t>(encoded.materialize(source).size()), encoded.count());
}

// Graphs of many small weights (short ranges of the file), with long ranges, owned bytes and
// lazy weights among them, come out the same whichever way they are written: in memory, piece
// by piece, and through the part writer; and decoding what was written gives it back.
TEST(Encode, NestedSmallAndLargeWeightsWriteTheSameBytesEveryWay) {
  Bytes file(20000);
  // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a range read from a
  // slightly wrong offset changes the output.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31 + 7);
  Source source(file);
  // Has 4 to 8 floats, so 16 to 32 bytes, well under the copy limit. The ranges overlap from one
  // tensor to the next, which does no harm because the source is only read.
  auto small = [](int i) {
    Tensor t;
    t.name = "s" + std::to_string(i);
    t.dims = {4 + i % 5};
    t.dataType = DataType::float_;
    t.raw = Tensor::Data{Range{i * 13, i * 13 + 16 + 4 * (i % 5)}};
    return t;
  };
  auto large = [] {
    Tensor t;
    t.name = "large";
    t.dims = {2500};
    t.dataType = DataType::float_;
    t.raw = Tensor::Data{Range{10000, 20000}};
    return t;
  };
  // The tensor's dims are those of the result, 64 x 48, while the Transpose holds the source
  // layout, 48 x 64.
  auto transposed = [] {
    Tensor t;
    t.name = "transposed";
    t.dims = {64, 48};
    t.dataType = DataType::float16;
    t.raw = Tensor::Data{Transpose{{Range{100, 100 + 48 * 64 * 2}}, 48, 64, 2}};
    return t;
  };
  auto owned = [] {
    Tensor t;
    t.name = "owned";
    t.raw = Tensor::Data{Bytes{1, 2, 3, 4}};
    return t;
  };
  struct Case {
    const char* name;
    std::vector<Tensor> initializers;
  };
  std::vector<Tensor> many;
  for (int i = 0; i < 300; ++i) many.push_back(small(i));
  std::vector<Tensor> mixed;
  // Puts one long, one lazy and one owned weight into every ten small ones, so runs of copied
  // bytes are repeatedly broken off and resumed.
  for (int i = 0; i < 40; ++i) {
    mixed.push_back(small(i));
    if (i % 10 == 3) mixed.push_back(large());
    if (i % 10 == 7) mixed.push_back(transposed());
    if (i % 10 == 9) mixed.push_back(owned());
  }
  const Case cases[] = {
      {"small weights only", many},
      {"large weights between small ones", mixed},
      {"one large weight", {large()}},
      {"a lazy weight first and last", {transposed(), small(1), small(2), transposed()}},
  };
  testing_support::TempFolder folder{"encode-test"};
  for (const auto& c : cases) {
    Model model;
    model.irVersion = 8;
    model.graph = Graph{};
    model.graph->name = "g";
    model.graph->initializers = c.initializers;
    auto encoded = Encode::model(model, source);
    Bytes inMemory = encoded.materialize(source);
    EXPECT_EQ(static_cast<std::int64_t>(inMemory.size()), encoded.count()) << c.name;

    Bytes fromPieces;
    // Does by hand what materialize does, one variant alternative at a time. The final std::get
    // throws if a piece holds anything other than the four kinds handled here.
    for (const auto& piece : encoded.allPieces()) {
      Bytes produced;
      if (auto* b = std::get_if<Bytes>(&piece.value)) produced = *b;
      else if (auto* r = std::get_if<Range>(&piece.value)) produced.assign(source.slice(*r).begin(), source.slice(*r).end());
      else if (auto* t = std::get_if<Transpose>(&piece.value)) produced = t->produce(source);
      else produced = std::get<Widen>(piece.value).produce(source);
      fromPieces.insert(fromPieces.end(), produced.begin(), produced.end());
    }
    EXPECT_EQ(fromPieces, inMemory) << c.name;

    auto path = folder / "part.onnx";
    PartWriter::write(encoded, source, path);
    // The same path is used for each case. The mapping goes out of scope at the end of the
    // iteration, before the next write to that path.
    MappedFile written(path);
    EXPECT_TRUE(std::ranges::equal(written.bytes(), inMemory)) << c.name;

    // Written again from its own decoding, the file is unchanged.
    Source again(written.bytes());
    EXPECT_EQ(Encode::model(Decode::model(again), again).materialize(again), inMemory) << c.name;
  }
}

TEST(Encode, TypedDataBecomesOnePackedFieldEach) {
  // The packed dims come out as separate entries, while the three floats, given as bit patterns,
  // and the two runs of field 7 each become one packed field. The empty field 10 disappears.
  // Encoding does not compare the three floats with the six elements that the dims ask for.
  auto body = cat({bfield(1, cat({varint(2), varint(3)})), vfield(2, 1), f32field(4, 1), f32field(4, 2), f32field(4, 3),
                   bfield(7, hex("0102")), bfield(7, hex("03")), bfield(10, {}), sfield(8, "w")});
  auto bytes = bfield(7, bfield(5, body));
  Source source(bytes);
  auto tensor = Decode::model(source).graph->initializers.at(0);
  EXPECT_EQ(encodeTensor(tensor, source),
            cat({vfield(1, 2), vfield(1, 3), vfield(2, 1), bfield(4, hex("01000000 02000000 03000000")),
                 bfield(7, hex("010203")), sfield(8, "w")}));
}

TEST(Encode, TransposedAndWidenedWeightsCountIntoEveryLength) {
  Tensor tensor;
  tensor.dims = {256, 768};
  tensor.dataType = DataType::float16;
  tensor.raw = Tensor::Data{Transpose{{Range{0, 393216}}, 768, 256, 2}};
  Graph graph;
  graph.initializers = {tensor};
  Widen widen{{Range{0, 2000}}, 1000};
  Tensor wide;
  wide.raw = Tensor::Data{widen};
  graph.initializers.push_back(wide);
  Model model;
  model.graph = graph;
  // An empty source is enough, because building and counting the pieces never reads the ranges
  // behind the lazy weights.
  Source none;
  auto encoded = Encode::model(model, none);
  auto pieces = encoded.allPieces();
  // Model tag and length; then the graph's pieces.
  ASSERT_EQ(pieces.size(), 7u);
  auto head = cat({std::get<Bytes>(pieces[0].value), std::get<Bytes>(pieces[1].value), std::get<Bytes>(pieces[2].value)});
  // Model graph tag and length; initializer tag and length; dims; data type; raw_data tag and length.
  auto tensorLength = 3 + 3 + 2 + 1 + 3 + 393216;
  // Wide has no dims, name or type, and unset fields are not written, which leaves the raw_data
  // tag, a two-byte length and 1000 * 4 bytes. The graph length is then 4 + 393228 + 3 + 4003 =
  // 397238.
  auto wideLength = 1 + 2 + 4000;
  auto graphLength = 1 + 3 + tensorLength + 1 + 2 + wideLength;
  EXPECT_EQ(head, cat({tag(7, 2), varint(graphLength), tag(5, 2), varint(tensorLength), vfield(1, 256), vfield(1, 768),
                       vfield(2, 10), tag(9, 2), varint(393216)}));
  EXPECT_EQ(encoded.count(), 1 + 3 + graphLength);
  EXPECT_TRUE(std::holds_alternative<Transpose>(pieces[3].value));
  EXPECT_EQ(cat({std::get<Bytes>(pieces[4].value), std::get<Bytes>(pieces[5].value)}),
            cat({tag(5, 2), varint(wideLength), tag(9, 2), varint(4000)}));
  EXPECT_TRUE(std::holds_alternative<Widen>(pieces[6].value));
}

TEST(Encode, KeptFieldsGoToTheirNumberOrLast) {
  // Field 50 needs a two-byte tag, so the fields lie at 0 to 3, 3 to 5 and 5 to 10. These are the
  // ranges given in extras.
  Bytes file = cat({vfield(50, 1), vfield(8, 2), sfield(6, "doc")});
  Source source(file);
  Node node;
  // The empty input has to survive as an empty string: inputs are positional, and dropping it
  // would shift those after it.
  node.inputs = {"x", ""};
  node.outputs = {"y"};
  node.name = "n";
  node.opType = "Op";
  node.domain = "d";
  node.attributes = {Attribute::ofInt("a", 1)};
  node.extras = {{50, {0, 3}}, {8, {3, 5}}, {6, {5, 10}}};
  auto out = Encode::node(node, source).materialize(source);
  EXPECT_EQ(out, cat({sfield(1, "x"), sfield(1, ""), sfield(2, "y"), sfield(3, "n"), sfield(4, "Op"),
                      bfield(5, std::get<Bytes>(node.attributes[0].bytes)), sfield(6, "doc"), sfield(7, "d"),
                      vfield(8, 2), vfield(50, 1)}));
}

TEST(Encode, ModelMovesProducerNameBeforeDocString) {
  // Fields are written in number order, so a file that had them in another order does not come
  // back byte for byte.
  auto bytes = cat({sfield(6, "doc"), sfield(2, "p")});
  Source source(bytes);
  EXPECT_EQ(Encode::model(Decode::model(source), source).materialize(source), cat({sfield(2, "p"), sfield(6, "doc")}));
}

TEST(Encode, BuiltRecordsAreWrittenFromTheirFields) {
  Source none;
  Encoded props;
  Encode::prop(Prop{std::nullopt, "k", ""}, props, none);
  EXPECT_EQ(props.materialize(none), bfield(14, cat({sfield(1, "k"), sfield(2, "")})));

  Encoded scalar;
  // A scalar's shape is written as an empty record, which keeps rank 0 distinct from having no
  // shape at all.
  Encode::shape(Shape::of({}), scalar, none);
  EXPECT_EQ(scalar.materialize(none), hex("12 00"));
  Encoded dims;
  // An unknown dimension is written as an empty entry so that the rank is preserved. When a
  // dimension has both a value and a name, only the value is written.
  Encode::shape(Shape{std::nullopt, {Dim{}, Dim{4, std::nullopt}, Dim{std::nullopt, "n"}, Dim{2, "both"}}}, dims, none);
  EXPECT_EQ(dims.materialize(none),
            bfield(2, cat({hex("0A 00"), bfield(1, vfield(1, 4)), bfield(1, sfield(2, "n")), bfield(1, vfield(1, 2))})));

  TypeInfo empty{TensorType{}, {}};
  EXPECT_EQ(Encode::typeInfo(empty, none).materialize(none), hex("0A 00"));

  // The negative code is sign-extended to 64 bits, which takes nine bytes FF and a final 01.
  Tensor negative;
  negative.dataType = -1;
  EXPECT_EQ(encodeTensor(negative, none), cat({tag(2, 0), hex("FFFFFFFFFFFFFFFFFF01")}));

  auto info = ValueInfo::tensor("x", 1, {1, 3});
  EXPECT_EQ(Encode::valueInfo(info, none).materialize(none),
            cat({sfield(1, "x"), bfield(2, bfield(1, cat({vfield(1, 1), bfield(2, cat({bfield(1, vfield(1, 1)),
                                                                                        bfield(1, vfield(1, 3))}))})))}));

  Node node;
  // 2A is the tag of field 5 and 0B the length, 11 bytes, of the same body that Attribute::ofInt
  // is checked for above.
  node.attributes = {Attribute::ofInt("axis", 1)};
  EXPECT_EQ(Encode::node(node, none).materialize(none), hex("2A 0B 0A 04 61786973 18 01 A0 01 02"));
}

}  // namespace
}  // namespace torvane::onnx
