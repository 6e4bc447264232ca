#pragma once
// The graph rewrites that fit a driving model for the CoreML execution provider, their shared
// constants, and the text helpers that quote names and values the way Python prints them.
#include "TorvaneONNX/OnnxModel.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_map>

namespace platform {
class Logger;
}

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

  // Whether `value` is one of the names of a constant set above.
  template <std::size_t N>
  static bool among(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
  }

  // Every node output (or input) slot equal to `name` becomes `to`.
  static void renameOutputs(Graph& graph, const std::string& name, const std::string& to);
  static void renameInputs(Graph& graph, const std::string& name, const std::string& to);

  // Removes the exporter's no-op passthrough nodes and returns how many went; refuses any
  // other operator of its domain.
  static std::int64_t stripTinygradOps(Graph& graph, std::vector<OpsetImport>& opsets);

  // --- Image inputs to half precision ---
  // True when a graph input is uint8.
  static bool needsPatch(const Graph& graph);
  // Makes the uint8 image inputs and the layout operators behind them float16 and removes the
  // head Casts to float16 that ended that chain. Checks everything before changing anything.
  static void patchUint8Inputs(Graph& graph);
  // Sets the element type of every entry named in `names` to float16.
  static void retype(std::vector<ValueInfo>& infos, const std::set<std::string>& names);

  // --- Lookups shared by the rewrites ---
  // Initializer name to position (the last of a name wins).
  static std::unordered_map<std::string, std::size_t> lastIndexByName(const std::vector<Tensor>& tensors);
  // Value name to its statically known dims (-1 for a dimension without a fixed value).
  static std::unordered_map<std::string, std::vector<std::int64_t>> staticDims(const Graph& graph);
  // Value name to its recorded element type (values without one have no entry).
  static std::unordered_map<std::string, std::int32_t> staticTypes(const Graph& graph);
  // A one-dimensional int64 initializer of the values.
  static Tensor int64Tensor(const std::vector<std::int64_t>& values, const std::string& name);

  // --- Gather indices and Expand to Tile ---
  static std::int64_t normalizeGatherIndices(Graph& graph, const Source& source);
  static std::int64_t expandToTile(Graph& graph, const Source& source);

  // --- MatMul + Add to Gemm with a transposed weight ---
  static std::int64_t gemmWithTransposedWeight(Graph& graph, const Source& source);
  // The 2-D weight `t` transposed lazily, under `name`.
  static Tensor transposedTensor(const Tensor& t, const std::string& name, const Source& source);

  // --- LayerNorm prescale ---
  // Makes every float16 LayerNormalization outside the vision trunk read its input times 1/k.
  // `source` is read only to compare with an initializer already named like the scale.
  static std::int64_t prescaleLayerNorm(Graph& graph, int k = layerNormPrescale, const Source& source = Source());

  // --- Heads in single precision ---
  // A line saying why the heads stayed in half precision, for the caller's own log.
  using Note = std::function<void(const std::string&)>;
  // Indexes of the vision head nodes in ascending order; empty when none or too many.
  static std::vector<std::size_t> visionHeads(const Graph& graph);
  // Makes the vision heads compute in float32, or leaves the graph unchanged, logs why (to the
  // system log and to `note`) and returns 0.
  static std::int64_t headsInFP32(Graph& graph, const Source& source, const Note& note = {});

  // --- Weight descriptions and clean-up ---
  static Transpose::Elements transposeElements(const Tensor& t, const Source& source);
  // A float32 tensor described as the widening of the float16 weight `t`.
  static Tensor widenedTensor(const Tensor& t, const std::string& name, const Source& source);
  static OnnxError sizeMismatch(const Tensor& t, std::int64_t have, std::int64_t need);
  // Removes the initializers that no node reads.
  static void dropUnusedInitializers(Graph& graph);

  // The patches' system logger (subsystem "io.halvarn.torvane", category "onnx").
  static const platform::Logger& log();
};

}  // namespace torvane::onnx
