/*
 * Checks the lowest layer of the codec on small hand-built byte strings: reading protobuf fields,
 * refusing malformed ones, and writing fields back. A `Source` wraps the bytes and hands out a
 * reader for a range; the reader yields fields that hold offsets into those bytes, so a field's
 * range means something only together with its source. `Encoded` works the other way, collecting
 * pieces that are owned bytes, ranges of a source or transposes still to be computed, and it needs
 * the same source again to materialize ranges. `FieldCursor` joins the two by putting raw fields
 * from the input back among newly written ones. Ranges are half-open throughout, and error texts
 * are compared in full, offsets included, in most refusals.
 */
#include "TorvaneONNX/Encoded.h"
#include "TorvaneONNX/Protobuf.h"
#include "TorvaneONNX/WireBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvane::onnx {
namespace {

using namespace test;

// Reads every field of the bytes, for error checks.
std::vector<WireField> readAll(const Bytes& bytes) {
  Source source(bytes);
  auto reader = source.reader({0, source.count()});
  std::vector<WireField> fields;
  while (auto f = reader.next()) fields.push_back(*f);
  return fields;
}

TEST(ProtoReader, EmptyRangeHasNoField) {
  Bytes bytes{0x08, 0x01};
  Source source(bytes);
  // The range is empty although the file has a byte left at offset 1, so the end must come from
  // the range and not from the file.
  auto reader = source.reader({1, 1});
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.next().has_value());
}

TEST(ProtoReader, ReadsEachWireType) {
  // The fields start at offsets 0, 3, 12 and 17, and the whole is 22 bytes long: three for the
  // varint field, nine for the fixed64, five for the string and five for the fixed32.
  auto bytes = cat({vfield(1, 150), tag(2, 1), hex("0102030405060708"), sfield(3, "abc"), tag(4, 5), hex("78563412")});
  auto fields = readAll(bytes);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].value, 150u);
  // `payload` leaves out the tag byte, while `whole()` includes it. For a bytes field the length
  // is left out as well: tag at 12, length at 13, payload from 14 up to 17.
  EXPECT_EQ(fields[0].payload, (Range{1, 3}));
  EXPECT_EQ(fields[0].whole(), (Range{0, 3}));
  EXPECT_EQ(fields[1].wire, Wire::fixed64);
  // Fixed fields are little-endian, so the first byte, 01, becomes the lowest.
  EXPECT_EQ(fields[1].value, 0x0807060504030201u);
  EXPECT_EQ(fields[2].wire, Wire::bytes);
  EXPECT_EQ(fields[2].value, 0u);
  EXPECT_EQ(fields[2].payload, (Range{14, 17}));
  EXPECT_EQ(fields[3].value, 0x12345678u);
  EXPECT_EQ(fields[3].end, static_cast<std::int64_t>(bytes.size()));
}

struct ErrorCase {
  const char* name;
  Bytes bytes;
  std::string message;
};

// The offset in a message depends on the fault. A bad tag or an overlong bytes field gives the
// position of its tag, a cut varint the place where the next byte was needed, and a cut fixed
// field the start of its payload. The 2^32 tag has field number 2^32 / 8 = 536870912, one above
// the largest allowed, and sits at offset 2 behind a two-byte field.
TEST(ProtoReader, RefusesMalformedFieldsWithTheirOffsets) {
  const ErrorCase cases[] = {
      {"field number 0", hex("00"), "malformed ONNX: field number 0 at offset 0"},
      {"tag of 2^32", cat({vfield(1, 1), varint(std::uint64_t{1} << 32), hex("00")}),
       "malformed ONNX: field number 536870912 at offset 2"},
      {"wire type 6", hex("0E"), "malformed ONNX: wire type 6 at offset 0"},
      {"wire type 7", hex("0801 0F"), "malformed ONNX: wire type 7 at offset 2"},
      {"end group alone", hex("0C"), "malformed ONNX: an end-group tag with no group at offset 0"},
      {"varint cut", hex("08 80"), "malformed ONNX: a varint runs past the end at offset 2"},
      {"varint of eleven bytes", hex("08 FFFFFFFFFFFFFFFFFF81 01"), "malformed ONNX: a varint longer than ten bytes at offset 11"},
      {"fixed cut", hex("0D 0102"), "malformed ONNX: a fixed field runs past the end at offset 1"},
      {"bytes too long", hex("0801 1204 616263"), "malformed ONNX: field 2 at offset 2 runs past the end of its message"},
      {"group never closed", hex("0B 0801"), "malformed ONNX: group 1 is never closed"},
      {"group mismatched", hex("0B 14"), "malformed ONNX: mismatched end-group at offset 1"},
      {"group field too long", hex("0B 1205 00"), "malformed ONNX: a group field runs past the end"},
      {"group wire type 6", hex("0B 0E 0C"), "malformed ONNX: wire type 6 at offset 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { readAll(c.bytes); }), c.message) << c.name;
}

TEST(ProtoReader, AcceptsTheLargestFieldNumber) {
  auto bytes = cat({tag(536870911, 5), hex("00000000")});
  // 536870911 is 2^29 - 1; shifted left by three bits, the tag fills 32 bits and takes five varint
  // bytes, and the fixed32 payload adds four.
  EXPECT_EQ(bytes.size(), 9u);
  auto fields = readAll(bytes);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].number, 536870911);
}

TEST(ProtoReader, TenByteVarintKeepsBitSixtyThree) {
  Bytes bytes = hex("FFFFFFFFFFFFFFFFFF01");
  Source source(bytes);
  auto reader = source.reader({0, source.count()});
  // Nine bytes carry 63 bits, so the tenth supplies just bit 63.
  EXPECT_EQ(reader.varint(), ~std::uint64_t{0});
  Bytes high = hex("80808080808080808001");
  auto r2 = Source(high).reader({0, 10});
  EXPECT_EQ(r2.varint(), std::uint64_t{1} << 63);
}

TEST(ProtoReader, VarintStopsAtTheEndOfItsMessageNotTheFile) {
  Bytes bytes = hex("80 80 01");
  Source source(bytes);
  // The byte at offset 2 would complete the varint, but it lies outside the message. A reader
  // bounded by the file would wrongly take it.
  auto reader = source.reader({0, 2});
  EXPECT_EQ(errorOf([&] { reader.varint(); }), "malformed ONNX: a varint runs past the end at offset 2");
}

TEST(ProtoReader, LengthEqualToTheRestEndsAtTheEnd) {
  auto ok = sfield(2, "abcd");
  auto fields = readAll(ok);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].end, static_cast<std::int64_t>(ok.size()));
  Bytes longer = ok;
  // Byte 1 is the length. Raised from 4 to 5 over the same four bytes of payload, it points one
  // byte past the end.
  longer[1] = 5;
  EXPECT_EQ(errorOf([&] { readAll(longer); }), "malformed ONNX: field 2 at offset 0 runs past the end of its message");
}

TEST(ProtoReader, SkipsNestedGroupsWithFieldZero) {
  // Group 1 { group 2 { field 0 varint } } then field 3.
  auto bytes = cat({hex("0B 13 00 05 14 0C"), vfield(3, 7)});
  auto fields = readAll(bytes);
  ASSERT_EQ(fields.size(), 2u);
  // The group comes back as one field. Field number 0 is refused at the top level but passed over
  // inside a group being skipped.
  EXPECT_EQ(fields[0].wire, Wire::startGroup);
  EXPECT_EQ(fields[0].value, 0u);
  // The payload is an empty range at the group's end, so the group's contents are reachable only
  // through `whole()`, which spans all six bytes from the opening tag to the closing one.
  EXPECT_EQ(fields[0].payload, (Range{6, 6}));
  EXPECT_EQ(fields[0].whole(), (Range{0, 6}));
  EXPECT_EQ(fields[1].value, 7u);
}

// 0x0B opens group 1 and 0x0C closes it. Five thousand balanced levels must read as a single
// field, which puts the depth limit at 5000 or more.
TEST(ProtoReader, DeepGroupsNeitherRecurseNorRunAway) {
  Bytes deep;
  for (int i = 0; i < 5000; ++i) deep.push_back(0x0B);
  for (int i = 0; i < 5000; ++i) deep.push_back(0x0C);
  EXPECT_EQ(readAll(deep).size(), 1u);
  // These groups are never closed either, yet the depth error is expected, so the limit has to be
  // checked as groups open and not once the bytes have run out.
  Bytes tooDeep(ProtoReader::maxGroupDepth + 1, 0x0B);
  EXPECT_THAT(errorOf([&] { readAll(tooDeep); }), testing::StartsWith("malformed ONNX: groups nested deeper than"));
}

TEST(WireField, AppendVarintsTakesPackedAndUnpacked) {
  // The fields start at offsets 0, 2, 4 and 9. The third holds 1 and 300 packed in three bytes,
  // and the last has a wire type that cannot carry varints.
  auto bytes = cat({bfield(1, {}), vfield(1, 5), bfield(1, cat({varint(1), varint(300)})), f32field(1, 0)});
  Source source(bytes);
  auto fields = readAll(bytes);
  std::vector<std::uint64_t> values;
  // An empty packed field is valid and adds nothing. Later calls append to the same vector, so
  // packed and unpacked values end up in one list in file order.
  fields[0].appendVarints(values, source, "X.y");
  EXPECT_TRUE(values.empty());
  fields[1].appendVarints(values, source, "X.y");
  fields[2].appendVarints(values, source, "X.y");
  EXPECT_EQ(values, (std::vector<std::uint64_t>{5, 1, 300}));
  EXPECT_EQ(errorOf([&] { fields[3].appendVarints(values, source, "X.y"); }),
            "malformed ONNX: X.y (field 1) has wire type 5 at offset 9");
}

TEST(Source, StringIsStrictUtf8) {
  Bytes bytes = hex("41 C3 28 E2 82 AC");
  Source source(bytes);
  // C3 opens a two-byte sequence, but 28 is no continuation byte. The error gives the offset where
  // the string starts.
  EXPECT_EQ(errorOf([&] { source.string({1, 3}); }), "malformed ONNX: a string at offset 1 is not valid UTF-8");
  EXPECT_EQ(source.string({3, 6}), "\u20AC");
  EXPECT_EQ(source.string({2, 2}), "");
  // The lenient reading replaces just the bad byte and goes on with the next one, so the 28
  // survives as "(".
  EXPECT_EQ(lenientUtf8(source.slice({0, 3})), "A\uFFFD(");
}

TEST(Encoded, WritesVarintsAndTags) {
  struct Case {
    std::function<void(Encoded&)> write;
    Bytes bytes;
  };
  // 128 needs a second byte because each one carries seven bits, lowest first. A negative integer
  // is written as its 64-bit pattern and so takes ten bytes. An empty message still gets its
  // length byte, 00.
  const Case cases[] = {
      {[](Encoded& e) { e.varint(0); }, hex("00")},
      {[](Encoded& e) { e.varint(127); }, hex("7F")},
      {[](Encoded& e) { e.varint(128); }, hex("8001")},
      {[](Encoded& e) { e.intField(1, -1); }, hex("08 FFFFFFFFFFFFFFFFFF01")},
      {[](Encoded& e) { e.tag(1, Wire::bytes); }, hex("0A")},
      {[](Encoded& e) { e.stringField(2, "hi"); }, hex("12 02 6869")},
      {[](Encoded& e) { e.message(3, Encoded()); }, hex("1A 00")},
  };
  for (const auto& c : cases) {
    Encoded e;
    c.write(e);
    EXPECT_EQ(e.materialize(Source()), c.bytes);
    // `count()` must agree with the bytes really produced, since enclosing messages take their
    // length prefix from it.
    EXPECT_EQ(e.count(), static_cast<std::int64_t>(c.bytes.size()));
  }
}

TEST(Encoded, CopiesShortRangesAndReferencesLongOnes) {
  Bytes file(10000, 0xAB);
  Source source(file);
  Encoded small;
  // 4095 bytes are copied into an owned piece, while the range {10, 4106}, exactly 4096 bytes,
  // stays a reference to the source. These two calls pin the threshold from both sides.
  small.source({0, 4095}, source);
  ASSERT_EQ(small.allPieces().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Bytes>(small.allPieces()[0].value));
  EXPECT_EQ(small.count(), 4095);

  Encoded large;
  large.byte(1);
  large.source({10, 4106}, source);
  large.byte(2);
  auto pieces = large.allPieces();
  // The bytes before and after the reference stay separate pieces, which keeps the output in
  // order: 1 + 4096 + 1 = 4098.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(std::get<Bytes>(pieces[0].value), Bytes{1});
  EXPECT_EQ(std::get<Range>(pieces[1].value), (Range{10, 4106}));
  EXPECT_EQ(std::get<Bytes>(pieces[2].value), Bytes{2});
  EXPECT_EQ(large.count(), 4098);
  EXPECT_TRUE(Encoded().allPieces().empty());
}

TEST(Encoded, NestedLengthsCountLazyWeightsBeforeTheyExist) {
  Encoded tensor;
  tensor.tag(9, Wire::bytes);
  // 768 × 256 elements of two bytes make 393216 bytes. No data backs the range here: the lengths
  // must come from the dimensions alone.
  Transpose t{{Range{0, 393216}}, 768, 256, 2};
  tensor.varint(static_cast<std::uint64_t>(t.byteCount()));
  tensor.transposed(t);
  tensor.stringField(8, "w");
  Encoded graph;
  graph.stringField(2, "g");
  graph.message(5, std::move(tensor));
  // In order: the name field, the tag and length of field 5, the tag and length of field 9, the
  // weight, and the "w" field. Both lengths lie between 2^14 and 2^21, so each takes three varint
  // bytes. The inner message is 1 + 3 + 393216 + 3 = 393223 bytes long.
  EXPECT_EQ(graph.count(), 3 + 1 + 3 + 1 + 3 + 393216 + 3);
  auto pieces = graph.allPieces();
  // Nesting moves the inner pieces over without merging them: the graph's header and the tensor's
  // header stay two neighbouring pieces.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(std::get<Bytes>(pieces[0].value), cat({sfield(2, "g"), tag(5, 2), varint(393223)}));
  EXPECT_EQ(std::get<Bytes>(pieces[1].value), cat({tag(9, 2), varint(393216)}));
  EXPECT_TRUE(std::holds_alternative<Transpose>(pieces[2].value));
  EXPECT_EQ(std::get<Bytes>(pieces[3].value), sfield(8, "w"));
}

TEST(FieldCursor, PlacesKnownFieldsByNumberAndUnknownLast) {
  auto bytes = cat({vfield(3, 1), vfield(99, 2), vfield(3, 3)});
  auto fields = readAll(bytes);
  std::vector<RawField> extras;
  for (const auto& f : fields) extras.push_back({f.number, f.whole()});
  Source source(bytes);
  // The list names the field numbers that have a place of their own. 99 is not in it, so that
  // field has to wait for `rest`.
  FieldCursor cursor(extras, {1, 2, 3, 4});
  Encoded out;
  // The bound is exclusive: field 3 comes out only with `upTo(4)`, and then both of its
  // occurrences in input order.
  cursor.upTo(3, out, source);
  EXPECT_EQ(out.count(), 0);
  cursor.upTo(4, out, source);
  EXPECT_EQ(out.materialize(source), cat({vfield(3, 1), vfield(3, 3)}));
  // Even a bound above 99 does not release the unknown field, so the count stays at two fields of
  // two bytes.
  cursor.upTo(1000, out, source);
  EXPECT_EQ(out.count(), 4);
  cursor.rest(out, source);
  EXPECT_EQ(out.materialize(source), cat({vfield(3, 1), vfield(3, 3), vfield(99, 2)}));
}

}  // namespace
}  // namespace torvane::onnx
