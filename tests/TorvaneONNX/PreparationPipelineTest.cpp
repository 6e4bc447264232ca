// The whole preparation of a driving model in every layout: the report, the part files, their
// cache keys, what they compute on ONNX Runtime, and the server's view of it.
#include "PrepModels.h"
#include "TorvaneONNX/CoreMLPreparation.h"
#include "TorvaneServer/Base/ServerLog.h"
#include "TorvaneServer/Engine/ONNXPreparer.h"
#include "platform/Logger.h"

#include <gmock/gmock.h>

#include <fstream>

namespace torvane::onnx {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Layout = CoreMLPreparation::Layout;

// Google Test builds a fresh fixture for each test, so `keyed` starts empty every time. Within one
// test it grows over successive `prepare` calls, in the order the keys were asked for, until the
// test clears it.
class PreparationPipeline : public PrepModels {
 protected:
  // The key callback both records the part's name and answers "stem" plus that name. A test can
  // thus tell from `keyed` whether a key was asked for, and from the written file where the answer
  // ended up.
  CoreMLPreparation::Report prepare(Layout layout, const fs::path& into, const std::string& name = "driving") {
    return CoreMLPreparation::prepare(model(name), into, layout, [&](const std::string& part) {
      keyed.push_back(part);
      return "stem" + part;
    });
  }
  std::vector<std::string> keyed;
};

// Returns a vector of pairs rather than a map, because the tests check the order of the metadata
// entries, and a map would also hide a duplicate key.
std::vector<std::pair<std::string, std::string>> props(const fs::path& path) {
  MappedFile file(path);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : Decode::model(Source(file.bytes())).props) out.emplace_back(p.key, p.value);
  return out;
}

// Each row gives the report's counters and the part names for one layout. The rows differ where a
// layout leaves rewrites out: `plain` has zeros where `whole` and `split` have ones, and only
// `aneWhole` has ones in the last two counters.
TEST_F(PreparationPipeline, EachLayoutRunsItsPatches) {
  struct Case {
    Layout layout;
    CoreMLPreparation::Report counts;
    std::vector<std::string> parts;
  } cases[] = {
      {Layout::plain, {2, true, 0, 0, 0, 0, 0, {}}, {"model"}},
      {Layout::whole, {2, true, 1, 1, 1, 0, 0, {}}, {"model"}},
      {Layout::aneWhole, {2, true, 1, 1, 1, 1, 1, {}}, {"model"}},
      {Layout::split, {2, true, 1, 1, 1, 0, 0, {}}, {"vision", "policy"}},
  };
  for (const auto& c : cases) {
    // One folder for each layout, since three of the four write a part called model.onnx and would
    // otherwise overwrite each other.
    auto into = out / ("layout" + std::to_string(static_cast<int>(c.layout)));
    auto report = prepare(c.layout, into);
    std::vector<std::string> names;
    for (const auto& part : report.parts) {
      names.push_back(part.name);
      EXPECT_EQ(part.url, into / (part.name + ".onnx"));
      EXPECT_TRUE(fs::exists(part.url));
    }
    // The table rows carry an empty part list, so the parts are checked in the loop above and
    // cleared here; what `==` then compares is the counters.
    report.parts.clear();
    EXPECT_EQ(report, c.counts) << static_cast<int>(c.layout);
    EXPECT_EQ(names, c.parts);
  }
}

// The folders are named by the enumerator's number, and the paths below rely on it: 0 is split, 1
// whole, 2 aneWhole and 3 plain. Reordering `Layout` would make this test open the wrong files.
TEST_F(PreparationPipeline, PreparedModelsComputeWhatThePlainOneDoes) {
  for (auto layout : {Layout::plain, Layout::whole, Layout::aneWhole, Layout::split})
    prepare(layout, out / std::to_string(static_cast<int>(layout)));
  // The exported model itself does not load: the runtime knows no tinygrad passthrough.
  auto inputs = sampleInputs(out / "3" / "model.onnx");
  auto plain = run(out / "3" / "model.onnx", inputs);
  auto whole = run(out / "1" / "model.onnx", inputs);
  auto ane = run(out / "2" / "model.onnx", inputs);
  // The rewritten models are compared with the plain one within a tolerance, not bit for bit;
  // `aneWhole`, which gets two more kinds of change than `whole`, is allowed twice the difference.
  expectClose(whole, plain, 1e-2);
  expectClose(ane, plain, 2e-2);

  auto vision = run(out / "0" / "vision.onnx", {{"img", inputs.at("img")}});
  EXPECT_THAT(describe(out / "0" / "policy.onnx", false), ::testing::SizeIs(2));
  // The policy is fed what the vision part has just computed, as `picked`, so an error in either
  // part or in the value handed over shows in the final output.
  auto policy = run(out / "0" / "policy.onnx", {{"picked", vision.at("picked").values}, {"desire", inputs.at("desire")}});
  // Exact equality is right here, unlike above: `split` reports the same rewrites as `whole`, so
  // cutting the graph in two must not change a single value.
  EXPECT_EQ(vision.at("vision_out").values, whole.at("vision_out").values);
  EXPECT_EQ(policy.at("out").values, whole.at("out").values);
}

TEST_F(PreparationPipeline, CacheKeysGoLastAndPlainKeepsTheOldOnes) {
  auto whole = prepare(Layout::whole, out / "whole");
  // The existing metadata entry stays first and the cache key is appended after it.
  EXPECT_THAT(props(whole.parts[0].url), ElementsAre(std::pair<std::string, std::string>{"model_checkpoint", "ckpt"},
                                                     std::pair<std::string, std::string>{"COREML_CACHE_KEY", "stemmodel"}));
  auto split = prepare(Layout::split, out / "split");
  // A split part carries its own cache key and nothing else: the source's `model_checkpoint` entry
  // is not taken over into either part.
  EXPECT_THAT(props(split.parts[0].url), ElementsAre(std::pair<std::string, std::string>{"COREML_CACHE_KEY", "stemvision"}));
  EXPECT_THAT(props(split.parts[1].url), ElementsAre(std::pair<std::string, std::string>{"COREML_CACHE_KEY", "stempolicy"}));
  // One request for each part written, in writing order: "model" from the whole layout, then the
  // two parts of the split.
  EXPECT_THAT(keyed, ElementsAre("model", "vision", "policy"));

  // Without this the three names from above would still be there, and the check that `plain` asks
  // for no key could not pass.
  keyed.clear();
  auto plain = prepare(Layout::plain, out / "plain");
  EXPECT_TRUE(keyed.empty());
  EXPECT_EQ(props(plain.parts[0].url), props(model("driving")));
}

TEST_F(PreparationPipeline, HeadsInHalfPrecisionAreReportedToTheServersLog) {
  std::vector<std::string> lines;
  // Keeps only errors of the "onnx" category, so that other messages logged during the preparation
  // cannot upset the exact match below.
  server::Log::setSink([&](server::Log::Level level, const std::string& category, const std::string& message) {
    if (level == server::Log::Level::error && category == "onnx") lines.push_back(message);
  });
  platform::LogCapture capture;
  auto preparer = server::ONNXPreparer::standard();
  // The split model's trunk feeds no output Concat.
  auto prepared = preparer->prepare(model("split"), out, server::PreparationLayout::aneWhole,
                                    [](const std::string& part) { return part; });
  // The sink holds a reference to the local `lines`. It has to be removed before the test returns,
  // or a later log call would write to a destroyed vector.
  server::Log::setSink(nullptr);
  const std::string line =
      "heads_in_fp32: no heads found after the vision trunk (no output Concat they feed, or more than 64 nodes); the "
      "whole graph stays fp16";
  // The match is exact: the warning must reach the server's log once, as an error, with no second
  // line. The platform log is only searched for the same text.
  EXPECT_THAT(lines, ElementsAre(line));
  EXPECT_THAT(capture.text(), HasSubstr(line));
  // Finding no heads does not stop the preparation: the other rewrites still run, the summary
  // counts 0 head nodes, and one part is written.
  EXPECT_EQ(prepared.summary,
            "stripped 0 tinygrad op(s), inputs left as declared, 0 negative Gather index(es) normalized, 1 MatMul+Add "
            "rewritten as Gemm(transB=1), 0 Expand(s) as Tile; for the whole Neural Engine: 0 policy "
            "LayerNormalization(s) prescaled, 0 vision head node(s) in fp32");
  ASSERT_EQ(prepared.parts.size(), 1u);
  EXPECT_EQ(prepared.parts[0].file, "model.onnx");
}

TEST_F(PreparationPipeline, TheServersPreparerReportsTheDrivingModel) {
  auto preparer = server::ONNXPreparer::standard();
  auto prepared = preparer->prepare(model("driving"), out, server::PreparationLayout::split,
                                    [](const std::string& part) { return part; });
  EXPECT_EQ(prepared.summary,
            "stripped 2 tinygrad op(s), images retyped to fp16, 1 negative Gather index(es) normalized, 1 MatMul+Add "
            "rewritten as Gemm(transB=1), 1 Expand(s) as Tile");
  ASSERT_EQ(prepared.parts.size(), 2u);
  EXPECT_EQ(prepared.parts[0].file, "vision.onnx");
  // Two bytes an element for the weight and the bias, eight for the shape and the index: 4096 + 64
  // + 16 + 32 = 4208 bytes.
  EXPECT_EQ(prepared.parts[0].weightBytes, 64 * 32 * 2 + 32 * 2 + 2 * 8 + 4 * 8);  // w^T, b, image shape, index
  EXPECT_EQ(prepared.parts[1].file, "policy.onnx");
}

TEST_F(PreparationPipeline, AFailedPreparationLeavesNothingBehind) {
  // The split refuses a model whose cut has no recorded shape: nothing is written.
  auto into = out / "never";
  // The "gemm" model has no image input, so the split refuses it. The folder must not exist
  // afterwards, not even empty.
  EXPECT_EQ(errorOf([&] { prepare(Layout::split, into, "gemm"); }),
            "model has none of ('img', 'big_img', 'new_img', 'state_img_q') as graph inputs");
  EXPECT_FALSE(fs::exists(into));

  // Writing the policy fails: the vision part written before it goes too.
  fs::create_directories(into / "policy.onnx");
  // An entry that was there beforehand; it shows that the cleanup removes what this run wrote and
  // does not empty the folder.
  fs::create_directories(into / "keep");
  // A directory already stands at policy.onnx, so the second part cannot be written as a file
  // there.
  EXPECT_ANY_THROW(prepare(Layout::split, into));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(into)) left.push_back(e.path().filename().string());
  // `directory_iterator` gives entries in no specified order, so they are sorted before the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("keep", "policy.onnx"));
}

TEST_F(PreparationPipeline, AModelWithoutAGraphIsRefusedBeforeAnythingIsMade) {
  // The first byte is the tag of field 1 with wire type varint, the second its value. The stream
  // is a temporary and closes at the end of the statement, so the file is complete before it is
  // read.
  std::ofstream(out / "empty.onnx", std::ios::binary) << std::string("\x08\x08", 2);  // ir_version 8 only
  auto into = out / "never";
  EXPECT_EQ(errorOf([&] { CoreMLPreparation::prepare(out / "empty.onnx", into, Layout::whole, [](auto& p) { return p; }); }),
            "the model has no graph");
  EXPECT_FALSE(fs::exists(into));
}

TEST(PipelineOrder, AFailingRewriteEndsThePipeline) {
  // A MatMul by a string weight fails the Gemm rewrite and with it the whole preparation;
  // `plain` runs none of the rewrites and keeps every operator.
  Graph g;
  // The shapes fit the MatMul+Add pattern: {1, 512} times {512, 2} gives {1, 2}, and the bias has
  // 2 elements. It is therefore the element type of `w` that makes the rewrite fail, not its
  // shape.
  g.inputs = {ValueInfo::tensor("x", DataType::float_, {1, 512}), ValueInfo::tensor("e", DataType::float_, {1, 1})};
  g.nodes = {node({"x", "w"}, {"mm"}, "MatMul"), node({"mm", "b"}, {"y"}, "Add"), node({"e", "to"}, {"z"}, "Expand")};
  g.initializers = {ownedTensor("w", DataType::string, {512, 2}, Bytes(1024)),
                    ownedTensor("b", DataType::float_, {2}, Bytes(8)), Patches::int64Tensor({1, 4}, "to")};
  // The error must come out of `pipeline` unchanged, naming the weight. An empty `Source` is
  // enough because the tensors here own their bytes.
  EXPECT_EQ(errorOf([&] { CoreMLPreparation::pipeline(Model(), g, Source(), Layout::whole); }),
            "w: cannot transpose a weight of element type 8");
  auto plain = CoreMLPreparation::pipeline(Model(), g, Source(), Layout::plain);
  EXPECT_THAT(ops(*plain.parts[0].model.graph), ElementsAre("MatMul", "Add", "Expand"));
}

}  // namespace
}  // namespace torvane::onnx
