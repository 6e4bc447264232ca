// Half-precision LayerNormalizations of the policy read their input scaled by 1/k, which keeps
// the sums of squares inside float16's range on the Neural Engine.
#include "TorvaneONNX/NameBook.h"
#include "TorvaneONNX/Patches.h"
#include "TorvaneONNX/Split.h"

#include <bit>
#include <unordered_set>

#include <fmt/format.h>

namespace torvane::onnx {

// Puts a Mul by 1/k in front of the float16 LayerNormalizations outside the vision mask. Mean and
// deviation shrink by the same factor, so the result is the same apart from the effect of epsilon,
// and nothing has to be scaled back. Returns the number of norms changed.
std::int64_t Patches::prescaleLayerNorm(Graph& graph, int k, const Source& source) {
  if (k <= 0) throw OnnxError(fmt::format("the LayerNorm prescale factor must be positive, not {}", k));
  auto mask = Split::visionMask(graph);
  std::uint16_t half = floatToHalfBits(std::bit_cast<std::uint32_t>(1.0f / static_cast<float>(k)));
  Tensor scale;
  scale.name = fmt::format("__layernorm_prescale_{}", k);
  scale.dataType = DataType::float16;
  // Low byte first: k = 4 gives 0.25, which is 0x3400 in half precision and is stored as 00 34.
  scale.raw = Tensor::Data{Bytes{static_cast<std::uint8_t>(half & 0xFF), static_cast<std::uint8_t>(half >> 8)}};
  NameBook names(graph);
  // Only claims a name or finds an equal constant. The initializer is added at the end, so a graph
  // with nothing to scale stays unchanged.
  auto placement = names.place(graph, scale, source);

  std::vector<bool> candidate(graph.nodes.size(), false);
  std::unordered_set<std::string> scaledAlready;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const auto& node = graph.nodes[i];
    if (node.op() == "LayerNormalization" && !mask[i]) candidate[i] = true;
    // Recognizes the Mul that an earlier run wrote, with the scale as second input. Without this,
    // a second run with the same k would scale the input again.
    if (node.op() == "Mul" && node.inputs.size() == 2 && node.inputs[1] == placement.name && !node.outputs.empty())
      scaledAlready.insert(node.outputs[0]);
  }
  auto types = staticTypes(graph);

  std::vector<Node> rebuilt;
  rebuilt.reserve(graph.nodes.size() * 2);
  std::unordered_map<std::string, std::string> scaledName;
  std::int64_t count = 0;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    Node node = graph.nodes[i];
    if (candidate[i] && !node.inputs.empty() && !scaledAlready.contains(node.inputs[0])) {
      const std::string x = node.inputs[0];
      auto type = types.find(x);
      if (type == types.end())
        throw OnnxError("the export records no type for " + x + "; this model cannot be prepared on iPhone or iPad");
      if (type->second == DataType::float16) {
        auto scaled = scaledName.find(x);
        // Norms that read the same x share one Mul, placed before the first of them. Other readers
        // of x still get the unscaled value.
        if (scaled == scaledName.end()) {
          scaled = scaledName.emplace(x, names.fresh(x + "__scaled")).first;
          Node mul;
          mul.inputs = {x, placement.name};
          mul.outputs = {scaled->second};
          mul.name = names.freshNode(x + "__prescale");
          mul.opType = "Mul";
          rebuilt.push_back(std::move(mul));
        }
        node.inputs[0] = scaled->second;
        ++count;
      }
    }
    rebuilt.push_back(std::move(node));
  }
  if (count == 0) return 0;
  if (!placement.exists) {
    scale.name = placement.name;
    graph.initializers.push_back(std::move(scale));
  }
  graph.nodes = std::move(rebuilt);
  return count;
}

}  // namespace torvane::onnx
