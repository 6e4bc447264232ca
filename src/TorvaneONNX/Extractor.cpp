/*
 * Cuts a sub-model out between named values. The constructor indexes initializers, value infos and
 * producers by name; extract() then resolves the requested names, walks from the outputs back to
 * the inputs, and gathers what the visited nodes refer to. extract() copies from these indexes
 * without changing them, so one Extractor can serve several cuts.
 */
#include "TorvaneONNX/Extractor.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace torvane::onnx {

Extractor::Extractor(Model model) : model_(std::move(model)) {
  if (!model_.graph) throw OnnxError("the model has no graph");
  // The graph is moved out, so model_ afterwards serves only for the IR version, opsets and
  // functions.
  graph_ = std::move(*model_.graph);
  model_.graph.reset();
  // For a repeated name the last tensor wins but keeps the position of the first.
  for (const auto& t : graph_.initializers) {
    if (!initializers_.contains(t.key())) initializerOrder_.push_back(t.key());
    initializers_[t.key()] = t;
  }
  // The list order sets precedence: an output's record replaces an input's, which replaces a plain
  // value info.
  for (const auto* list : {&graph_.valueInfo, &graph_.inputs, &graph_.outputs})
    for (const auto& info : *list) {
      if (!valueInfos_.contains(info.key())) valueInfoOrder_.push_back(info.key());
      valueInfos_[info.key()] = info;
    }
  for (std::size_t i = 0; i < graph_.nodes.size(); ++i)
    for (const auto& name : graph_.nodes[i].outputs) {
      // An empty name marks an omitted optional output in ONNX; several nodes may have one without
      // clashing.
      if (name.empty()) continue;
      if (!producers_.emplace(name, i).second) throw OnnxError("two nodes produce " + name);
    }
}

std::vector<ValueInfo> Extractor::collectIO(const std::vector<std::string>& names) const {
  std::vector<std::string> missing;
  // All missing names are collected first, so one error reports them together.
  for (const auto& name : names)
    if (!valueInfos_.contains(name)) missing.push_back(name);
  if (!missing.empty())
    throw OnnxError(fmt::format("The following names were not found in value_infos: {}", fmt::join(missing, ", ")));
  std::vector<ValueInfo> infos;
  for (const auto& name : names) infos.push_back(valueInfos_.at(name));
  return infos;
}

// Walks producers depth first with an explicit stack. For a chain x, a, b, c with input a and
// output c, it visits the nodes producing c and b and stops at a. Names without a producer, such
// as initializers, end a path. The ordered set returns indexes in graph order, so the nodes keep
// their relative order.
std::vector<std::size_t> Extractor::reachableNodes(const std::vector<std::string>& inputs,
                                                   const std::vector<std::string>& outputs) const {
  std::unordered_set<std::string> stop(inputs.begin(), inputs.end());
  std::set<std::size_t> visited;
  for (const auto& output : outputs) {
    std::vector<std::string> stack = {output};
    while (!stack.empty()) {
      std::string name = std::move(stack.back());
      stack.pop_back();
      if (stop.contains(name)) continue;
      auto producer = producers_.find(name);
      if (producer == producers_.end() || !visited.insert(producer->second).second) continue;
      for (const auto& input : graph_.nodes[producer->second].inputs)
        if (!input.empty()) stack.push_back(input);
    }
  }
  return {visited.begin(), visited.end()};
}

std::vector<LocalFunction> Extractor::referredFunctions(const std::vector<Node>& nodes) const {
  std::map<std::pair<std::string, std::string>, LocalFunction> index;
  for (const auto& f : model_.functions) index.insert_or_assign({f.name, f.domain}, f);
  std::deque<std::pair<std::string, std::string>> queue;
  for (const auto& node : nodes) queue.emplace_back(node.op(), node.domainName());
  std::vector<LocalFunction> result;
  while (!queue.empty()) {
    auto key = std::move(queue.front());
    queue.pop_front();
    auto found = index.find(key);
    if (found == index.end()) continue;
    // The calls are queued before the function is moved out. Erasing its entry then makes each
    // function appear once and ends the loop even for functions that call each other.
    for (const auto& call : found->second.calls) queue.emplace_back(call.opType, call.domain);
    result.push_back(std::move(found->second));
    index.erase(found);
  }
  return result;
}

Model Extractor::extract(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) const {
  auto resolvedInputs = collectIO(inputs);
  auto resolvedOutputs = collectIO(outputs);
  std::vector<Node> nodes;
  for (auto i : reachableNodes(inputs, outputs)) nodes.push_back(graph_.nodes[i]);
  std::unordered_set<std::string> referenced;
  for (const auto& node : nodes) {
    referenced.insert(node.inputs.begin(), node.inputs.end());
    referenced.insert(node.outputs.begin(), node.outputs.end());
  }
  if (graph_.sparseInitializers > 0)
    throw OnnxError(fmt::format("len_sparse_initializer is {}, it must be 0.", graph_.sparseInitializers));
  if (graph_.quantizationAnnotations > 0)
    throw OnnxError(fmt::format("len_quantization_annotation is {}, it must be 0.", graph_.quantizationAnnotations));

  Graph graph;
  for (const auto& key : initializerOrder_)
    if (referenced.contains(key)) graph.initializers.push_back(initializers_.at(key));
  for (const auto& key : valueInfoOrder_)
    if (referenced.contains(key)) graph.valueInfo.push_back(valueInfos_.at(key));
  graph.name = "Extracted from {" + graph_.name.value_or("") + "}";
  graph.inputs = std::move(resolvedInputs);
  graph.outputs = std::move(resolvedOutputs);

  Model model;
  // A missing IR version becomes an explicit 0, so the field is written either way.
  model.irVersion = model_.irVersion.value_or(0);
  model.producerName = "onnx.utils.extract_model";
  model.opsets = model_.opsets;
  // This must read the nodes before they move into the graph below.
  model.functions = referredFunctions(nodes);
  graph.nodes = std::move(nodes);
  model.graph = std::move(graph);
  return model;
}

}  // namespace torvane::onnx
