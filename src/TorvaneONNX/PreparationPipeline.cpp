// The graph patches that each layout asks for, in their fixed order, and the division of the
// patched model into the part models to be written.
#include "TorvaneONNX/CoreMLPreparation.h"
#include "TorvaneONNX/Split.h"

namespace torvane::onnx {

CoreMLPreparation::Pipeline CoreMLPreparation::pipeline(Model model, Graph graph, const Source& source, Layout layout,
                                                        const Patches::Note& note) {
  Pipeline out;
  Report& r = out.counts;
  r.stripped = Patches::stripTinygradOps(graph, model.opsets);
  r.retypedImages = Patches::needsPatch(graph);
  if (r.retypedImages) Patches::patchUint8Inputs(graph);
  if (layout != Layout::plain) {
    r.gathers = Patches::normalizeGatherIndices(graph, source);
    r.gemms = Patches::gemmWithTransposedWeight(graph, source);
    r.tiles = Patches::expandToTile(graph, source);
  }
  if (layout == Layout::aneWhole) {
    r.norms = Patches::prescaleLayerNorm(graph, Patches::layerNormPrescale, source);
    r.heads = Patches::headsInFP32(graph, source, note);
  }
  model.graph = std::move(graph);
  if (layout == Layout::split) {
    auto models = Split::visionPolicy(model);
    out.parts.push_back({"vision", std::move(models.vision)});
    out.parts.push_back({"policy", std::move(models.policy)});
  } else {
    out.parts.push_back({"model", std::move(model)});
  }
  return out;
}

}  // namespace torvane::onnx
