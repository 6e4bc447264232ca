// MatMul by a large constant weight followed by the Add of a constant bias, as one Gemm that
// reads the weight transposed (transB = 1), with Reshapes around it for inputs of rank above 2.
#include "TorvaneONNX/NameBook.h"
#include "TorvaneONNX/Patches.h"
#include "platform/Checked.h"

#include <map>
#include <unordered_set>

#include <fmt/format.h>

namespace torvane::onnx {
namespace {

Node makeNode(std::string op, std::string name, std::vector<std::string> inputs, std::vector<std::string> outputs) {
  Node n;
  n.opType = std::move(op);
  n.name = std::move(name);
  n.inputs = std::move(inputs);
  n.outputs = std::move(outputs);
  return n;
}

}  // namespace

// Builds the transposed weight as a recipe: out.raw holds a Transpose over the elements, and
// tensorBytes later gets the bytes from its produce. The tensor must have rank 2. A 512 x 1024
// weight gets dims {1024, 512}, while the Transpose keeps the original 512 and 1024.
Tensor Patches::transposedTensor(const Tensor& t, const std::string& name, const Source& source) {
  auto size = DataType::size(t.elementType());
  if (!size) throw OnnxError(fmt::format("{}: cannot transpose a weight of element type {}", t.key(), t.elementType()));
  auto elements = transposeElements(t, source);
  Tensor out;
  out.name = name;
  out.dims = {t.dims[1], t.dims[0]};
  out.dataType = t.dataType;
  out.raw = Tensor::Data{Transpose{std::move(elements), t.dims[0], t.dims[1], *size}};
  return out;
}

// Plans first and rewrites last: graph.nodes stays untouched while the matches are collected, so
// the node indexes in readers, candidates, replacements and dropped all refer to the same list.
// Returns the number of MatMul and Add pairs merged.
std::int64_t Patches::gemmWithTransposedWeight(Graph& graph, const Source& source) {
  auto index = lastIndexByName(graph.initializers);
  std::unordered_map<std::string, std::vector<std::size_t>> readers;
  // A node that reads a value twice is listed twice, so Add(x, x) counts as two readers and fails
  // the single-reader test below.
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    for (const auto& name : graph.nodes[i].inputs) readers[name].push_back(i);
  std::unordered_set<std::string> outputs;
  for (const auto& info : graph.outputs) outputs.insert(info.key());
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const auto& n = graph.nodes[i];
    // The product of a merged MatMul no longer exists under its name, so one that is a graph
    // output is left alone.
    if (n.op() == "MatMul" && n.inputs.size() == 2 && index.contains(n.inputs[1]) && !n.outputs.empty() &&
        !outputs.contains(n.outputs[0]))
      candidates.push_back(i);
  }
  auto dims = staticDims(graph);
  NameBook names(graph);

  std::int64_t count = 0;
  std::map<std::size_t, std::vector<Node>> replacements;
  std::unordered_set<std::size_t> dropped;
  for (auto i : candidates) {
    const Node matmul = graph.nodes[i];
    // Copied because addInitializer appends to graph.initializers, which may move the elements.
    // The positions in index stay right, since appending shifts none of them.
    const Tensor w = graph.initializers[index.at(matmul.inputs[1])];
    if (w.dims.size() != 2) continue;
    std::int64_t k = w.dims[0], n = w.dims[1];
    auto elements = platform::checkedMul(k, n);
    // The signs are checked as well as the product, because two negative dims would multiply to a
    // positive count.
    if (k < 0 || n < 0 || !elements || *elements < blobMinElements) continue;
    auto reader = readers.find(matmul.outputs[0]);
    if (reader == readers.end() || reader->second.size() != 1) continue;
    std::size_t addAt = reader->second[0];
    const Node& add = graph.nodes[addAt];
    // The Add's result keeps its name, so an Add without an output cannot be replaced.
    if (add.op() != "Add" || add.outputs.empty() || add.outputs[0].empty()) continue;
    // The constant may stand on either side of the Add.
    auto biasName = std::find_if(add.inputs.begin(), add.inputs.end(), [&](const auto& s) { return index.contains(s); });
    if (biasName == add.inputs.end()) continue;
    // Only a bias of exactly n values is taken. For a 1024 x 4096 weight, dims {4096} match, while
    // {1} or {1, 4096} leave the pair as it is.
    if (graph.initializers[index.at(*biasName)].dims != std::vector<std::int64_t>{n}) continue;
    auto a = dims.find(matmul.inputs[0]);
    if (a == dims.end() || a->second.size() < 2 || a->second.back() != k) continue;
    // These dims are written into a constant Reshape shape below, where 0 and -1 have meanings of
    // their own, so each one has to be a real positive size.
    if (std::any_of(a->second.begin(), a->second.end(), [](auto d) { return d <= 0; })) continue;

    const std::string& base = matmul.outputs[0];
    std::string bias = *biasName;
    std::string result = add.outputs[0];
    bool flatten = a->second.size() > 2;
    std::string wt = names.addInitializer(graph, transposedTensor(w, base + "__wt", source), source);
    std::vector<Node> nodes;
    std::string gemmInput = matmul.inputs[0];
    if (flatten) {
      // Gemm takes a matrix, so the leading dims are folded into one: an input of {2, 77, 1024}
      // with k = 1024 becomes {154, 1024}.
      std::string shape = names.addInitializer(graph, int64Tensor({-1, k}, base + "__flat_shape"), source);
      gemmInput = names.fresh(base + "__flat");
      nodes.push_back(makeNode("Reshape", names.freshNode(base + "__reshape_in"), {matmul.inputs[0], shape}, {gemmInput}));
    }
    std::string gemmName = names.freshNode(base + "__gemm");
    // The last node of the replacement writes the Add's old output name, so later readers and
    // graph outputs need no change.
    std::string gemmOutput = flatten ? names.fresh(base + "__gemm") : result;
    Node gemm = makeNode("Gemm", gemmName, {gemmInput, wt, bias}, {gemmOutput});
    gemm.attributes.push_back(Attribute::ofInt("transB", 1));
    nodes.push_back(std::move(gemm));
    if (flatten) {
      // Restores the leading dims with the new last one: {2, 77, 1024} and n = 4096 give {2, 77,
      // 4096}.
      std::vector<std::int64_t> outShape(a->second.begin(), a->second.end() - 1);
      outShape.push_back(n);
      std::string shape = names.addInitializer(graph, int64Tensor(outShape, base + "__out_shape"), source);
      nodes.push_back(makeNode("Reshape", names.freshNode(base + "__reshape_out"), {gemmOutput, shape}, {result}));
    }
    // The new nodes go where the MatMul stood. That keeps producers ahead of readers, because the
    // bias is an initializer and needs no earlier node.
    replacements[i] = std::move(nodes);
    dropped.insert(addAt);
    ++count;
  }
  if (count == 0) return 0;

  std::vector<Node> rebuilt;
  rebuilt.reserve(graph.nodes.size() + 2 * static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (dropped.contains(i)) continue;
    if (auto r = replacements.find(i); r != replacements.end()) {
      for (auto& node : r->second) rebuilt.push_back(std::move(node));
    } else {
      rebuilt.push_back(std::move(graph.nodes[i]));
    }
  }
  graph.nodes = std::move(rebuilt);
  // Runs on the finished node list, in which the merged MatMuls no longer read their original
  // weights.
  dropUnusedInitializers(graph);
  return count;
}

}  // namespace torvane::onnx
