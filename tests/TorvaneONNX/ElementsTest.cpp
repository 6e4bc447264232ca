/*
 * Checks how a tensor's stored elements are read as little-endian bytes, counted, and converted to
 * and from integers and floats. Most cases build ONNX wire bytes by hand, wrap them in a minimal
 * model and send them through Decode::model, so the Elements calls see a tensor as decoding leaves
 * it. A decoded tensor is read together with a Source over the same bytes, which is why the two
 * travel in one struct. Refusals are compared by their full message text, so rewording one breaks
 * these tests.
 */
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/WireBytes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace torvane::onnx {
namespace {

using namespace test;

// A decoded tensor named "w" whose body is given; the bytes stay alive in `file`.
struct Decoded {
  Bytes file;
  Tensor tensor;
  // Built on demand from this object's own buffer, so it refers to the right bytes even after the
  // struct has been returned or copied.
  Source source() const { return Source(file); }
};

// Field 7 is the model's graph and field 5 the graph's initializer. The name comes first although
// its field number, 8, is higher than those in most bodies, so decoding must not depend on field
// order. For these short bodies the two headers take 4 bytes and the name 3, which puts the body
// at offset 7.
Decoded decoded(const Bytes& body) {
  Decoded d;
  d.file = bfield(7, bfield(5, cat({sfield(8, "w"), body})));
  d.tensor = Decode::model(Source(d.file)).graph->initializers.at(0);
  return d;
}

// Joins the varints without tags; the caller wraps them in a bfield to get a packed repeated
// field. A negative number has to be cast to uint64 first and then takes ten bytes.
Bytes packedVarints(std::initializer_list<std::uint64_t> values) {
  Bytes out;
  for (auto v : values) {
    auto b = varint(v);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(Elements, TypedFieldOfEachType) {
  // The second number is the field that holds the values when there is no raw_data. Having one
  // does not make a type readable: 22 maps to field 5 here, yet littleEndian refuses it below.
  const std::pair<std::int32_t, std::optional<std::int64_t>> cases[] = {
      {1, 4}, {14, 4}, {2, 5}, {9, 5}, {10, 5}, {16, 5}, {17, 5}, {22, 5}, {26, 5}, {7, 7}, {11, 10}, {15, 10},
      {12, 11}, {13, 11}, {0, std::nullopt}, {8, std::nullopt}, {27, std::nullopt}, {-3, std::nullopt}};
  for (auto [type, field] : cases) EXPECT_EQ(Elements::typedField(type), field) << type;
}

TEST(Elements, LittleEndianFromTypedData) {
  struct Case {
    const char* name;
    Bytes body;
    Bytes expected;
  };
  // Small types travel as whole varints and are cut to their element size: 0x3C00 becomes the two
  // bytes 00 3C, and the ten-byte -1 becomes four bytes FF. A field that occurs both unpacked and
  // packed is joined in file order. A zero dimension needs no data, so it gives empty bytes and no
  // error.
  const Case cases[] = {
      {"float16 in int32_data", cat({vfield(1, 2), vfield(2, 10), bfield(5, packedVarints({0x3C00, 0xC000}))}),
       hex("003C 00C0")},
      {"int32 -1 as ten bytes", cat({vfield(1, 1), vfield(2, 6), vfield(5, static_cast<std::uint64_t>(-1))}),
       hex("FFFFFFFF")},
      {"bool", cat({vfield(1, 3), vfield(2, 9), bfield(5, packedVarints({1, 0, 1}))}), hex("01 00 01")},
      {"float_data in two runs", cat({vfield(1, 2), vfield(2, 1), f32field(4, 0x3F800000), bfield(4, hex("00000040"))}),
       hex("0000803F 00000040")},
      {"int64", cat({vfield(1, 2), vfield(2, 7), bfield(7, packedVarints({1, static_cast<std::uint64_t>(-2)}))}),
       hex("0100000000000000 FEFFFFFFFFFFFFFF")},
      {"uint64", cat({vfield(1, 1), vfield(2, 13), vfield(11, 0x8000000000000000ull)}), hex("0000000000000080")},
      {"raw wins", cat({vfield(1, 2), vfield(2, 7), bfield(9, hex("0100000000000000 0200000000000000"))}),
       hex("0100000000000000 0200000000000000")},
      {"dims [0] without data", cat({vfield(1, 0), vfield(2, 1)}), {}},
  };
  for (const auto& c : cases) {
    auto d = decoded(c.body);
    EXPECT_EQ(Elements::littleEndian(d.tensor, d.source()), c.expected) << c.name;
  }
}

TEST(Elements, LittleEndianRefusals) {
  struct Case {
    Bytes body;
    std::string message;
  };
  // Empty dims mean a scalar, so a float without data still lacks 4 bytes. The external-data check
  // comes before the type check, as the string tensor shows, and the type check before the size
  // check. In the last case the body starts at offset 7, its truncated varint is the byte at 13,
  // and the file ends at 14.
  const Case cases[] = {
      {cat({vfield(1, 3), vfield(2, 7), bfield(9, Bytes(16, 0))}),
       "initializer w has 16 bytes of data where its dims [3] need 24"},
      {vfield(2, 1), "initializer w has 0 bytes of data where its dims [] need 4"},
      {cat({vfield(1, 2), vfield(2, 8)}), "initializer w has element type 8, which the preparation cannot read"},
      {cat({vfield(1, 2), vfield(2, 22), vfield(5, 1)}),
       "initializer w has element type 22, which the preparation cannot read"},
      {cat({vfield(2, 8), vfield(14, 1)}),
       "initializer w keeps its data in an external file, which the preparation does not read"},
      {cat({vfield(1, 1ull << 62), vfield(1, 1ull << 62), vfield(2, 1)}),
       "initializer w has dims [4611686018427387904, 4611686018427387904], whose byte count does not fit 64 bits"},
      {cat({vfield(1, 1), vfield(2, 6), bfield(5, hex("80"))}), "malformed ONNX: a varint runs past the end at offset 14"},
  };
  for (const auto& c : cases) {
    auto d = decoded(c.body);
    EXPECT_EQ(errorOf([&] { Elements::littleEndian(d.tensor, d.source()); }), c.message);
  }
  // Both lazy weights would yield the 4 bytes a scalar float needs, so their sizes cannot be the
  // cause of the refusal. An empty Source is enough because the refusal comes before any bytes are
  // read.
  Tensor lazy;
  lazy.name = "t";
  lazy.dataType = 1;
  lazy.raw = Tensor::Data{Transpose{{Bytes(4)}, 1, 1, 4}};
  EXPECT_EQ(errorOf([&] { Elements::littleEndian(lazy, Source()); }),
            "initializer t is being transposed and has no bytes yet");
  lazy.raw = Tensor::Data{Widen{{Bytes(2)}, 1}};
  EXPECT_EQ(errorOf([&] { Elements::littleEndian(lazy, Source()); }),
            "initializer t is being widened to fp32 and has no bytes yet");
}

TEST(Elements, TypedCount) {
  // Twelve bytes hold three 4-byte floats. Read as type 14, whose elements take 8 bytes, the same
  // run holds one whole element, and the remaining 4 bytes are not counted.
  auto floats = decoded(cat({vfield(2, 1), bfield(4, Bytes(12, 0))}));
  EXPECT_EQ(Elements::typedCount(floats.tensor, floats.source()), 3);
  floats.tensor.dataType = 14;
  EXPECT_EQ(Elements::typedCount(floats.tensor, floats.source()), 1);
  // Varints are counted by where they end, not by bytes: 96 01 is one value (150) and 05 the
  // second.
  auto ints = decoded(cat({vfield(2, 6), bfield(5, hex("96 01 05"))}));
  EXPECT_EQ(Elements::typedCount(ints.tensor, ints.source()), 2);
  // Strings have no typed field in this scheme, so the data lying in field 4 is ignored.
  auto strings = decoded(cat({vfield(2, 8), bfield(4, Bytes(12, 0))}));
  EXPECT_EQ(Elements::typedCount(strings.tensor, strings.source()), 0);
}

TEST(Elements, IntegersSignAndZeroExtend) {
  EXPECT_EQ(Elements::integers(hex("FF"), 3, "x"), (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(Elements::integers(hex("FF"), 2, "x"), (std::vector<std::int64_t>{255}));
  // A uint64 above the int64 maximum keeps its bit pattern and comes out negative; it is not
  // refused.
  EXPECT_EQ(Elements::integers(hex("FFFFFFFFFFFFFFFF"), 13, "x"), (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(Elements::integers(hex("FEFF 0080"), 5, "x"), (std::vector<std::int64_t>{-2, -32768}));
  EXPECT_EQ(Elements::integers(hex("FFFFFFFF"), 12, "x"), (std::vector<std::int64_t>{4294967295}));
  // Bool is also stored as one byte per element, but it does not count as an integer type.
  EXPECT_EQ(errorOf([] { Elements::integers(hex("00"), 9, "x"); }), "x: element type 9 is not an integer type");

  auto floats = decoded(cat({vfield(2, 1), bfield(9, Bytes(4, 0))}));
  EXPECT_EQ(errorOf([&] { Elements::integers(floats.tensor, floats.source()); }),
            "initializer w has element type 1, not an integer type");
  auto int64s = decoded(cat({vfield(1, 2), vfield(2, 7), bfield(7, packedVarints({3, static_cast<std::uint64_t>(-4)}))}));
  EXPECT_EQ(Elements::integers(int64s.tensor, int64s.source()), (std::vector<std::int64_t>{3, -4}));
}

TEST(Elements, EncodeIntegersChecksTheRange) {
  EXPECT_EQ(errorOf([] { Elements::encode(std::vector<std::int64_t>{128}, 3, "idx"); }),
            "idx: 128 does not fit element type 3");
  EXPECT_EQ(Elements::encode(std::vector<std::int64_t>{-128}, 3, "idx"), hex("80"));
  EXPECT_EQ(Elements::encode(std::vector<std::int64_t>{65535}, 4, "idx"), hex("FFFF"));
  // Negative values are refused for the narrower unsigned types, but uint64 below accepts -1 as
  // all ones, the inverse of how integers() reads it.
  EXPECT_EQ(errorOf([] { Elements::encode(std::vector<std::int64_t>{-1}, 4, "idx"); }),
            "idx: -1 does not fit element type 4");
  EXPECT_EQ(Elements::encode(std::vector<std::int64_t>{-1}, 13, "idx"), hex("FFFFFFFFFFFFFFFF"));
  EXPECT_EQ(Elements::encode(std::vector<std::int64_t>{4294967295}, 12, "idx"), hex("FFFFFFFF"));
  EXPECT_EQ(errorOf([] { Elements::encode(std::vector<std::int64_t>{1}, 1, "idx"); }),
            "idx: element type 1 is not an integer type");
}

TEST(Elements, FloatsAndTheirEncoding) {
  // The type 16 pattern 0x3F80 is the upper half of the float 0x3F800000, which is 1.0.
  EXPECT_EQ(Elements::floats(hex("803F"), 16, "x"), (std::vector<float>{1.0f}));
  EXPECT_EQ(Elements::floats(hex("003C"), 10, "x"), (std::vector<float>{1.0f}));
  // Only whole elements are converted: the fifth byte is dropped without an error.
  EXPECT_EQ(Elements::floats(hex("0000803F 00"), 1, "x"), (std::vector<float>{1.0f}));
  EXPECT_EQ(Elements::floats(hex("000000000000F03F"), 11, "x"), (std::vector<float>{1.0f}));
  EXPECT_EQ(errorOf([] { Elements::floats(hex("00000000"), 6, "x"); }), "x: element type int32 is not a float type");
  EXPECT_EQ(errorOf([] { Elements::floats(hex("00000000"), 14, "x"); }),
            "x: element type unknown(14) is not a float type");

  EXPECT_EQ(Elements::encode(std::vector<float>{0.1f}, 10), hex("662E"));
  EXPECT_EQ(Elements::encode(std::vector<float>{1.0f}, 11), hex("000000000000F03F"));
  EXPECT_EQ(Elements::encode(std::vector<float>{1.0f}, 1), hex("0000803F"));
  // Type 16 can be read but not written. Asking for it is a std::logic_error, unlike the refusals
  // above, which are matched by message.
  EXPECT_THROW(Elements::encode(std::vector<float>{1.0f}, 16), std::logic_error);
}

}  // namespace
}  // namespace torvane::onnx
