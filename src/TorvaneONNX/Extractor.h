#pragma once
// Cuts a self-contained model out of a larger one: the nodes that compute the given outputs
// from the given inputs, with the initializers, value infos and local functions they use.
// Records are copied, never tensor data: kept weights still refer to the mapped file.
#include "TorvaneONNX/OnnxModel.h"

#include <unordered_map>

namespace torvane::onnx {

class Extractor {
 public:
  // Throws OnnxError for a model without a graph or with two producers of one name.
  explicit Extractor(Model model);

  Model extract(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) const;

 private:
  std::vector<ValueInfo> collectIO(const std::vector<std::string>& names) const;
  std::vector<std::size_t> reachableNodes(const std::vector<std::string>& inputs,
                                          const std::vector<std::string>& outputs) const;
  std::vector<LocalFunction> referredFunctions(const std::vector<Node>& nodes) const;

  Model model_;
  Graph graph_;
  std::vector<std::string> initializerOrder_;
  std::unordered_map<std::string, Tensor> initializers_;
  std::vector<std::string> valueInfoOrder_;
  std::unordered_map<std::string, ValueInfo> valueInfos_;
  std::unordered_map<std::string, std::size_t> producers_;
};

}  // namespace torvane::onnx
