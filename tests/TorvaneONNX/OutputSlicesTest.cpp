/*
 * Checks the two readers that get information out of a model without running it:
 * `OutputSlices::decode`, which turns a pickled dict of Python slices into a list, and
 * `OnnxMeta::read`, which collects inputs, outputs and properties from the protobuf bytes. They
 * meet in `outputSlices()`, where a base64 property of the model is passed to the slice decoder.
 * Pickles are written as hex text and models are put together field by field, so each test
 * controls every byte. Refusals are compared by their full message, including the offset, so
 * rewording an error means changing the tests.
 */
#include "TorvaneONNX/OnnxMeta.h"
#include "TorvaneONNX/OutputSlices.h"
#include "TorvaneONNX/WireBytes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace torvane::onnx {
namespace {

using namespace test;

// Hands the decoder raw pickle bytes, so these cases do not pass through base64.
std::vector<OutputSlice> slices(const std::string& pickleHex) { return OutputSlices::decode(hex(pickleHex)); }

// A dict pickle {"a": slice(<args>)} with the callable named by STACK_GLOBAL.
std::string sliceOf(const std::string& argumentsHex) {
  // The arguments must leave exactly one tuple on the stack, because REDUCE pops that tuple and
  // the callable below it. The result is then stored under "a" and STOP finds the dict as the only
  // value left.
  return "7D 8C0161 8C086275696C74696E73 8C05736C696365 93 " + argumentsHex + " 52 73 2E";
}

// Entries are compared in order, so the decoder has to keep the order of the dict. An absent bound
// stands for Python's None: `slice(-512, None)` has a start and no stop.
const std::vector<OutputSlice> driving = {{"plan", 0, 4955}, {"hidden_state", -512, std::nullopt}, {"lead", 5, 10}};

TEST(OutputSlices, ReadsPicklesOfEveryProtocolPythonWrites) {
  // pickle.dumps({'plan': slice(0, 4955), 'hidden_state': slice(-512, None), 'lead': slice(5, 10, None)}, protocol=p)
  const char* protocol2 =
      "80027d7100285804000000706c616e7101635f5f6275696c74696e5f5f0a736c6963650a71024b004d5b134e877103527104580c000000"
      "68696464656e5f7374617465710568024a00feffff4e4e87710652710758040000006c656164710868024b054b0a4e87710952710a752e";
  const char* protocol4 =
      "80049559000000000000007d94288c04706c616e948c086275696c74696e73948c05736c6963659493944b004d5b134e879452948c0c"
      "68696464656e5f73746174659468044a00feffff4e4e879452948c046c6561649468044b054b0a4e87945294752e";
  EXPECT_EQ(slices(protocol2), driving);
  EXPECT_EQ(slices(protocol4), driving);
  // The first eight hex digits are replaced, which changes only the protocol byte from 04 to 05;
  // the rest of the pickle is shared.
  EXPECT_EQ(slices(std::string("80059559") + (protocol4 + 8)), driving);
}

TEST(OutputSlices, DecodesBase64SkippingOtherCharacters) {
  std::string text =
      "gASVWQAAAAAAAAB9lCiMBHBsYW6UjAhidWlsdGluc5SMBXNsaWNllJOUSwBNWxNOh5RSlIwMaGlkZGVuX3N0YXRllGgESgD+//9OToeUUpSM\n"
      "BGxlYWSUaARLBUsKToeUUpR1Lg==";
  EXPECT_EQ(OutputSlices::decode(text), driving);
  // Line breaks and spaces in the middle of the text must not shift the groups of four characters,
  // so the result stays the same.
  text.insert(20, "\r\n  ");
  EXPECT_EQ(OutputSlices::decode(text), driving);
  EXPECT_EQ(errorOf([] { OutputSlices::decode(std::string_view("")); }),
            "output_slices pickle: the pickle ends without STOP (offset 0)");
  // Text made up of skipped characters passes as base64 and decodes to no bytes. The complaint
  // therefore comes from the pickle reader, at offset 0.
  EXPECT_EQ(errorOf([] { OutputSlices::decode(std::string_view(" \n")); }),
            "output_slices pickle: the pickle ends without STOP (offset 0)");
  // These cover a missing pad, a lone character with three pads, data after a pad, a pad after a
  // full group, and a pad at the start.
  for (const char* bad : {"abc", "a===", "ab=c", "abcd=", "=abc"})
    EXPECT_EQ(errorOf([&] { OutputSlices::decode(std::string_view(bad)); }), "output_slices is not valid base64") << bad;
  EXPECT_EQ(decodeBase64("gAR9lC4="), hex("80047D942E"));
}

TEST(OutputSlices, SliceArgumentsAndBounds) {
  struct Case {
    const char* name;
    std::string pickle;
    std::vector<OutputSlice> expected;
  };
  // One argument is a stop, two are start and stop, and a third is a step that may only be None or
  // 1. Integers are little-endian and signed: the LONG1 byte FF is -1, while FF00 is 255 because
  // its top byte is zero, and a LONG1 of no bytes is 0. In the MEMOIZE case 7 is stored at index
  // 1; MEMOIZE uses the current memo size, also 1, and overwrites it with None, so the fetched
  // step is None and not 7.
  const Case cases[] = {
      {"empty dict", "80 04 7D 2E", {}},
      {"without PROTO, bytes after STOP", "7D 2E FF FF", {}},
      {"stop only", sliceOf("4B05 85"), {{"a", std::nullopt, 5}}},
      {"negative start", sliceOf("4A FDFFFFFF 4E 86"), {{"a", -3, std::nullopt}}},
      {"step one", sliceOf("4B00 4B0A 4B01 87"), {{"a", 0, 10}}},
      {"BININT2 and LONG1", sliceOf("4D FFFF 8A01FF 86"), {{"a", 65535, -1}}},
      {"LONG1 of eight bytes", sliceOf("8A08 0000000000000080 8A00 86"), {{"a", INT64_MIN, 0}}},
      {"LONG1 positive", sliceOf("8A01 7F 8A02 FF00 86"), {{"a", 127, 255}}},
      {"GLOBAL __builtin__", "7D 8C0161 63 5F5F6275696C74696E5F5F0A 736C6963650A 4B02 85 52 73 2E", {{"a", std::nullopt, 2}}},
      {"MEMOIZE replaces a BINPUT index", sliceOf("28 4B07 7101 4E 94 6801 74"), {{"a", 7, std::nullopt}}},
      {"set twice keeps the first place",
       "7D 28 8C0161 8C086275696C74696E73 8C05736C696365 93 94 4B01 85 52 8C0162 6800 4B02 85 52 8C0161 6800 4B03 85 52 75 2E",
       {{"a", std::nullopt, 3}, {"b", std::nullopt, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<OutputSlice> got;
    // The exception is caught here so that a failing case is reported by name and the remaining
    // cases still run.
    try {
      got = slices(c.pickle);
    } catch (const OnnxError& e) {
      ADD_FAILURE() << c.name << ": " << e.message();
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(OutputSlices, RefusesWithTheOffsetOfTheFault) {
  struct Case {
    std::string pickle;
    std::string message;
  };
  // Most offsets count the bytes consumed when the fault is noticed, so a bad protocol byte at
  // position 1 gives offset 2; an unsupported opcode is reported at its own position. Messages
  // without an offset concern a pickle that was read to its end but holds the wrong kind of value.
  // Running out of bytes is reported before an integer's width. A length of 65535 exceeds the
  // whole pickle, while a length of 5 with one byte left in a pickle of ten is merely truncated.
  const Case cases[] = {
      {"80 01", "output_slices pickle: pickle protocol 1; expected 2 to 5 (offset 2)"},
      {"80 06 7D 2E", "output_slices pickle: pickle protocol 6; expected 2 to 5 (offset 2)"},
      {"5D", "output_slices pickle: unsupported opcode 0x5d (']') at offset 0"},
      {"7D 88", "output_slices pickle: unsupported opcode 0x88 at offset 1"},
      {"0A", "output_slices pickle: unsupported opcode 0xa at offset 0"},
      {"4E 28 4E 2E", "output_slices pickle: STOP with 2 values on the stack (offset 4)"},
      {"28 4E 2E", "output_slices pickle: STOP with 1 values on the stack (offset 3)"},
      {"68 05", "output_slices pickle: memo 5 was never stored (offset 1)"},
      {"4E 6A 05000000", "output_slices pickle: memo 5 was never stored (offset 2)"},
      {"7D", "output_slices pickle: the pickle ends without STOP (offset 1)"},
      {"4A 0102", "output_slices pickle: truncated (offset 1)"},
      {"8A 09 000000000000000000", "output_slices pickle: an int wider than 64 bits (offset 2)"},
      {"8A 09 0000", "output_slices pickle: truncated (offset 2)"},
      {"8D FFFF000000000000", "output_slices pickle: a string longer than the pickle (offset 9)"},
      {"8D 0500000000000000 61", "output_slices pickle: truncated (offset 9)"},
      {"8C 02 C328", "output_slices pickle: a string that is not UTF-8 (offset 4)"},
      {"58 01000000", "output_slices pickle: truncated (offset 5)"},
      {"63 616263", "output_slices pickle: GLOBAL without a newline (offset 1)"},
      {"63 610A 62", "output_slices pickle: GLOBAL without a newline (offset 3)"},
      {"63 FF0A", "output_slices pickle: a GLOBAL name that is not UTF-8 (offset 3)"},
      {"4E 4E 93", "output_slices pickle: STACK_GLOBAL needs two strings (offset 3)"},
      {"63 6F730A 73797374656D0A 8C0178 85 52", "output_slices pickle: REDUCE of the global os.system; only builtins.slice is allowed (offset 16)"},
      {"4E 4E 85 52", "output_slices pickle: REDUCE of None; only builtins.slice is allowed (offset 4)"},
      {"8C086275696C74696E73 8C05736C696365 93 4B01 52",
       "output_slices pickle: REDUCE with an int for arguments (offset 21)"},
      {"8C086275696C74696E73 8C05736C696365 93 28 74 52", "output_slices pickle: slice() with 0 arguments (offset 21)"},
      {"7D 28 4E 75", "output_slices pickle: SETITEMS with an odd number of items (offset 4)"},
      {"4E 4E 4E 73", "output_slices pickle: SETITEM on something that is not a dict (offset 4)"},
      {"4E 4E 73", "output_slices pickle: SETITEM on something that is not a dict (offset 3)"},
      {"28 4E 4E 75", "output_slices pickle: SETITEM on something that is not a dict (offset 4)"},
      {"73", "output_slices pickle: pop from an empty stack (offset 1)"},
      {"4E 86", "output_slices pickle: pop from an empty stack (offset 2)"},
      {"4E 28 85", "output_slices pickle: pop past a MARK (offset 3)"},
      {"7D 28 4E 73", "output_slices pickle: pop past a MARK (offset 4)"},
      {"74", "output_slices pickle: no MARK to pop to (offset 1)"},
      {"94", "output_slices pickle: MEMOIZE on an empty stack (offset 1)"},
      {"71", "output_slices pickle: BINPUT on an empty stack (offset 1)"},
      {"72", "output_slices pickle: LONG_BINPUT on an empty stack (offset 1)"},
      {"4E 2E", "output_slices pickle holds None, not a dict"},
      {"4B01 2E", "output_slices pickle holds an int, not a dict"},
      {"7D 4B01 4E 73 2E", "output_slices pickle has an int key; expected str"},
      {"7D 8C0161 4B01 73 2E", "output_slices entry a is an int, not a slice"},
      {sliceOf("4B00 4B0A 4B02 87"), "output_slices entry a has a step; expected None"},
      {sliceOf("8C0178 8C0179 86"), "output_slices entry a has a str for a bound; expected an int or None"},
      {sliceOf("4B00 8C0179 86"), "output_slices entry a has a str for a bound; expected an int or None"},
      {sliceOf("4B00 7D 86"), "output_slices entry a has a dict for a bound; expected an int or None"},
      // A dict that holds itself is refused without leaking.
      {"7D 94 8C0161 6800 73 2E", "output_slices entry a is a dict, not a slice"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { slices(c.pickle); }), c.message) << c.pickle;
}

TEST(OutputSlices, NestingIsBounded) {
  std::string deep = "4E";
  for (int i = 0; i < 1000; ++i) deep += " 85";
  // None counts as one value and each 85 wraps it in one more tuple. After 256 of them there are
  // 257 values, one too many, and 1 + 256 = 257 bytes have been read.
  EXPECT_EQ(errorOf([&] { slices(deep); }), "output_slices pickle: a tuple or slice of more than 256 values in all (offset 257)");
  // Doubling a shared tuple level by level is refused long before comparing it could take long.
  std::string doubling = "4E 94";
  for (int i = 0; i < 40; ++i) doubling += fmt::format(" 68{0:02x} 68{0:02x} 86 94", i);
  // Each round pairs the previous tuple with itself, so the size goes 1, 3, 7 and so on up to 255
  // after seven rounds and 511 in the eighth. The first two bytes, seven rounds of six and the
  // five bytes up to the eighth 86 add up to offset 49. Shared tuples are counted once for each
  // use, which is what stops the growth.
  EXPECT_EQ(errorOf([&] { slices(doubling); }), "output_slices pickle: a tuple or slice of more than 256 values in all (offset 49)");
}

TEST(OnnxMeta, TypeNames) {
  // Codes without a name are not an error: they come back as "unknown" with the number, including
  // negative ones and the 8 and 16 that ONNX itself defines.
  const std::pair<std::int32_t, const char*> cases[] = {
      {1, "float32"}, {2, "uint8"}, {3, "int8"}, {4, "uint16"}, {5, "int16"}, {6, "int32"}, {7, "int64"},
      {9, "bool"}, {10, "float16"}, {11, "float64"}, {12, "uint32"}, {13, "uint64"}, {0, "unknown(0)"},
      {8, "unknown(8)"}, {16, "unknown(16)"}, {-1, "unknown(-1)"}};
  for (auto [code, name] : cases) EXPECT_EQ(OnnxMeta::typeName(code), name);
}

// An empty `type` leaves the type field out completely, which is how the tests describe a value
// with nothing but a name.
Bytes valueInfo(std::string_view name, const Bytes& type) {
  return type.empty() ? sfield(1, name) : cat({sfield(1, name), bfield(2, type)});
}

// `withShape` set to false omits the shape field. That differs from empty `dims`, which writes a
// shape with no dimensions, as a scalar has.
Bytes tensorType(std::uint64_t elem, const Bytes& dims, bool withShape = true) {
  return bfield(1, cat({vfield(1, elem), withShape ? bfield(2, dims) : Bytes{}}));
}

// Returns a complete field 14 of the model, so props can be placed before or after the graph by
// plain concatenation.
Bytes prop(std::string_view key, std::string_view value) { return bfield(14, cat({sfield(1, key), sfield(2, value)})); }

TEST(OnnxMeta, ReadsInputsOutputsAndProps) {
  // Only a dimension with a number keeps its value. The named "batch" and the empty dimension both
  // read as 0, giving {0, 3, 224, 0}.
  auto dims = cat({bfield(1, sfield(2, "batch")), bfield(1, vfield(1, 3)), bfield(1, vfield(1, 224)), bfield(1, {})});
  // "w" is an initializer and is also listed as an input, and it must still appear among the
  // inputs. "bare" has no type and "seq" has one that is not a tensor; both are reported with type
  // 0 and no dimensions instead of being refused.
  auto graph = cat({bfield(1, sfield(4, "Relu")), bfield(5, cat({sfield(8, "w"), bfield(9, Bytes(8, 0))})),
                    bfield(11, valueInfo("x", tensorType(1, dims))), bfield(11, valueInfo("w", tensorType(10, {}, false))),
                    bfield(11, valueInfo("bare", {})), bfield(11, valueInfo("seq", bfield(4, {}))),
                    bfield(12, valueInfo("y", tensorType(7, bfield(1, vfield(1, 5)))))});
  // The same key appears on both sides of the graph. Both entries stay in `props`, which makes
  // three in all, but a lookup by key returns the later one.
  auto bytes = cat({prop("model_checkpoint", "one"), vfield(1, 8), bfield(7, graph), prop("model_checkpoint", "two"),
                    prop("other", "v")});
  auto meta = OnnxMeta::read(bytes);
  EXPECT_EQ(meta.inputs, (std::vector<OnnxMeta::Tensor>{
                             {"x", 1, {0, 3, 224, 0}}, {"w", 10, {}}, {"bare", 0, {}}, {"seq", 0, {}}}));
  EXPECT_EQ(meta.outputs, (std::vector<OnnxMeta::Tensor>{{"y", 7, {5}}}));
  EXPECT_EQ(meta.inputs[2].typeName(), "unknown(0)");
  EXPECT_EQ(meta.props.size(), 3u);
  EXPECT_EQ(meta.modelCheckpoint(), "two");
  EXPECT_EQ(meta.prop("missing"), std::nullopt);
  EXPECT_EQ(errorOf([&] { meta.outputSlices(); }), "output_slices not in model metadata_props");

  auto withSlices = cat({prop("output_slices", "gAR9lC4=")});
  EXPECT_TRUE(OnnxMeta::read(withSlices).outputSlices().empty());
  EXPECT_EQ(errorOf([] { OnnxMeta::read(Bytes(prop("output_slices", "%%%"))).outputSlices(); }),
            "output_slices pickle: the pickle ends without STOP (offset 0)");
}

TEST(OnnxMeta, ModelWithoutGraphStillListsProps) {
  auto meta = OnnxMeta::read(prop("k", "v"));
  EXPECT_TRUE(meta.inputs.empty() && meta.outputs.empty());
  EXPECT_EQ(meta.props, (std::vector<OnnxMeta::Prop>{{"k", "v"}}));
}

TEST(OnnxMeta, MalformedFieldsAreRefused) {
  EXPECT_EQ(errorOf([] { OnnxMeta::read(vfield(7, 1)); }),
            "malformed ONNX: ModelProto.graph (field 7) has wire type 0 at offset 0");
  // The offset counts from the start of the model and not of the graph: the graph's tag and length
  // take two bytes, so its first field is at 2.
  EXPECT_EQ(errorOf([] { OnnxMeta::read(bfield(7, vfield(12, 1))); }),
            "malformed ONNX: GraphProto.output (field 12) has wire type 0 at offset 2");
  EXPECT_EQ(errorOf([] { OnnxMeta::read(vfield(14, 1)); }),
            "malformed ONNX: ModelProto.metadata_props (field 14) has wire type 0 at offset 0");
  // The field claims five bytes and only one follows, so the length has to be checked before the
  // contents are read.
  EXPECT_EQ(errorOf([] { OnnxMeta::read(hex("3A 05 00")); }),
            "malformed ONNX: field 7 at offset 0 runs past the end of its message");
  // Nodes are passed over by their lengths, never decoded.
  EXPECT_NO_THROW(OnnxMeta::read(bfield(7, bfield(1, hex("FFFFFF")))));
}

TEST(OnnxMeta, ReadsFilesByMappingThem) {
  // The process id in the folder name keeps test processes that run at the same time from writing
  // over each other's files.
  auto folder = std::filesystem::temp_directory_path() / ("onnx-meta-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto empty = folder / "empty.onnx";
  std::ofstream(empty).close();
  // A file of zero bytes is a valid empty message and must give the same result as a default
  // `OnnxMeta`, not an error.
  EXPECT_EQ(OnnxMeta::read(empty), OnnxMeta{});
  auto model = folder / "model.onnx";
  {
    // The inner scope closes the stream, which flushes the bytes to disk before the file is read
    // below.
    std::ofstream out(model, std::ios::binary);
    auto bytes = prop("model_checkpoint", "c");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(OnnxMeta::read(model).modelCheckpoint(), "c");
  // Failures of the file system, a missing file as well as a folder in place of one, surface as
  // `std::system_error`, so callers can tell them apart from malformed ONNX data.
  EXPECT_THROW(OnnxMeta::read(folder / "missing.onnx"), std::system_error);
  EXPECT_THROW(OnnxMeta::read(folder), std::system_error);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace torvane::onnx
