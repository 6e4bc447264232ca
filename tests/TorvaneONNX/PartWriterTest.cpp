// The part writer and the writing half of the CoreML preparation: streamed pieces, banded
// transposes and widening, atomic replacement, cache keys and progress.
#include "TorvaneONNX/CoreMLPreparation.h"
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneONNX/PartWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace torvane::onnx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test works in a directory of its own, named from the process id and the test's name, so
// test processes running side by side do not see each other's files. Several tests compare the
// whole directory listing, which only works because nothing else writes there.
class PartWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("partwriter-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that never reached TearDown may have left under a reused process id; such
    // files would show up in listing().
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so the names are sorted before a test compares
    // them in sequence.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

// Lays each value out as four bytes, lowest first, whatever the host's byte order: 'a' (0x61)
// becomes 61 00 00 00.
Bytes words32(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  return out;
}

TEST_F(PartWriterTest, EmptyEncodingGivesAnEmptyFileWithoutProgress) {
  Encoded encoded;
  int calls = 0;
  PartWriter::write(encoded, Source(), dir / "model.onnx", [&](std::int64_t) { ++calls; });
  // With no pieces to write the target is still created, at zero length. The progress callback
  // stays silent, and the listing shows no helper file left beside the result.
  EXPECT_EQ(fs::file_size(dir / "model.onnx"), 0u);
  EXPECT_EQ(calls, 0);
  EXPECT_THAT(listing(), ElementsAre("model.onnx"));
}

TEST_F(PartWriterTest, TransposesFourByteElements) {
  // a b / c d / e f  ->  a c e / b d f
  Encoded encoded;
  // The fields after the data are source rows, source columns and bytes per element, so 3 x 2
  // elements of 4 bytes match the 24 bytes given.
  encoded.transposed(Transpose{{words32({'a', 'b', 'c', 'd', 'e', 'f'})}, 3, 2, 4});
  PartWriter::write(encoded, Source(), dir / "w.onnx");
  EXPECT_EQ(read(dir / "w.onnx"), words32({'a', 'c', 'e', 'b', 'd', 'f'}));
}

TEST_F(PartWriterTest, TransposesOddElementSizesByteWise) {
  // Three-byte elements match no integer width, so each must be moved as a group of bytes that
  // keeps its inner order. Element (1, 0) starts at source byte 9 and lands at output byte (0 * 2
  // + 1) * 3 = 3.
  Bytes raw(2 * 3 * 3);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  Encoded encoded;
  encoded.transposed(Transpose{{raw}, 2, 3, 3});
  PartWriter::write(encoded, Source(), dir / "w.onnx");
  auto out = read(dir / "w.onnx");
  ASSERT_EQ(out.size(), raw.size());
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(out[(c * 2 + r) * 3 + b], raw[(r * 3 + c) * 3 + b]);
}

TEST_F(PartWriterTest, LargeTransposeMatchesTheInMemoryTransposeAcrossBands) {
  // One output row is 3 MiB, so each band holds a single row.
  std::int64_t rows = 3 << 20, cols = 3;
  Bytes raw(static_cast<std::size_t>(rows * cols));
  // The i * 7 part repeats every 256 bytes; adding i >> 9 makes neighbouring 512-byte blocks
  // differ, so a block taken from next to its proper place changes the result.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  Transpose t{{raw}, rows, cols, 1};
  Encoded encoded;
  encoded.transposed(t);
  std::vector<std::int64_t> totals;
  PartWriter::write(encoded, Source(), dir / "w.onnx", [&](std::int64_t n) { totals.push_back(n); });
  EXPECT_EQ(read(dir / "w.onnx"), t.produce(Source()));
  // Progress reports running totals, not increments: one call per band, at 3145728, 6291456 and
  // 9437184 bytes.
  EXPECT_THAT(totals, ElementsAre(rows, 2 * rows, 3 * rows));
}

TEST_F(PartWriterTest, EmptyTransposeWritesNothing) {
  Encoded encoded;
  // Zero rows times five columns needs zero bytes, so the empty data passes the size check and the
  // result is an empty file rather than an error.
  encoded.transposed(Transpose{{Bytes{}}, 0, 5, 4});
  PartWriter::write(encoded, Source(), dir / "w.onnx");
  EXPECT_EQ(fs::file_size(dir / "w.onnx"), 0u);
}

TEST_F(PartWriterTest, WidensHalfPrecisionExactly) {
  // Little-endian halves: 0x3C00 is 1, 0xC000 is -2, 0x7C00 is positive infinity and 0x0001 is the
  // smallest subnormal, 2^-24. Each has an exact fp32 value, which is why the checks below compare
  // with EXPECT_EQ instead of a tolerance.
  Bytes half = {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x7C, 0x01, 0x00};
  Encoded encoded;
  encoded.widened(Widen{{half}, 4});
  PartWriter::write(encoded, Source(), dir / "w.onnx");
  auto out = read(dir / "w.onnx");
  ASSERT_EQ(out.size(), 16u);
  float f[4];
  std::memcpy(f, out.data(), 16);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], -2.0f);
  EXPECT_EQ(f[2], std::numeric_limits<float>::infinity());
  EXPECT_EQ(f[3], std::ldexp(1.0f, -24));
}

TEST_F(PartWriterTest, WidenedTransposeEqualsTransposeThenWiden) {
  std::int64_t rows = 700, cols = 1800;  // several widening bands of transposed rows
  Bytes raw(static_cast<std::size_t>(rows * cols * 2));
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
  Transpose t{{raw}, rows, cols, 2};
  // The transpose is nested as the data of the widening, so its rows are produced and widened as
  // they stream. The count is in elements, 700 * 1800 = 1260000, not bytes.
  Widen w{{t}, rows * cols};
  Encoded encoded;
  encoded.widened(w);
  PartWriter::write(encoded, Source(), dir / "w.onnx");
  // The reference takes the two steps apart: the whole transpose is made in memory first, and its
  // plain bytes are then widened.
  EXPECT_EQ(read(dir / "w.onnx"), (Widen{{t.produce(Source())}, rows * cols}.produce(Source())));
}

TEST_F(PartWriterTest, HalvesKeptAsVarintsAreWidenedAcrossBands) {
  // More elements than one widening band, as int32_data varints split over two field runs.
  const std::size_t count = PartWriter::widenBandElements + 3;
  Bytes file;
  std::vector<Range> runs;
  for (std::size_t i = 0; i < count; ++i) {
    // A run opens at the first element and again at the middle one, always on a varint boundary.
    // Its upper end is moved after each element, so the two half-open ranges meet without a gap or
    // an overlap.
    if (i == 0 || i == count / 2) runs.push_back({static_cast<std::int64_t>(file.size()), 0});
    // The mask clears the sign bit and the lowest exponent bit. The exponent can then never be all
    // ones, which rules out infinities and NaNs.
    std::uint32_t half = static_cast<std::uint32_t>((i * 7919) & 0x7BFF);  // finite values
    // Seven bits go out per byte, lowest first, with the top bit set while more follow. For i = 1
    // the half is 7919 & 0x7BFF = 0x1AEF, stored as EF 35.
    for (; half >= 0x80; half >>= 7) file.push_back(static_cast<std::uint8_t>(half | 0x80));
    file.push_back(static_cast<std::uint8_t>(half));
    runs.back().upper = static_cast<std::int64_t>(file.size());
  }
  Source source(file);
  auto tensor = std::make_shared<Tensor>();
  tensor->name = "h";
  tensor->dataType = DataType::float16;
  tensor->dims = {static_cast<std::int64_t>(count)};
  // Index 5 is the field number of int32_data in ONNX's TensorProto, where float16 elements are
  // kept when a tensor has no raw bytes.
  tensor->typed[5] = runs;
  Widen w{{std::shared_ptr<const Tensor>(tensor)}, static_cast<std::int64_t>(count)};
  Encoded encoded;
  encoded.widened(w);
  std::vector<std::int64_t> totals;
  PartWriter::write(encoded, source, dir / "w.onnx", [&](std::int64_t n) { totals.push_back(n); });
  EXPECT_EQ(read(dir / "w.onnx"), w.produce(source));
  // Four bytes are written per element, so the second total exceeds the first by only 3 * 4 = 12
  // bytes.
  EXPECT_THAT(totals, ElementsAre(static_cast<std::int64_t>(PartWriter::widenBandElements * 4),
                                  static_cast<std::int64_t>(count * 4)));

  // One element short of the planned count fails before anything of it is written.
  Encoded wrong;
  wrong.widened(Widen{{std::shared_ptr<const Tensor>(tensor)}, static_cast<std::int64_t>(count + 1)});
  EXPECT_THROW(PartWriter::write(wrong, source, dir / "x.onnx"), OnnxError);
  EXPECT_FALSE(fs::exists(dir / "x.onnx"));
}

TEST_F(PartWriterTest, LongSourceRangesGoOutInEightMiBChunksAfterTheBuffer) {
  Bytes file(20 << 20);
  // Each 4 KiB stretch holds a single value that differs from the next stretch's, so a chunk
  // shifted by as little as one byte fails the final comparison.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i >> 12);
  Source source(file);
  Encoded encoded;
  encoded.bytes(Bytes{1, 2, 3});
  encoded.source(Range{0, static_cast<std::int64_t>(file.size())}, source);
  std::vector<std::int64_t> totals;
  PartWriter::write(encoded, source, dir / "w.onnx", [&](std::int64_t n) { totals.push_back(n); });
  // The three buffered bytes must be flushed before the long range to keep the order of the file,
  // and they count as a report of their own. The 20 MiB range then follows as 8, 8 and 4 MiB.
  EXPECT_THAT(totals, ElementsAre(3, 3 + (8 << 20), 3 + (16 << 20), 3 + (20 << 20)));
  auto out = read(dir / "w.onnx");
  ASSERT_EQ(out.size(), file.size() + 3);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin() + 3));
}

TEST_F(PartWriterTest, RangesOfExactlyTheBufferSizeStayBufferedWhenTheBufferIsEmpty) {
  Bytes file(PartWriter::bufferSize + 10, 0x5A);
  Source source(file);
  Encoded encoded;
  // Both pieces name the same source bytes; a range may be written more than once, and the ten
  // bytes past its end are never used.
  encoded.source(Range{0, static_cast<std::int64_t>(PartWriter::bufferSize)}, source);
  encoded.source(Range{0, static_cast<std::int64_t>(PartWriter::bufferSize)}, source);
  std::vector<std::int64_t> totals;
  PartWriter::write(encoded, source, dir / "w.onnx", [&](std::int64_t n) { totals.push_back(n); });
  std::int64_t one = PartWriter::bufferSize;
  EXPECT_THAT(totals, ElementsAre(one, 2 * one));
}

struct BadWeight {
  const char* name;
  Encoded encoded;
  const char* message;
};

TEST_F(PartWriterTest, MismatchedWeightsFailAndLeaveNothing) {
  std::vector<BadWeight> cases;
  {
    Encoded e;
    // Good bytes come ahead of the bad weight, so this case fails on a piece that is not the
    // first.
    e.bytes(Bytes{9, 9});
    // Ten bytes are given where 3 * 2 elements of 2 bytes need 12.
    e.transposed(Transpose{{Bytes(10)}, 3, 2, 2});
    cases.push_back({"transpose", std::move(e), "a weight has 10 bytes where [3, 2] needs 12"});
  }
  {
    Encoded e;
    e.widened(Widen{{Bytes(3)}, 2});
    cases.push_back({"odd widen", std::move(e), "a weight has 3 bytes where its fp32 copy expects 4"});
  }
  {
    Encoded e;
    // The transpose is consistent in itself, 3 * 1 * 4 = 12 bytes. Only the widening around it can
    // notice that three halves should take 6.
    e.widened(Widen{{Transpose{{Bytes(12)}, 3, 1, 4}}, 3});
    cases.push_back({"widened 4-byte transpose", std::move(e), "a weight has 12 bytes where its fp32 copy expects 6"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An older file under the same name survives a failed write untouched.
    { std::ofstream(dir / "w.onnx") << "old"; }
    try {
      PartWriter::write(c.encoded, Source(), dir / "w.onnx");
      // ADD_FAILURE records the miss without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const OnnxError& e) {
      EXPECT_THAT(e.message(), HasSubstr(c.message));
    }
    // The old file being the sole entry also shows that no partly written file stays behind under
    // another name.
    EXPECT_THAT(listing(), ElementsAre("w.onnx"));
    EXPECT_EQ(read(dir / "w.onnx"), (Bytes{'o', 'l', 'd'}));
  }
}

TEST_F(PartWriterTest, AMissingFolderCannotBeCreatedInto) {
  Encoded encoded;
  try {
    // The writer does not make the parent folder itself, unlike CoreMLPreparation::write, which is
    // given a missing nested folder further down. The error names the requested path.
    PartWriter::write(encoded, Source(), dir / "absent" / "model.onnx");
    FAIL() << "no failure";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.message(), "could not create " + (dir / "absent" / "model.onnx").string());
  }
}

TEST(CacheKey, KeepsAsciiLettersAndDigitsUpTo63) {
  // The key is stem plus part with everything but ASCII letters and digits dropped, then cut at
  // 63. In the third case 40 + 30 characters remain, so the part loses its last seven. The second
  // stem is split into two literals because a hex escape would otherwise swallow the digit 1.
  struct Case {
    std::string stem, part, key;
  } cases[] = {
      {"ab_12-c", "policy", "ab12cpolicy"},
      {"\xC3\xA9" "1", "model", "1model"},
      {std::string(40, 'x') + "-", std::string(30, '7'), std::string(40, 'x') + std::string(23, '7')},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CoreMLPreparation::cacheKey(c.stem, c.part), c.key) << c.stem;
}

TEST(CacheKey, StampReplacesOldKeysAndGoesLast) {
  Model model;
  model.props = {{std::nullopt, "CACHE_KEY", "a"},
                 {std::nullopt, "COREML_CACHE_KEY", "b"},
                 {std::nullopt, "author", "me"},
                 {std::nullopt, "COREML_CACHE_KEY", "c"},
                 {std::nullopt, "version", "2"}};
  // Both CACHE_KEY and every earlier COREML_CACHE_KEY are removed, duplicates included, while
  // unrelated properties keep their order. The new key is then appended.
  CoreMLPreparation::stampCacheKey(model, "newkey");
  std::vector<std::pair<std::string, std::string>> props;
  for (const auto& p : model.props) props.emplace_back(p.key, p.value);
  EXPECT_THAT(props, ElementsAre(std::pair<std::string, std::string>{"author", "me"},
                                 std::pair<std::string, std::string>{"version", "2"},
                                 std::pair<std::string, std::string>{"COREML_CACHE_KEY", "newkey"}));
}

Model modelWith(std::vector<Tensor> initializers) {
  Model model;
  model.irVersion = 8;
  Graph graph;
  graph.name = "g";
  graph.initializers = std::move(initializers);
  model.graph = std::move(graph);
  return model;
}

// The dims describe the weight as written, not as stored: a 3 x 2 source under a Transpose is
// passed with dims {2, 3}.
Tensor rawTensor(const std::string& name, std::vector<std::int64_t> dims, Tensor::Data data) {
  Tensor t;
  t.name = name;
  t.dims = std::move(dims);
  t.dataType = DataType::float_;
  t.raw = std::move(data);
  return t;
}

TEST(WeightBytes, CountsWrittenSizesAndNothingForTypedElements) {
  Tensor typed;
  typed.name = "typed";
  typed.dims = {4};
  typed.dataType = DataType::float_;
  typed.typed[4] = {Range{0, 16}};
  auto graph = *modelWith({rawTensor("plain", {3}, {Bytes(12)}),
                           rawTensor("t", {2, 3}, {Transpose{{Bytes(24)}, 3, 2, 4}}),
                           rawTensor("w", {5}, {Widen{{Bytes(10)}, 5}}), typed})
                    .graph;
  // The plain weight counts 12 bytes, the transposed one 24, and the widened one 5 * 4 = 20
  // although its source has 10. The typed tensor adds nothing.
  EXPECT_EQ(CoreMLPreparation::weightBytes(graph), 12 + 24 + 20);
}

TEST_F(PartWriterTest, WritesPartsInOrderWithRisingProgressAndDecodableFiles) {
  std::vector<CoreMLPreparation::NamedModel> parts = {
      {"vision", modelWith({rawTensor("a", {2, 3}, {Transpose{{words32({1, 2, 3, 4, 5, 6})}, 3, 2, 4}})})},
      {"policy", modelWith({rawTensor("b", {2}, {Widen{{Bytes{0x00, 0x3C, 0x00, 0xC0}}, 2}})})},
  };
  CoreMLPreparation::stampCacheKey(parts[0].model, "kv");
  std::vector<double> fractions;
  // Neither "out" nor "deep" exists yet, so this call has to create both levels.
  auto written = CoreMLPreparation::write(parts, Source(), dir / "out" / "deep", [&](double f) { fractions.push_back(f); });
  ASSERT_EQ(written.size(), 2u);
  // The last field is the part's weight bytes, 6 * 4 = 24 here and 2 * 4 = 8 for the widened
  // halves, not the size of the file.
  EXPECT_EQ(written[0], (CoreMLPreparation::Part{"vision", dir / "out" / "deep" / "vision.onnx", 24}));
  EXPECT_EQ(written[1], (CoreMLPreparation::Part{"policy", dir / "out" / "deep" / "policy.onnx", 8}));
  ASSERT_FALSE(fractions.empty());
  // The fractions span both parts together: they do not fall back when the second part starts, and
  // they end at exactly 1.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);

  // What was written decodes to the rewritten weights.
  MappedFile file(written[0].url);
  Source source(file.bytes());
  auto decoded = Decode::preparable(source);
  ASSERT_EQ(decoded.graph.initializers.size(), 1u);
  // The decoded weight is a range into the mapped file rather than a copy, so the mapping must
  // stay alive while it is read.
  auto weight = source.slice(std::get<Range>(decoded.graph.initializers[0].raw->value));
  EXPECT_EQ(Bytes(weight.begin(), weight.end()), words32({1, 3, 5, 2, 4, 6}));
  ASSERT_FALSE(decoded.model.props.empty());
  EXPECT_EQ(decoded.model.props.back().key, "COREML_CACHE_KEY");
  EXPECT_EQ(decoded.model.props.back().value, "kv");
}

TEST_F(PartWriterTest, AFailingPartRemovesThePartsWrittenBeforeIt) {
  { std::ofstream(dir / "keep.txt") << "x"; }
  std::vector<CoreMLPreparation::NamedModel> parts = {
      {"vision", modelWith({rawTensor("a", {3}, {Bytes(12)})})},
      {"policy", modelWith({rawTensor("b", {2, 3}, {Transpose{{Bytes(7)}, 3, 2, 4}})})},
  };
  // The first part is valid and comes first; the second has 7 bytes where 24 are needed. The call
  // then takes back its own output but leaves the file that was already in the folder.
  EXPECT_THROW(CoreMLPreparation::write(parts, Source(), dir), OnnxError);
  EXPECT_THAT(listing(), ElementsAre("keep.txt"));
}

}  // namespace
}  // namespace torvane::onnx
