#pragma once
// The cut of a driving model into its vision trunk (everything computed from the camera
// images and constants alone) and the policy network that reads the trunk's features.
#include "TorvaneONNX/OnnxModel.h"

namespace torvane::onnx {

struct Split {
  struct Models {
    Model vision;
    Model policy;
  };

  // One flag per node, in node order: true for a node of the vision trunk. Throws OnnxError
  // when the graph has none of the image inputs.
  static std::vector<bool> visionMask(const Graph& graph);
  // The latest single trunk tensor from which every handed name is computed, unless it is an
  // image input or a graph output.
  static std::optional<std::string> trunkEnd(const Graph& graph, const std::vector<bool>& mask,
                                             const std::vector<std::string>& images,
                                             const std::vector<std::string>& handed);
  // The vision model and the policy model; between them they produce every graph output.
  static Models visionPolicy(const Model& model);
};

}  // namespace torvane::onnx
