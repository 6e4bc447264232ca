/*
 * Joins the ONNX codec and the CoreML preparation to the server's own types. readSpec and prepare
 * reach them only through the two functions stored at construction, so either can be replaced
 * without touching the conversion code. readSpec merges the metadata with the identity its caller
 * supplies; prepare runs the preparation, then reduces its report to a summary line and a list of
 * parts. Errors thrown by the stored functions pass through to the caller.
 */
#include "TorvaneServer/Engine/ONNXPreparer.h"

#include "TorvaneONNX/CoreMLPreparation.h"
#include "TorvaneONNX/OnnxMeta.h"
#include "TorvaneServer/Base/ServerLog.h"

#include <fmt/format.h>

namespace torvane::server {

namespace {

std::vector<NamedShape> shapes(const std::vector<ModelMetadata::Tensor>& tensors) {
  std::vector<NamedShape> out;
  for (const auto& t : tensors) out.emplace_back(t.name, t.dims);
  return out;
}

onnx::CoreMLPreparation::Layout coreMLLayout(PreparationLayout layout) {
  switch (layout) {
    case PreparationLayout::split: return onnx::CoreMLPreparation::Layout::split;
    case PreparationLayout::whole: return onnx::CoreMLPreparation::Layout::whole;
    case PreparationLayout::aneWhole: return onnx::CoreMLPreparation::Layout::aneWhole;
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case PreparationLayout::plain: break;
  }
  return onnx::CoreMLPreparation::Layout::plain;
}

std::vector<ModelMetadata::Tensor> tensors(const std::vector<onnx::OnnxMeta::Tensor>& list) {
  std::vector<ModelMetadata::Tensor> out;
  for (const auto& t : list) out.push_back({t.name, t.dims});
  return out;
}

}  // namespace

std::shared_ptr<ONNXPreparer> ONNXPreparer::standard() {
  return std::make_shared<ONNXPreparer>(&ONNXPreparer::readModelMetadata, &ONNXPreparer::prepareForCoreML);
}

ModelMetadata ONNXPreparer::readModelMetadata(const std::filesystem::path& model) {
  auto meta = onnx::OnnxMeta::read(model);
  // Tested before anything is converted, so a model without this property is refused as not a
  // driving model instead of yielding a spec without slices.
  if (!meta.prop("output_slices")) throw HostError::notDriving("the model's metadata has no output_slices");
  // The slices start empty because they need converting one by one below.
  ModelMetadata out{tensors(meta.inputs), tensors(meta.outputs), {}, meta.modelCheckpoint()};
  for (const auto& slice : meta.outputSlices()) out.outputSlices.emplace_back(slice.name, slice.start, slice.stop);
  return out;
}

PreparationReport ONNXPreparer::prepareForCoreML(const std::filesystem::path& source, const std::filesystem::path& into,
                                                 PreparationLayout layout,
                                                 const std::function<std::string(const std::string&)>& cacheKey) {
  // The patches write these lines to the system log themselves; the server's ring and sink get
  // them here.
  auto note = [](const std::string& line) { Log::write(Log::Level::error, "onnx", line); };
  auto report = onnx::CoreMLPreparation::prepare(source, into, coreMLLayout(layout), cacheKey, {}, note);
  // Filled by position, so the order must match the fields of PreparationReport; the counts there
  // share one type, and a swapped pair would still compile.
  PreparationReport out{report.stripped, report.retypedImages, report.gathers, report.gemms,
                        report.tiles,    report.norms,         report.heads,   {}};
  for (const auto& part : report.parts) out.parts.push_back({part.name, part.url, part.weightBytes});
  return out;
}

ModelSpec ONNXPreparer::readSpec(const std::filesystem::path& model, const std::string& sha256, std::int64_t nbytes,
                                 std::int64_t frameSkip) const {
  ModelMetadata meta = readMetadata_(model);
  // Also by position, in ModelSpec's member order. The hash, size and frame skip are taken as
  // given, not worked out from the file.
  return {sha256, nbytes, frameSkip, shapes(meta.inputs), shapes(meta.outputs), meta.outputSlices, meta.checkpoint};
}

std::string ONNXPreparer::summary(const PreparationReport& r, PreparationLayout layout) {
  std::string text = fmt::format(
      "stripped {} tinygrad op(s), {}, {} negative Gather index(es) normalized, {} MatMul+Add rewritten as "
      "Gemm(transB=1), {} Expand(s) as Tile",
      r.stripped, r.retypedImages ? "images retyped to fp16" : "inputs left as declared", r.gathers, r.gemms, r.tiles);
  // The norm and head counts are told for this layout alone; under the others they are left out of
  // the text even when not zero.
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
    // Keeps only the last component of the part's path: "out/a.onnx" becomes "a.onnx", so whoever
    // opens the part must know its directory.
    prepared.parts.push_back({part.name, part.url.filename().string(), part.weightBytes});
  }
  return prepared;
}

}  // namespace torvane::server
