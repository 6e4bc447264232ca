// Constant negative Gather indices made non-negative, Expand by a constant shape as Tile, and
// the lookups that several rewrites share.
#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/NameBook.h"
#include "TorvaneONNX/Patches.h"

#include <algorithm>

#include <fmt/format.h>

namespace torvane::onnx {

// With duplicate names the last tensor wins. The positions hold while tensors are only appended;
// removing or reordering them invalidates the map.
std::unordered_map<std::string, std::size_t> Patches::lastIndexByName(const std::vector<Tensor>& tensors) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < tensors.size(); ++i) index[tensors[i].key()] = i;
  return index;
}

// An unknown size becomes -1, so callers must test for sizes above zero. A name without a shape
// has no entry, whereas a scalar has an empty list. Later lists overwrite earlier ones, so outputs
// take precedence.
std::unordered_map<std::string, std::vector<std::int64_t>> Patches::staticDims(const Graph& graph) {
  std::unordered_map<std::string, std::vector<std::int64_t>> dims;
  for (const auto* list : {&graph.inputs, &graph.valueInfo, &graph.outputs})
    for (const auto& info : *list) {
      auto shape = info.shape();
      if (!shape) continue;
      std::vector<std::int64_t> sizes;
      for (const auto& d : shape->dims) sizes.push_back(d.value.value_or(-1));
      dims[info.key()] = std::move(sizes);
    }
  return dims;
}

// A type of 0 adds no entry and leaves one from an earlier list in place.
std::unordered_map<std::string, std::int32_t> Patches::staticTypes(const Graph& graph) {
  std::unordered_map<std::string, std::int32_t> types;
  for (const auto* list : {&graph.inputs, &graph.valueInfo, &graph.outputs})
    for (const auto& info : *list)
      if (auto type = info.elemType(); type != 0) types[info.key()] = type;
  return types;
}

Tensor Patches::int64Tensor(const std::vector<std::int64_t>& values, const std::string& name) {
  Bytes bytes;
  bytes.reserve(values.size() * 8);
  for (auto v : values)
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * k)));
  Tensor t;
  t.name = name;
  t.dims = {static_cast<std::int64_t>(values.size())};
  t.dataType = DataType::int64;
  t.raw = Tensor::Data{std::move(bytes)};
  return t;
}

// Rewrites constant indices by adding the axis size to the negative ones: [-1, 2] on an axis of
// size 5 becomes [4, 2]. The result goes into a new initializer and the old one stays, since other
// nodes may share it. Nodes whose index type, input shape or axis size does not allow this are
// skipped.
std::int64_t Patches::normalizeGatherIndices(Graph& graph, const Source& source) {
  auto index = lastIndexByName(graph.initializers);
  std::vector<std::size_t> gathers;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const auto& n = graph.nodes[i];
    if (n.op() == "Gather" && n.inputs.size() >= 2 && index.contains(n.inputs[1])) gathers.push_back(i);
  }
  auto dims = staticDims(graph);
  NameBook names(graph);
  std::int64_t count = 0;
  for (auto i : gathers) {
    // Copied: appending initializers below may move the one it came from.
    Tensor t = graph.initializers[index.at(graph.nodes[i].inputs[1])];
    if (!DataType::isInteger(t.elementType())) continue;
    auto values = Elements::integers(t, source);
    if (values.empty() || std::none_of(values.begin(), values.end(), [](auto v) { return v < 0; })) continue;
    auto& node = graph.nodes[i];
    const auto* axisAttribute = node.attribute("axis");
    std::int64_t axis = axisAttribute ? axisAttribute->i : 0;
    auto data = node.inputs.empty() ? dims.end() : dims.find(node.inputs[0]);
    if (data == dims.end()) continue;
    auto rank = static_cast<std::int64_t>(data->second.size());
    if (axis >= rank) continue;
    // A negative axis counts from the end: -1 with rank 3 is axis 2.
    std::int64_t a = axis < 0 ? axis + rank : axis;
    if (a < 0)
      throw OnnxError(fmt::format("{}: Gather axis {} is out of range for a rank-{} input", node.displayName(), axis, rank));
    std::int64_t size = data->second[static_cast<std::size_t>(a)];
    // Skips both an unknown size (-1) and an empty axis, where no index can be mapped.
    if (size <= 0) continue;
    std::vector<std::int64_t> mapped = values;
    for (auto& v : mapped)
      if (v < 0) v += size;
    // The size was added only once, so accepted indices run from -size to size - 1: for size 5, -6
    // becomes -1 and throws.
    if (std::any_of(mapped.begin(), mapped.end(), [&](auto v) { return v < 0 || v >= size; }))
      throw OnnxError(fmt::format("{}: Gather index {} out of range for axis {} of size {}", node.displayName(),
                                  pyList(values, t.dims), axis, size));
    std::string wanted = (node.outputs.empty() ? std::string() : node.outputs[0]) + "__index";
    Tensor fresh;
    fresh.name = wanted;
    // Keeping the original dims matters because the shape of the indices shapes Gather's output; a
    // scalar index must stay a scalar.
    fresh.dims = t.dims;
    fresh.dataType = t.dataType;
    fresh.raw = Tensor::Data{Elements::encode(mapped, t.elementType(), wanted)};
    // The node takes the name that addInitializer returns, which need not be the wanted one.
    graph.nodes[i].inputs[1] = names.addInitializer(graph, std::move(fresh), source);
    ++count;
  }
  return count;
}

// Replaces Expand by Tile where the input sizes are known and the ranks agree. Input [1, 3] with
// target [4, 3] gives repeats [4, 1]. Other nodes stay as they are.
std::int64_t Patches::expandToTile(Graph& graph, const Source& source) {
  auto index = lastIndexByName(graph.initializers);
  auto dims = staticDims(graph);
  NameBook names(graph);
  std::int64_t count = 0;
  for (auto& node : graph.nodes) {
    if (node.op() != "Expand" || node.inputs.size() != 2 || !index.contains(node.inputs[1])) continue;
    auto input = dims.find(node.inputs[0]);
    auto target = Elements::integers(graph.initializers[index.at(node.inputs[1])], source);
    if (input == dims.end() || input->second.size() != target.size()) continue;
    const auto& from = input->second;
    if (std::any_of(from.begin(), from.end(), [](auto d) { return d <= 0; })) continue;
    std::vector<std::int64_t> repeats;
    for (std::size_t k = 0; k < from.size(); ++k) {
      // A target of 1 leaves the input size unchanged under Expand's broadcasting, so it repeats
      // once, like an equal size.
      if (target[k] == 1 || target[k] == from[k]) repeats.push_back(1);
      else if (from[k] == 1) repeats.push_back(target[k]);
      else break;
    }
    // The loop stops at a dimension that cannot broadcast, such as 3 to 6, and the short list
    // reveals it here.
    if (repeats.size() != from.size()) continue;
    std::string wanted = (node.outputs.empty() ? std::string() : node.outputs[0]) + "__repeats";
    // Tile wants a one-dimensional int64 tensor with one repeat per input dimension, which is what
    // int64Tensor builds. The data input stays first, so only the second input and the operator
    // change.
    node.inputs[1] = names.addInitializer(graph, int64Tensor(repeats, wanted), source);
    node.opType = "Tile";
    ++count;
  }
  return count;
}

}  // namespace torvane::onnx
