/*
 * Divides one graph into two models. visionMask marks the trunk nodes, visionPolicy gathers the
 * trunk tensors that other nodes read, trunkEnd tries to replace those with a single earlier
 * tensor, and the Extractor then builds both models around the chosen cut. The mask is indexed by
 * node position, so the node list must stay unchanged between the steps. Both walks rely on nodes
 * standing after the nodes that produce their inputs.
 */
#include "TorvaneONNX/Split.h"

#include "TorvaneONNX/Extractor.h"
#include "TorvaneONNX/Patches.h"

#include <algorithm>
#include <unordered_set>

namespace torvane::onnx {
namespace {

bool isImageInput(const std::string& name) {
  return Patches::among(Patches::imageInputs, name);
}

std::unordered_set<std::string> constants(const Graph& graph) {
  std::unordered_set<std::string> names;
  for (const auto& t : graph.initializers) names.insert(t.key());
  return names;
}

}  // namespace

std::vector<bool> Split::visionMask(const Graph& graph) {
  auto constant = constants(graph);
  std::unordered_set<std::string> reached;
  for (const auto& info : graph.inputs)
    if (isImageInput(info.key())) reached.insert(info.key());
  if (reached.empty())
    throw OnnxError("model has none of " + std::string(Patches::imageInputsRepr) + " as graph inputs");
  std::vector<bool> mask;
  mask.reserve(graph.nodes.size());
  for (const auto& node : graph.nodes) {
    bool live = false, all = true;
    for (const auto& input : node.inputs) {
      // An empty name marks an omitted optional input. Neither it nor a constant decides where a
      // node belongs.
      if (input.empty() || constant.contains(input)) continue;
      live = true;
      if (!reached.contains(input)) all = false;
    }
    // With image img and weight W, a node reading {img, W} is trunk. One reading {W} alone is not,
    // because live stays false, and one reading {img, speed} is not, because speed was never
    // reached.
    bool trunk = live && all;
    if (trunk) reached.insert(node.outputs.begin(), node.outputs.end());
    mask.push_back(trunk);
  }
  return mask;
}

std::optional<std::string> Split::trunkEnd(const Graph& graph, const std::vector<bool>& mask,
                                           const std::vector<std::string>& images,
                                           const std::vector<std::string>& handed) {
  auto constant = constants(graph);
  std::unordered_set<std::string> stop(images.begin(), images.end());
  for (const auto& info : graph.outputs) stop.insert(info.key());
  std::unordered_set<std::string> frontier(handed.begin(), handed.end());
  for (std::size_t i = graph.nodes.size(); i-- > 0;) {
    // Apart from constants, the handed names depend only on the frontier here. If one node turns f
    // into handed names a and b, the frontier goes from {a, b} to {f}, and f is returned on the
    // next turn. A lone image or graph output does not qualify, so the walk continues past it.
    if (frontier.size() == 1 && !stop.contains(*frontier.begin())) return *frontier.begin();
    if (!mask[i]) continue;
    const auto& node = graph.nodes[i];
    if (std::none_of(node.outputs.begin(), node.outputs.end(), [&](const auto& o) { return frontier.contains(o); }))
      continue;
    for (const auto& o : node.outputs) frontier.erase(o);
    for (const auto& input : node.inputs)
      if (!input.empty() && !constant.contains(input)) frontier.insert(input);
  }
  return std::nullopt;
}

Split::Models Split::visionPolicy(const Model& model) {
  if (!model.graph) throw OnnxError("the model has no graph");
  const Graph& graph = *model.graph;
  auto mask = visionMask(graph);
  std::unordered_set<std::string> products;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    if (mask[i]) products.insert(graph.nodes[i].outputs.begin(), graph.nodes[i].outputs.end());
  std::vector<std::string> images, others;
  for (const auto& info : graph.inputs) (isImageInput(info.key()) ? images : others).push_back(info.key());

  std::vector<std::string> handed;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (mask[i]) continue;
    for (const auto& input : graph.nodes[i].inputs) {
      // The policy model is given only the cut and the non-image inputs, so nothing would supply
      // this name there.
      if (std::find(images.begin(), images.end(), input) != images.end())
        throw OnnxError("a policy node reads the image inputs directly; the graph has no clean vision trunk");
      if (products.contains(input) && std::find(handed.begin(), handed.end(), input) == handed.end())
        handed.push_back(input);
    }
  }
  // Sorting keeps the order of the cut independent of which node happened to read a name first.
  std::sort(handed.begin(), handed.end(), [](const auto& a, const auto& b) { return pyLess(a, b); });
  if (handed.empty()) throw OnnxError("nothing crosses from the vision trunk to the policy");

  std::vector<std::string> cut = handed;
  // After narrowing, the trunk nodes between the single tensor and the handed names have to be
  // computed by the policy model.
  if (auto end = trunkEnd(graph, mask, images, handed)) cut = {*end};

  std::unordered_set<std::string> shaped;
  // Cut tensors become inputs of the policy model and need a shape; a record in any of the three
  // lists will do.
  for (const auto* list : {&graph.inputs, &graph.valueInfo, &graph.outputs})
    for (const auto& info : *list)
      if (info.shape()) shaped.insert(info.key());
  for (const auto& name : cut)
    if (!shaped.contains(name))
      throw OnnxError("the export records no shape for " + name + "; this model cannot be prepared on iPhone or iPad");

  Extractor extractor(model);
  std::vector<std::string> trunkOutputs, policyOutputs;
  for (const auto& info : graph.outputs) (products.contains(info.key()) ? trunkOutputs : policyOutputs).push_back(info.key());

  std::vector<std::string> visionOutputs = cut;
  visionOutputs.insert(visionOutputs.end(), trunkOutputs.begin(), trunkOutputs.end());
  std::vector<std::string> policyInputs = cut;
  policyInputs.insert(policyInputs.end(), others.begin(), others.end());
  Models models{extractor.extract(images, visionOutputs), extractor.extract(policyInputs, policyOutputs)};
  return models;
}

}  // namespace torvane::onnx
