// Real model files: Debian's ONNX test data and models that python's onnx builds at test time,
// decoded and encoded again by the codec, compared with the input or with what protobuf's own
// parser and serializer make of it.
#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/Encode.h"
#include "TorvaneONNX/MappedFile.h"
#include "TorvaneONNX/OnnxMeta.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace torvane::onnx {
namespace {

namespace fs = std::filesystem;

// Where Debian's package installs its models. The folder may be missing on other systems, and the
// test that reads it then skips itself.
const fs::path testData = "/usr/share/libonnx-testdata";

// Returns a copy, because the mapping ends with the local `file`.
Bytes readAll(const fs::path& path) {
  MappedFile file(path);
  return Bytes(file.bytes().begin(), file.bytes().end());
}

// Decodes and encodes the file as the preparation would, streaming the pieces.
Bytes reencode(const MappedFile& file) {
  // The same source serves decoding, encoding and materializing: the encoded pieces may be ranges
  // of the file, which can be turned into bytes only through it.
  Source source(file.bytes());
  auto encoded = Encode::model(Decode::model(source), source);
  return encoded.materialize(source);
}

std::vector<fs::path> filesUnder(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes the failures appear in the same order on
  // every run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RealModels, DebianTestDataComesBackByteForByte) {
  if (!fs::exists(testData)) GTEST_SKIP() << "libonnx-testdata is not installed";
  auto files = filesUnder(testData, ".onnx");
  // Guards against a nearly empty folder, with which the loop below would pass having checked
  // hardly anything.
  ASSERT_GT(files.size(), 500u);
  std::size_t failures = 0;
  for (const auto& path : files) {
    MappedFile file(path);
    try {
      auto again = reencode(file);
      // This form of `std::equal` takes both ends, so a result that is too short or too long
      // counts as different too.
      if (!std::equal(again.begin(), again.end(), file.bytes().begin(), file.bytes().end())) {
        ADD_FAILURE() << path << " re-encodes to different bytes";
        ++failures;
      }
      // The result is dropped on purpose: the check is that the metadata reader accepts the file
      // too, as an `OnnxError` from it counts as a failure below.
      OnnxMeta::read(file.bytes());
    } catch (const OnnxError& e) {
      ADD_FAILURE() << path << ": " << e.message();
      ++failures;
    }
    // Stops at the eleventh failure, so that a basic fault in the codec does not print a message
    // for each of several hundred files.
    if (failures > 10) break;
  }
}

class GeneratedModels : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so the Python script is started once and the
  // tests share its files. The process id in the path keeps test processes running in parallel out
  // of each other's folder.
  static void SetUpTestSuite() {
    folder_ = fs::path(LARKSPIRE_BINARY_DIR) / "onnx-generated" / std::to_string(::getpid());
    fs::create_directories(folder_);
    std::string command = "/usr/bin/python3 '" LARKSPIRE_SOURCE_DIR "/tests/TorvaneONNX/make_models.py' '" +
                          folder_.string() + "'";
    // Only the exit status counts. If Python or its onnx package is missing, the flag stays false
    // and each test skips itself in `SetUp` instead of failing.
    generated_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  void SetUp() override {
    if (!generated_) GTEST_SKIP() << "python3 with onnx could not build the models";
  }

  static fs::path folder_;
  static bool generated_;
};

// Static, because `SetUpTestSuite` runs without a fixture object and each test gets a new one; the
// path and the flag have to outlive them.
fs::path GeneratedModels::folder_;
bool GeneratedModels::generated_ = false;

TEST_F(GeneratedModels, ReencodeToWhatProtobufSerializes) {
  auto files = filesUnder(folder_, ".onnx");
  ASSERT_GE(files.size(), 13u);
  for (const auto& path : files) {
    MappedFile file(path);
    // Each model has a neighbour with the same stem and the extension .expected.
    // `replace_extension` changes the path it is called on, hence the copy.
    auto expected = readAll(fs::path(path).replace_extension(".expected"));
    // `rfind` with position 0 can match only at the start, so this tests for the prefix. Files
    // with it may differ from the serializer's bytes; for the others the input itself must already
    // equal the expected bytes.
    bool canonical = path.filename().string().rfind("noncanonical_", 0) != 0;
    if (canonical) {
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.bytes().begin(), file.bytes().end()))
          << path.filename() << " is not what the serializer writes";
    }
    // Holds for both kinds of file: whatever form the input had, the codec must write the
    // serializer's form.
    EXPECT_EQ(reencode(file), expected) << path.filename();
  }
}

TEST_F(GeneratedModels, DecodedRecordsSeeWhatWasWritten) {
  MappedFile file(folder_ / "metadata.onnx");
  Source source(file.bytes());
  auto model = Decode::model(source);
  EXPECT_EQ(model.producerName, "larkspire-test");
  ASSERT_EQ(model.props.size(), 3u);
  ASSERT_EQ(model.opsets.size(), 2u);
  EXPECT_EQ(model.opsets[1].domain, "com.example");
  auto meta = OnnxMeta::read(file.bytes());
  EXPECT_EQ(meta.modelCheckpoint(), "ckpt-42");
  EXPECT_TRUE(meta.outputSlices().empty());
  EXPECT_EQ(meta.inputs.at(0).dims, (std::vector<std::int64_t>{0, 4}));

  MappedFile functions(folder_ / "functions.onnx");
  auto withFunctions = Decode::model(Source(functions.bytes()));
  ASSERT_EQ(withFunctions.functions.size(), 1u);
  EXPECT_EQ(withFunctions.functions[0].name, "MulAdd");
  EXPECT_EQ(withFunctions.functions[0].calls.size(), 3u);

  MappedFile sparse(folder_ / "sparse_quant.onnx");
  auto sparseGraph = *Decode::model(Source(sparse.bytes())).graph;
  // Sparse initializers and quantization annotations are held in the graph as bare counts, which
  // is what the comparison with plain numbers checks.
  EXPECT_EQ(sparseGraph.sparseInitializers, 1);
  EXPECT_EQ(sparseGraph.quantizationAnnotations, 2);

  MappedFile external(folder_ / "external.onnx");
  Source externalSource(external.bytes());
  auto externalGraph = *Decode::model(externalSource).graph;
  EXPECT_TRUE(externalGraph.initializers.at(0).isExternal);
  EXPECT_TRUE(externalGraph.initializers.at(1).isExternal);
  EXPECT_FALSE(externalGraph.initializers.at(2).isExternal);
  try {
    // Plain decoding accepts external tensors and only marks them. The refusal belongs to
    // `preparable`, so a model can still be inspected when it cannot be prepared.
    Decode::preparable(externalSource);
    ADD_FAILURE() << "an external initializer was accepted";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.message(), "initializer ext keeps its data in an external file, which the preparation does not read");
  }

  MappedFile attributes(folder_ / "attributes.onnx");
  auto node = Decode::model(Source(attributes.bytes())).graph->nodes.at(0);
  EXPECT_EQ(node.attributes.size(), 15u);
  // Each attribute still points at its bytes in the file, so even kinds that the record does not
  // break down can be written back unchanged.
  for (const auto& a : node.attributes) EXPECT_TRUE(std::holds_alternative<Range>(a.bytes)) << a.name;
  EXPECT_EQ(node.attribute("ints")->ints, (std::vector<std::int64_t>{1, -1, 300, std::int64_t{1} << 40}));
  // An attribute string need not be UTF-8. Its two invalid bytes become replacement characters
  // here instead of an error, unlike in `Source::string`.
  EXPECT_EQ(node.attribute("s")->s, "bytes\uFFFD\uFFFD");
}

TEST_F(GeneratedModels, TypedDataReadsAsLittleEndian) {
  MappedFile file(folder_ / "typed_data.onnx");
  Source source(file.bytes());
  auto graph = *Decode::model(source).graph;
  // Returns a copy of the tensor. A missing name throws, which ends the test with that name
  // instead of going on with an empty tensor.
  auto named = [&](const std::string& name) {
    for (const auto& t : graph.initializers)
      if (t.key() == name) return t;
    throw std::runtime_error("no initializer " + name);
  };
  EXPECT_EQ(Elements::integers(named("i32"), source), (std::vector<std::int64_t>{-1, 0, 70000}));
  EXPECT_EQ(Elements::integers(named("i64"), source), (std::vector<std::int64_t>{-(std::int64_t{1} << 40), 5}));
  // Unsigned 64-bit values keep their bits, so 2^63 reads as the smallest signed number. The
  // 32-bit value 4000000000 fits into the wider type and stays positive.
  EXPECT_EQ(Elements::integers(named("u64"), source), (std::vector<std::int64_t>{INT64_MIN, 7}));
  EXPECT_EQ(Elements::integers(named("u32"), source), (std::vector<std::int64_t>{4000000000}));
  EXPECT_EQ(Elements::littleEndian(named("b"), source), (Bytes{1, 0, 1}));
  // Done in two steps: `littleEndian` brings typed fields into the raw byte layout, then `floats`
  // widens or narrows those bytes by the given type. The sample values are exact in each format,
  // so equality is a fair test.
  EXPECT_EQ(Elements::floats(Elements::littleEndian(named("f16"), source), DataType::float16, "f16"),
            (std::vector<float>{1.0f, -2.0f}));
  EXPECT_EQ(Elements::floats(Elements::littleEndian(named("f32"), source), DataType::float_, "f32"),
            (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(Elements::floats(Elements::littleEndian(named("f64"), source), DataType::double_, "f64"),
            (std::vector<float>{0.5f, -0.25f}));
  // A complex number counts as one element although it is made of two floats.
  EXPECT_EQ(Elements::typedCount(named("c64"), source), 1);
  EXPECT_EQ(Elements::littleEndian(named("big_raw"), source).size(), 80000u);
  EXPECT_TRUE(Elements::littleEndian(named("empty"), source).empty());

  auto encoded = Encode::graph(graph, source);
  // The large raw weight stays a range of the file.
  bool referenced = false;
  // One range among the pieces is enough. It shows that the 80000-byte weight was not copied into
  // memory, which matters for models with large weights.
  for (const auto& piece : encoded.allPieces()) referenced |= std::holds_alternative<Range>(piece.value);
  EXPECT_TRUE(referenced);
}

}  // namespace
}  // namespace torvane::onnx
