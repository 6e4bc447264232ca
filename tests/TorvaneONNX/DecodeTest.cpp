/*
 * Builds protobuf wire bytes by hand, decodes them as ONNX and checks the resulting values, the
 * exact error texts and the bytes written back. Decoding keeps many parts as ranges of the source
 * instead of copies, which is why encoding is handed the same source again. Parts already in
 * canonical form come back byte for byte, while other attributes are rewritten once into owned
 * bytes. Three entry points differ in strictness: Decode::model reads everything,
 * Decode::preparable also demands a graph without external data, and Decode::meta is more lenient
 * about repeated graphs.
 */
#include "TorvaneONNX/Canonical.h"
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/WireBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvane::onnx {
namespace {

using namespace test;

Bytes roundTrip(const Bytes& bytes) {
  Source source(bytes);
  return Encode::model(Decode::model(source), source).materialize(source);
}

// Field 7 of the model is the graph, and field 5 of the graph is an initializer. With short bodies
// the two headers take two bytes each, so the tensor's own bytes start at offset 4.
Bytes modelWithTensor(const Bytes& tensor) { return bfield(7, bfield(5, tensor)); }

// The bytes are stored in keep, so the caller still holds what the tensor's ranges refer to after
// the return. The next call with the same keep replaces them.
Tensor tensorOf(const Bytes& body, Bytes& keep) {
  keep = modelWithTensor(body);
  return Decode::model(Source(keep)).graph->initializers.at(0);
}

// Short attribute bodies start at offset 10: two bytes each for the graph and node headers, four
// for the operator name and two for the attribute's header.
Bytes modelWithAttribute(const Bytes& attribute) {
  return bfield(7, bfield(1, cat({sfield(4, "Op"), bfield(5, attribute)})));
}

// No bytes at all is a valid model with nothing in it. The missing graph becomes an error just
// when a caller needs one, as preparable does.
TEST(Decode, EmptySourceIsAnEmptyModel) {
  Source empty;
  auto model = Decode::model(empty);
  EXPECT_FALSE(model.irVersion || model.producerName || model.graph);
  EXPECT_TRUE(model.opsets.empty() && model.props.empty() && model.functions.empty() && model.extras.empty());
  EXPECT_EQ(errorOf([&] { Decode::preparable(empty); }), "the model has no graph");
  auto meta = Decode::meta(empty);
  EXPECT_TRUE(meta.inputs.empty() && meta.outputs.empty() && meta.props.empty());
  EXPECT_EQ(Encode::model(model, empty).count(), 0);
}

// Decode::meta gathers inputs and outputs across both graphs, the input from the first and the
// output from the second, where the other two entry points refuse the model.
TEST(Decode, TwoGraphsAreRefusedExceptByMeta) {
  auto bytes = cat({bfield(7, bfield(11, bfield(1, text("a")))), bfield(7, bfield(12, bfield(1, text("b"))))});
  Source source(bytes);
  EXPECT_EQ(errorOf([&] { Decode::model(source); }), "malformed ONNX: the model has two graphs");
  EXPECT_EQ(errorOf([&] { Decode::preparable(source); }), "malformed ONNX: the model has two graphs");
  auto meta = Decode::meta(source);
  ASSERT_EQ(meta.inputs.size(), 1u);
  ASSERT_EQ(meta.outputs.size(), 1u);
  EXPECT_EQ(meta.inputs[0].key(), "a");
  EXPECT_EQ(meta.outputs[0].key(), "b");
}

TEST(Decode, WrongWireTypesNameTheField) {
  // Offsets count from the start of the whole source. In the short float case the attribute starts
  // at 10, its name takes three bytes and the packed field's header two, so the first float fills
  // 15 to 18 and the second finds two bytes at 19. The second case has two graph fields as well,
  // yet the wire type of the first is reported.
  const std::pair<Bytes, std::string> cases[] = {
      {cat({vfield(1, 1), vfield(7, 3)}), "malformed ONNX: ModelProto.graph (field 7) has wire type 0 at offset 2"},
      {cat({vfield(7, 3), vfield(7, 3)}), "malformed ONNX: ModelProto.graph (field 7) has wire type 0 at offset 0"},
      {sfield(1, "x"), "malformed ONNX: ModelProto.ir_version (field 1) has wire type 2 at offset 0"},
      {modelWithTensor(f32field(1, 0)), "malformed ONNX: TensorProto.dims (field 1) has wire type 5 at offset 4"},
      {modelWithTensor(vfield(4, 1)), "malformed ONNX: TensorProto field 4 has wire type 0"},
      {modelWithTensor(f32field(7, 1)), "malformed ONNX: TensorProto field 7 has wire type 5"},
      {modelWithAttribute(cat({sfield(1, "a"), bfield(7, hex("000000000000"))})),
       "malformed ONNX: a fixed field runs past the end at offset 19"},
      {modelWithAttribute(bfield(1, hex("C328"))), "malformed ONNX: a string at offset 12 is not valid UTF-8"},
      {bfield(7, bfield(11, cat({bfield(2, {}), bfield(2, {})}))), "malformed ONNX: a value info carries two types"},
      {bfield(7, bfield(11, bfield(2, cat({bfield(1, {}), bfield(1, {})})))),
       "malformed ONNX: a type carries two tensor types"},
      {bfield(7, bfield(11, bfield(2, bfield(1, cat({bfield(2, {}), bfield(2, {})}))))),
       "malformed ONNX: a tensor type carries two shapes"},
  };
  for (const auto& [bytes, message] : cases) EXPECT_EQ(errorOf([&] { Decode::model(Source(bytes)); }), message);
}

// Packed and single dims join one list in wire order. The data type keeps its low 32 bits, so
// 0x100000001 becomes 1. Typed data stays as separate pieces, here two of four bytes, whereas of
// two raw fields the last one counts.
TEST(Decode, TensorFieldsAreRecordedAsFound) {
  Bytes keep;
  // A negative number travels as its 64-bit two's complement, which makes a ten-byte varint.
  auto minusOne = cat({tag(1, 0), varint(static_cast<std::uint64_t>(-1))});
  auto tensor = tensorOf(cat({bfield(1, cat({varint(2), varint(3)})), vfield(1, 4), minusOne,
                              vfield(2, 0x100000001ull), f32field(4, 1), bfield(4, hex("0000803F")), sfield(8, "w"),
                              bfield(9, hex("01")), bfield(9, hex("0203")), vfield(14, 1), vfield(99, 5)}),
                         keep);
  EXPECT_EQ(tensor.dims, (std::vector<std::int64_t>{2, 3, 4, -1}));
  EXPECT_EQ(tensor.dataType, 1);
  EXPECT_EQ(tensor.key(), "w");
  ASSERT_EQ(tensor.typed.at(4).size(), 2u);
  EXPECT_EQ(tensor.typed.at(4)[0].count(), 4);
  EXPECT_EQ(tensor.typed.at(4)[1].count(), 4);
  ASSERT_TRUE(tensor.raw);
  EXPECT_EQ(std::get<Range>(tensor.raw->value).count(), 2);
  EXPECT_TRUE(tensor.isExternal);
  ASSERT_EQ(tensor.extras.size(), 2u);
  EXPECT_EQ(tensor.extras[0].number, 14);
  EXPECT_EQ(tensor.extras[1].number, 99);
}

// Field 14 marks external data if it is a varint equal to 1; with another wire type it is merely
// kept among the extras. An entry in field 13 is enough by itself, even beside a 14 that says 0.
TEST(Decode, DataLocationCountsOnlyAsAVarintOfOne) {
  Bytes keep;
  EXPECT_FALSE(tensorOf(vfield(14, 0), keep).isExternal);
  EXPECT_FALSE(tensorOf(f32field(14, 1), keep).isExternal);
  EXPECT_EQ(tensorOf(f32field(14, 1), keep).extras.size(), 1u);
  EXPECT_TRUE(tensorOf(cat({bfield(13, {}), vfield(14, 0)}), keep).isExternal);
}

TEST(Decode, PreparableRefusesExternalInitializers) {
  // The second initializer has no name, hence the two spaces in the message. The first one passes,
  // and the error names the one that fails.
  auto bytes = bfield(7, cat({bfield(5, sfield(8, "ok")), bfield(5, vfield(14, 1)), bfield(5, sfield(8, "later"))}));
  EXPECT_EQ(errorOf([&] { Decode::preparable(Source(bytes)); }),
            "initializer  keeps its data in an external file, which the preparation does not read");
  auto fine = bfield(7, bfield(5, sfield(8, "w")));
  auto prepared = Decode::preparable(Source(fine));
  EXPECT_EQ(prepared.graph.initializers.at(0).key(), "w");
  EXPECT_TRUE(prepared.model.graph.has_value());
}

// Field 15 is counted whatever its wire type, so the varint makes three. The counted fields also
// stay in the extras, in wire order with the others, so that encoding can write them back.
TEST(Decode, GraphCountsSparseAndQuantizationEntriesAndKeepsThem) {
  auto bytes = bfield(7, cat({bfield(15, {}), sfield(10, "doc"), vfield(15, 1), bfield(14, {}), bfield(15, {})}));
  auto graph = *Decode::model(Source(bytes)).graph;
  EXPECT_EQ(graph.sparseInitializers, 3);
  EXPECT_EQ(graph.quantizationAnnotations, 1);
  std::vector<std::int64_t> numbers;
  for (const auto& e : graph.extras) numbers.push_back(e.number);
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{15, 10, 15, 14, 15}));
}

// A dimension holds either a value or a name, and the later field on the wire clears the earlier.
// An empty dimension still takes its place in the list with neither set, since dropping it would
// change the rank.
TEST(Decode, DimsKeepTheLastOfValueAndParam) {
  auto shape = cat({bfield(1, cat({vfield(1, 3), sfield(2, "n")})), bfield(1, cat({sfield(2, "n"), vfield(1, 5)})),
                    bfield(1, {}), vfield(3, 1)});
  auto bytes = bfield(7, bfield(11, cat({sfield(1, "x"), bfield(2, bfield(1, cat({vfield(1, 1), bfield(2, shape)})))})));
  auto info = Decode::model(Source(bytes)).graph->inputs.at(0);
  auto dims = info.shape()->dims;
  ASSERT_EQ(dims.size(), 3u);
  EXPECT_FALSE(dims[0].value);
  EXPECT_EQ(dims[0].param, "n");
  EXPECT_EQ(dims[1].value, 5);
  EXPECT_FALSE(dims[1].param);
  EXPECT_FALSE(dims[2].value || dims[2].param);
  EXPECT_EQ(info.elemType(), 1);
}

// The value text is lenient: the invalid byte FF reads as U+FFFD, whereas an attribute name with
// bad UTF-8 is refused. The original byte isn't lost, because the attribute is kept as a range and
// written back from there.
TEST(Decode, AttributeValuesAndLenientStrings) {
  auto attribute = cat({sfield(1, "a"), f32field(2, 0x3F800000), tag(3, 0), varint(static_cast<std::uint64_t>(-2)),
                        bfield(4, hex("61FF")), bfield(5, sfield(8, "t")), f32field(7, 0x40000000),
                        vfield(8, 9), vfield(20, 2)});
  auto bytes = modelWithAttribute(attribute);
  auto node = Decode::model(Source(bytes)).graph->nodes.at(0);
  const auto& a = node.attributes.at(0);
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.f, 1.0f);
  EXPECT_EQ(a.i, -2);
  EXPECT_EQ(a.s, "a\uFFFD");
  EXPECT_EQ(a.t->key(), "t");
  EXPECT_EQ(a.floats, (std::vector<float>{2.0f}));
  EXPECT_EQ(a.ints, (std::vector<std::int64_t>{9}));
  EXPECT_EQ(a.type, 2);
  EXPECT_TRUE(std::holds_alternative<Range>(a.bytes));
  EXPECT_EQ(roundTrip(bytes), bytes);
}

// Canonical form means known fields in ascending order, repeated numbers unpacked, the last of
// several names kept and unknown fields at the end. An attribute that already has this form stays
// a range; any other case listed here is rebuilt.
TEST(Decode, NonCanonicalAttributesGetOwnedCanonicalBytes) {
  struct Case {
    const char* name;
    Bytes attribute;
    std::optional<Bytes> canonical;  // none: kept as a range
  };
  // For the packed ints, 01 and AC02 (1 and 300) each get the tag 40, which is field 8 with wire
  // type 0. The packed floats get 3D, field 7 with wire type 5.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"name i type", cat({sfield(1, "a"), vfield(3, 1), vfield(20, 2)}), std::nullopt},
      {"type before name", cat({vfield(20, 2), sfield(1, "a")}), cat({sfield(1, "a"), vfield(20, 2)})},
      {"name twice", cat({sfield(1, "a"), vfield(3, 1), sfield(1, "b")}), cat({sfield(1, "b"), vfield(3, 1)})},
      {"t twice", cat({sfield(1, "a"), bfield(5, {}), bfield(5, {}), vfield(20, 4)}), std::nullopt},
      {"packed ints", cat({sfield(1, "a"), bfield(8, hex("01 AC02"))}), cat({sfield(1, "a"), hex("4001 40AC02")})},
      {"packed floats", cat({sfield(1, "a"), bfield(7, hex("0000803F 00000040"))}),
       cat({sfield(1, "a"), hex("3D0000803F 3D00000040")})},
      {"unpacked floats", cat({sfield(1, "a"), f32field(7, 1), f32field(7, 2)}), std::nullopt},
      {"unknown in the middle", cat({sfield(1, "a"), vfield(99, 1), vfield(3, 1)}),
       cat({sfield(1, "a"), vfield(3, 1), vfield(99, 1)})},
      {"field 12 is unknown", cat({vfield(12, 1), vfield(20, 2)}), cat({vfield(20, 2), vfield(12, 1)})},
  };
  for (const auto& c : cases) {
    auto bytes = modelWithAttribute(c.attribute);
    auto attribute = Decode::model(Source(bytes)).graph->nodes.at(0).attributes.at(0);
    if (!c.canonical) {
      EXPECT_TRUE(std::holds_alternative<Range>(attribute.bytes)) << c.name;
      EXPECT_EQ(roundTrip(bytes), bytes) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Bytes>(attribute.bytes)) << c.name;
      EXPECT_EQ(std::get<Bytes>(attribute.bytes), *c.canonical) << c.name;
      EXPECT_EQ(roundTrip(bytes), modelWithAttribute(*c.canonical)) << c.name;
    }
  }
}

// Here the attribute isn't nested, so its name starts at offset 0. Name and header take five bytes
// and two floats eight, which leaves the incomplete rest at 13.
TEST(Canonical, PackedFloatsWithAShortRestFail) {
  auto bytes = cat({sfield(1, "a"), bfield(7, hex("0000803F 00000040 0000"))});
  Source source(bytes);
  auto reader = source.reader({0, source.count()});
  std::vector<WireField> fields;
  while (auto f = reader.next()) fields.push_back(*f);
  EXPECT_EQ(errorOf([&] { Canonical::attribute(fields, source); }),
            "malformed ONNX: a fixed field runs past the end at offset 13");
}

// A call without a domain is recorded with an empty one. The domain follows the nodes on the wire,
// so it can't be relied on while they are being read.
TEST(Decode, FunctionsSummariseTheirCalls) {
  auto node1 = cat({sfield(4, "Mul")});
  auto node2 = cat({sfield(4, "Inner"), sfield(7, "local")});
  auto function = cat({sfield(1, "F"), bfield(7, node1), bfield(7, node2), sfield(10, "local"), vfield(99, 1)});
  auto bytes = cat({bfield(25, function), bfield(8, cat({sfield(1, "x"), vfield(2, 3), vfield(9, 9)}))});
  auto model = Decode::model(Source(bytes));
  ASSERT_EQ(model.functions.size(), 1u);
  EXPECT_EQ(model.functions[0].name, "F");
  EXPECT_EQ(model.functions[0].domain, "local");
  EXPECT_EQ(model.functions[0].calls,
            (std::vector<LocalFunction::Call>{{"Mul", ""}, {"Inner", "local"}}));
  EXPECT_EQ(model.opsets.at(0).domain, "x");
  EXPECT_EQ(model.opsets.at(0).version, 3);
  // Unmodelled fields of opsets and functions survive only through their ranges.
  auto encoded = roundTrip(bytes);
  // The function came first in the input, but encoding writes by field number, so the opset in
  // field 8 now precedes it.
  EXPECT_EQ(encoded, cat({bfield(8, cat({sfield(1, "x"), vfield(2, 3), vfield(9, 9)})), bfield(25, function)}));
}

TEST(Decode, HostileInputNeverEscapesAsAnythingButOnnxError) {
  // Every prefix and a few corruptions of a real-shaped model are refused cleanly or decoded.
  auto model = cat({vfield(1, 8), sfield(2, "p"),
                    bfield(7, cat({bfield(1, cat({sfield(1, "x"), sfield(4, "Relu"),
                                                  bfield(5, cat({sfield(1, "a"), vfield(8, 1), vfield(8, 2)}))})),
                                   bfield(5, cat({vfield(1, 2), vfield(2, 1), bfield(9, hex("0000803F0000803F"))})),
                                   bfield(11, cat({sfield(1, "x"), bfield(2, bfield(1, cat({vfield(1, 1)})))}))})),
                    bfield(14, cat({sfield(1, "k"), sfield(2, "v")}))});
  for (std::size_t n = 0; n <= model.size(); ++n) {
    for (std::uint8_t flip : {0x00, 0x80, 0xFF}) {
      Bytes bytes(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
      // A flip of 0x00 leaves the prefix as it is; the other two change its middle byte. The empty
      // prefix has no byte to change.
      if (flip && n > 0) bytes[n / 2] ^= flip;
      Source source(bytes);
      try {
        auto decoded = Decode::model(source);
        // Decoding may succeed on a damaged model, so the result is also encoded, which follows
        // the recorded ranges. An exception of another type would leave the try block and fail the
        // test.
        Encode::model(decoded, source).materialize(source);
      } catch (const OnnxError&) {
      }
      // A separate block makes sure meta runs on the same bytes even when the full decoding has
      // thrown.
      try {
        Decode::meta(source);
      } catch (const OnnxError&) {
      }
    }
  }
  // The undamaged model must survive unchanged, which shows that the loop started from input the
  // decoder really accepts.
  EXPECT_EQ(roundTrip(model), model);
}

}  // namespace
}  // namespace torvane::onnx
