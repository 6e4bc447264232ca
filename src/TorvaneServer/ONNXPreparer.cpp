/*
 * Turns what the metadata reader and the preparation step report into the server's own ModelSpec
 * and PreparedModel. Both steps are callables held by the object, so this code only forwards
 * arguments and reshapes results.
 */
#include "TorvaneServer/ONNXPreparer.h"

#include <fmt/format.h>

namespace torvane::server {

namespace {

std::vector<NamedShape> shapes(const std::vector<ModelMetadata::Tensor>& tensors) {
  std::vector<NamedShape> out;
  for (const auto& t : tensors) out.emplace_back(t.name, t.dims);
  return out;
}

}  // namespace

// The digest, size and frame skip are copied from the caller unchecked; only the shapes, output
// slices and checkpoint come from the model file.
ModelSpec ONNXPreparer::readSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                                 std::int64_t frameSkip) const {
  ModelMetadata meta = readMetadata_(model);
  return {sha256, nbytes, frameSkip, shapes(meta.inputs), shapes(meta.outputs), meta.outputSlices, meta.checkpoint};
}

std::string ONNXPreparer::summary(const PreparationReport& r, PreparationLayout layout) {
  std::string text = fmt::format(
      "stripped {} tinygrad op(s), {}, {} negative Gather index(es) normalized, {} MatMul+Add rewritten as "
      "Gemm(transB=1), {} Expand(s) as Tile",
      r.stripped, r.retypedImages ? "images retyped to fp16" : "inputs left as declared", r.gathers, r.gemms, r.tiles);
  // The norm and head counts are mentioned for this layout only; for others the text ends after
  // the Expand count.
  if (layout == PreparationLayout::aneWhole) {
    text += fmt::format("; for the whole Neural Engine: {} policy LayerNormalization(s) prescaled, {} vision head node(s) in fp32",
                        r.norms, r.heads);
  }
  return text;
}

PreparedModel ONNXPreparer::prepare(const std::filesystem::path& model, const std::filesystem::path& into,
                                    PreparationLayout layout, std::function<std::string(const std::string&)> cacheKey) const {
  PreparationReport report = prepare_(model, into, layout, cacheKey);
  PreparedModel prepared;
  prepared.summary = summary(report, layout);
  for (const auto& part : report.parts) {
    // Only the file name is kept, so the record does not depend on the folder: a part at
    // /a/b/policy.onnx is listed as policy.onnx.
    prepared.parts.push_back({part.name, part.url.filename().string(), part.weightBytes});
  }
  return prepared;
}

}  // namespace torvane::server
