// Camera images as float16 graph inputs: the uint8 inputs, and the layout operators behind
// them, are declared float16, and the Casts to float16 that ended that chain go.
#include "TorvaneONNX/Patches.h"

#include <algorithm>

#include <fmt/format.h>

namespace torvane::onnx {

// Tells whether patchUint8Inputs has anything to do; that method throws on a graph without uint8
// inputs.
bool Patches::needsPatch(const Graph& graph) {
  return std::any_of(graph.inputs.begin(), graph.inputs.end(),
                     [](const ValueInfo& info) { return info.elemType() == DataType::uint8; });
}

// Follows the uint8 values from the inputs through layout operators to the Casts that end them,
// then removes those Casts and declares the collected names float16. The checks here all come
// before the first change to the graph.
void Patches::patchUint8Inputs(Graph& graph) {
  std::set<std::string> chain;
  for (const auto& info : graph.inputs)
    if (info.elemType() == DataType::uint8) chain.insert(info.key());
  if (chain.empty()) throw OnnxError("model has no uint8 inputs; already patched?");

  std::vector<std::size_t> headCasts;
  // One forward pass is enough because ONNX lists producers before readers. With image, Transpose,
  // Cast, the chain grows from the image to the Transpose output, and the Cast is recorded. Its
  // output does not join the chain, so what follows it is not examined.
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const auto& node = graph.nodes[i];
    bool reads = std::any_of(node.inputs.begin(), node.inputs.end(), [&](const auto& n) { return chain.contains(n); });
    if (!reads) continue;
    if (node.op() == "Cast") {
      headCasts.push_back(i);
    } else if (among(layoutOps, node.op())) {
      chain.insert(node.outputs.begin(), node.outputs.end());
    } else {
      throw OnnxError(fmt::format("{} {} reads the uint8 images; only layout ops and the head Cast are expected there",
                                  node.op(), pyRepr(node.displayName())));
    }
  }
  if (headCasts.empty()) throw OnnxError("could not find the head Cast: no Cast ends the uint8 image chain");

  std::set<std::string> outputs;
  for (const auto& info : graph.outputs) outputs.insert(info.key());
  for (auto i : headCasts) {
    const auto& cast = graph.nodes[i];
    const auto* to = cast.attribute("to");
    if (!to) throw OnnxError("head Cast " + cast.displayName() + " has no 'to' attribute");
    if (to->i != DataType::float16)
      throw OnnxError(fmt::format("head Cast targets {}, expected FLOAT16 ({})", to->i, DataType::float16));
    // Readers of a dropped Cast can be pointed at its input, but a graph output of that name would
    // be left without a producer.
    if (!cast.outputs.empty() && outputs.contains(cast.outputs[0]))
      throw OnnxError("head Cast " + cast.displayName() + " feeds a graph output; dropping it would rename one");
  }

  // The renames come before any erase, since headCasts holds positions in the unshortened list.
  for (auto i : headCasts) {
    const auto& cast = graph.nodes[i];
    if (!cast.inputs.empty() && !cast.outputs.empty()) {
      // Copied because cast refers into the graph that renameInputs is given to change.
      std::string from = cast.outputs[0], to = cast.inputs[0];
      renameInputs(graph, from, to);
    }
  }
  // Erasing from the back keeps the remaining positions right. With Casts at 3 and 7, erasing 3
  // first would move the other to 6.
  for (auto it = headCasts.rbegin(); it != headCasts.rend(); ++it)
    graph.nodes.erase(graph.nodes.begin() + static_cast<std::ptrdiff_t>(*it));
  retype(graph.inputs, chain);
  retype(graph.valueInfo, chain);
  retype(graph.outputs, chain);
}

// Sets the element type of the named entries and leaves an existing shape as it is. An entry
// without a type gets a new tensor type.
void Patches::retype(std::vector<ValueInfo>& infos, const std::set<std::string>& names) {
  for (auto& info : infos) {
    if (!names.contains(info.key())) continue;
    TypeInfo type = info.type.value_or(TypeInfo{});
    if (!type.tensor) {
      // The other members of the type's one-of cannot stand beside a tensor type.
      std::erase_if(type.extras, [](const RawField& f) { return f.number == 4 || f.number == 5 || f.number == 8 || f.number == 9; });
      type.tensor = TensorType{};
    }
    type.tensor->elemType = DataType::float16;
    info.type = std::move(type);
  }
}

}  // namespace torvane::onnx
