#pragma once
// Names for what the graph rewrites add: a new value, initializer or node never takes a name
// that the graph already uses for something else.
#include "TorvaneONNX/OnnxModel.h"

#include <unordered_set>

namespace torvane::onnx {

// The names a graph already uses (values and initializers, and apart from them node names), so that a rewrite never gives a
// new value, initializer or node a name that something else already has.
class NameBook {
 public:
  explicit NameBook(const Graph& graph);

  bool contains(const std::string& name) const { return names_.contains(name); }
  // `wanted` when no value uses it yet, else the first free of wanted + "_1", "_2", ...; the
  // returned name counts as used from then on.
  std::string fresh(const std::string& wanted);
  // The same among node names, which live apart from value names.
  std::string freshNode(const std::string& wanted);
  // Adds `tensor` to the graph's initializers under its name, or under the first of name +
  // "_1", "_2", ... that is free, unless an initializer met on the way already holds the same
  // elements (then that one is reused). Returns the name the graph now knows it by.
  std::string addInitializer(Graph& graph, Tensor tensor, const Source& source);

  // The name `addInitializer` would use, claimed now; `exists` when the graph already holds
  // an initializer of that name with the same elements.
  struct Placement {
    std::string name;
    bool exists = false;
  };
  Placement place(const Graph& graph, const Tensor& tensor, const Source& source);

 private:
  std::unordered_set<std::string> names_;
  std::unordered_set<std::string> nodeNames_;
  std::unordered_set<std::string> computed_;  // node outputs and graph inputs: never constants
};

// The elements of a tensor as little-endian bytes, producing lazy weights.
Bytes tensorBytes(const Tensor& tensor, const Source& source);

}  // namespace torvane::onnx
