#pragma once
// The graph rewrites that fit a driving model for the CoreML execution provider, their shared
// constants, and the text helpers that quote names and values the way Python prints them.
#include "TorvaneONNX/OnnxModel.h"

#include <array>
#include <string_view>

namespace torvane::onnx {

// Python's repr of a string.
std::string pyRepr(std::string_view text);
// Python's repr of a list of strings.
std::string pyStrList(const std::vector<std::string>& texts);
// The nested-list form of flat row-major values read with `shape`.
std::string pyList(std::span<const std::int64_t> values, std::span<const std::int64_t> shape);
// Python's string order: by Unicode scalar value, a proper prefix first.
bool pyLess(std::string_view a, std::string_view b);

struct Patches {
  static constexpr std::array<std::string_view, 4> imageInputs = {"img", "big_img", "new_img", "state_img_q"};
  static constexpr std::string_view imageInputsRepr = "('img', 'big_img', 'new_img', 'state_img_q')";
  static constexpr std::array<std::string_view, 10> layoutOps = {"Concat",  "Slice",     "Gather",  "Reshape",  "Unsqueeze",
                                                                 "Squeeze", "Transpose", "Flatten", "Identity", "Expand"};
  static constexpr std::string_view tinygradDomain = "org.tinygrad";
  static constexpr std::array<std::string_view, 1> passthroughOps = {"Contiguous"};
  static constexpr std::int64_t blobMinElements = 1024;
  static constexpr int layerNormPrescale = 8;
  static constexpr std::array<std::string_view, 11> headOps = {"Gemm", "MatMul", "LayerNormalization", "Gelu",
                                                               "Add",  "Sub",    "Mul",  "Div",  "Relu", "Sigmoid", "Tanh"};
  static constexpr int headMaxNodes = 64;

  // Every node output (or input) slot equal to `name` becomes `to`.
  static void renameOutputs(Graph& graph, const std::string& name, const std::string& to);
  static void renameInputs(Graph& graph, const std::string& name, const std::string& to);

  // Removes the exporter's no-op passthrough nodes and returns how many went; refuses any
  // other operator of its domain.
  static std::int64_t stripTinygradOps(Graph& graph, std::vector<OpsetImport>& opsets);
};

}  // namespace torvane::onnx
