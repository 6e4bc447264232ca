/*
 * Keeps track of the names in a graph, hands out unused ones, and reuses an initializer that
 * already holds the wanted elements. The names are collected once, on construction, and each name
 * handed out is added to them. One book should therefore serve a whole rewrite.
 */
#include "TorvaneONNX/NameBook.h"

#include "TorvaneONNX/Elements.h"

namespace torvane::onnx {

// Transposed and widened weights are computed here from their recipes; the rest is read through
// Elements.
Bytes tensorBytes(const Tensor& tensor, const Source& source) {
  if (tensor.raw) {
    if (auto* t = std::get_if<Transpose>(&tensor.raw->value)) return t->produce(source);
    if (auto* w = std::get_if<Widen>(&tensor.raw->value)) return w->produce(source);
  }
  return Elements::littleEndian(tensor, source);
}

NameBook::NameBook(const Graph& graph) {
  for (const auto& node : graph.nodes) {
    names_.insert(node.inputs.begin(), node.inputs.end());
    names_.insert(node.outputs.begin(), node.outputs.end());
    computed_.insert(node.outputs.begin(), node.outputs.end());
    if (node.name) nodeNames_.insert(*node.name);
  }
  for (const auto& t : graph.initializers) names_.insert(t.key());
  for (const auto* list : {&graph.inputs, &graph.outputs, &graph.valueInfo})
    for (const auto& info : *list) names_.insert(info.key());
  for (const auto& info : graph.inputs) computed_.insert(info.key());
  // The empty name marks omitted optional inputs and belongs to no value.
  names_.erase("");
}

namespace {

// With "w" and "w_1" taken, a request for "w" returns "w_2" and marks it as used.
std::string unused(std::unordered_set<std::string>& used, const std::string& wanted) {
  std::string name = wanted;
  for (std::size_t n = 1; used.contains(name); ++n) name = wanted + "_" + std::to_string(n);
  used.insert(name);
  return name;
}

}  // namespace

std::string NameBook::fresh(const std::string& wanted) { return unused(names_, wanted); }

std::string NameBook::freshNode(const std::string& wanted) { return unused(nodeNames_, wanted); }

namespace {

// The upper end is exclusive, so it may equal the size of the source.
bool within(Range r, const Source& source) { return r.lower >= 0 && r.lower <= r.upper && r.upper <= source.count(); }

// Declared ahead because readable and readableElements call each other for nested recipes.
bool readable(const Tensor& t, const Source& source);

// Follows nested recipes down to the ranges or bytes at their base. Bytes held in memory need no
// check against the source.
template <class Elements>
bool readableElements(const Elements& elements, const Source& source) {
  return std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Range>) return within(e, source);
        else if constexpr (std::is_same_v<E, Bytes>) return true;
        else if constexpr (std::is_same_v<E, Transpose>) return readableElements(e.elements.value, source);
        else return readable(*e, source);
      },
      elements);
}

// Whether every byte range that the tensor's elements come from lies in the source.
bool readable(const Tensor& t, const Source& source) {
  for (const auto& [field, ranges] : t.typed)
    for (auto r : ranges)
      if (!within(r, source)) return false;
  if (!t.raw) return true;
  return std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Range>) return within(d, source);
        else if constexpr (std::is_same_v<D, Bytes>) return true;
        else return readableElements(d.elements.value, source);
      },
      t.raw->value);
}

// Compares type and dims first and checks the ranges next, so that bytes are produced only for
// tensors that may match.
bool sameElements(const Tensor& a, const Tensor& b, const Source& source) {
  if (a.elementType() != b.elementType() || a.dims != b.dims) return false;
  if (!readable(a, source) || !readable(b, source)) return false;
  try {
    return tensorBytes(a, source) == tensorBytes(b, source);
  } catch (const OnnxError&) {
    return false;  // unreadable data is never taken for the same
  }
}

}  // namespace

// Tries name, name_1, name_2 and so on. At each taken name it looks for an initializer with equal
// elements, and the walk ends at the first match or the first free name. If "s" holds other data
// and "s_1" equal data, the result is "s_1" with exists set.
NameBook::Placement NameBook::place(const Graph& graph, const Tensor& tensor, const Source& source) {
  const std::string wanted = tensor.key();
  std::string name = wanted;
  for (std::size_t n = 1; names_.contains(name); ++n) {
    // A name that a node or graph input provides is passed over, even if an initializer shares it.
    if (!computed_.contains(name)) {
      const Tensor* existing = nullptr;
      for (const auto& t : graph.initializers)
        if (t.key() == name) existing = &t;  // the last of a name is the one nodes see
      if (existing && sameElements(*existing, tensor, source)) return {name, true};
    }
    name = wanted + "_" + std::to_string(n);
  }
  names_.insert(name);
  return {name, false};
}

std::string NameBook::addInitializer(Graph& graph, Tensor tensor, const Source& source) {
  auto placement = place(graph, tensor, source);
  if (!placement.exists) {
    tensor.name = placement.name;
    graph.initializers.push_back(std::move(tensor));
  }
  return placement.name;
}

}  // namespace torvane::onnx
