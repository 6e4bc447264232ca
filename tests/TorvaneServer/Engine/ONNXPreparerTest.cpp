/*
 * Checks what the preparer adds around its two injected steps, one that reads a model's metadata
 * and one that rewrites the model. Both are replaced by functions returning fixed values, so no
 * model file is opened. The tests cover the summary text, the spec built from metadata, and the
 * part list after preparation.
 */
#include "TorvaneServer/Engine/ONNXPreparer.h"

#include <gtest/gtest.h>

using namespace torvane::server;

namespace {

ONNXPreparer preparer(ModelMetadata meta, PreparationReport report = {}) {
  return ONNXPreparer([meta](const std::filesystem::path&) { return meta; },
                      [report](const std::filesystem::path&, const std::filesystem::path&, PreparationLayout,
                               const std::function<std::string(const std::string&)>& key) {
                        auto r = report;
                        // Appends the key to the part's name, so a test can see that the caller's
                        // key function was reached and with which name.
                        for (auto& p : r.parts) p.name += "@" + key(p.name);
                        return r;
                      });
}

}  // namespace

TEST(ONNXPreparer, SummaryOfASplitPreparation) {
  PreparationReport r;
  r.stripped = 3;
  r.retypedImages = true;
  r.gathers = 2;
  r.gemms = 5;
  r.norms = 7;
  // Counts left unset still appear as 0, as the Expand count does here.
  EXPECT_EQ(ONNXPreparer::summary(r, PreparationLayout::split),
            "stripped 3 tinygrad op(s), images retyped to fp16, 2 negative Gather index(es) normalized, 5 MatMul+Add "
            "rewritten as Gemm(transB=1), 0 Expand(s) as Tile");
  // With images not retyped the text says the inputs were left as declared, and the aneWhole
  // layout adds a tail with two further counts.
  PreparationReport none;
  EXPECT_EQ(ONNXPreparer::summary(none, PreparationLayout::aneWhole),
            "stripped 0 tinygrad op(s), inputs left as declared, 0 negative Gather index(es) normalized, 0 MatMul+Add "
            "rewritten as Gemm(transB=1), 0 Expand(s) as Tile; for the whole Neural Engine: 0 policy "
            "LayerNormalization(s) prescaled, 0 vision head node(s) in fp32");
}

TEST(ONNXPreparer, ReadSpecKeepsTheModelsOrderAndPassesIdentityThrough) {
  ModelMetadata meta;
  meta.inputs = {{"img", {0, 12, 128, 256}}, {"desire_pulse", {1, 25, 8}}};
  meta.outputs = {{"outputs", {1, 100}}};
  meta.outputSlices = {{"plan", 0, 10}, {"hidden_state", -20, std::nullopt}};
  meta.checkpoint = "second";
  auto spec = preparer(meta).readSpec("m.onnx", std::string(64, 'f'), 42, 4);
  EXPECT_EQ(spec.sha256, std::string(64, 'f'));
  EXPECT_EQ(spec.nbytes, 42);
  EXPECT_EQ(spec.frameSkip, 4);
  // Unlike a spec decoded from JSON, this one is not sorted: img stays ahead of desire_pulse, and
  // a dimension of 0 is passed on unchanged.
  EXPECT_EQ(spec.inputShapes[0].name, "img");
  EXPECT_EQ(spec.inputShapes[0].shape[0], 0);
  EXPECT_EQ(spec.outputSlices[1].name, "hidden_state");
  EXPECT_EQ(spec.checkpoint, "second");
}

TEST(ONNXPreparer, PartsKeepOnlyTheirFileNames) {
  PreparationReport r;
  r.parts = {{"vision", "/tmp/x/vision.onnx", 10}, {"policy", "/tmp/x/policy.onnx", 20}};
  auto prepared = preparer({}, r).prepare("model.onnx", "/tmp/x", PreparationLayout::split,
                                          [](const std::string& part) { return "key-" + part; });
  ASSERT_EQ(prepared.parts.size(), 2u);
  // Only the file name survives, so the stored part does not depend on the folder it was prepared
  // in.
  EXPECT_EQ(prepared.parts[0], (PreparedModel::Part{"vision@key-vision", "vision.onnx", 10}));
  EXPECT_EQ(prepared.parts[1].file, "policy.onnx");
}
