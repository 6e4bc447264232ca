/*
 * Turns a model's inputs, outputs and metadata properties into plain values. Both forms of read go
 * through Decode::meta, and the later lookups work on the stored properties alone.
 */
#include "TorvaneONNX/OnnxMeta.h"

#include "TorvaneONNX/Decode.h"
#include "TorvaneONNX/MappedFile.h"

namespace torvane::onnx {

namespace {
// A dim without a value becomes 0, so {batch, 3, 224} gives {0, 3, 224}. A missing shape gives
// empty dims, just as a scalar does.
OnnxMeta::Tensor describe(const ValueInfo& info) {
  OnnxMeta::Tensor tensor{info.key(), info.elemType(), {}};
  if (auto shape = info.shape())
    for (const auto& dim : shape->dims) tensor.dims.push_back(dim.value.value_or(0));
  return tensor;
}
}  // namespace

OnnxMeta OnnxMeta::read(const std::filesystem::path& path) {
  // The mapping ends with this call, which is fine because the result holds its own strings and
  // vectors.
  MappedFile file(path);
  return read(file.bytes());
}

OnnxMeta OnnxMeta::read(std::span<const std::uint8_t> bytes) {
  auto decoded = Decode::meta(Source(bytes));
  OnnxMeta meta;
  for (const auto& info : decoded.inputs) meta.inputs.push_back(describe(info));
  for (const auto& info : decoded.outputs) meta.outputs.push_back(describe(info));
  for (const auto& prop : decoded.props) meta.props.push_back({prop.key, prop.value});
  return meta;
}

// The codes are ONNX element types. One without a case keeps its number, so 8 gives "unknown(8)".
std::string OnnxMeta::typeName(std::int32_t code) {
  switch (code) {
    case 1: return "float32";
    case 2: return "uint8";
    case 3: return "int8";
    case 4: return "uint16";
    case 5: return "int16";
    case 6: return "int32";
    case 7: return "int64";
    case 9: return "bool";
    case 10: return "float16";
    case 11: return "float64";
    case 12: return "uint32";
    case 13: return "uint64";
    default: return "unknown(" + std::to_string(code) + ")";
  }
}

std::optional<std::string> OnnxMeta::prop(std::string_view key) const {
  // Searches from the back, so the last of several equal keys wins.
  for (auto it = props.rbegin(); it != props.rend(); ++it)
    if (it->key == key) return it->value;
  return std::nullopt;
}

std::vector<OutputSlice> OnnxMeta::outputSlices() const {
  auto text = prop("output_slices");
  if (!text) throw OnnxError("output_slices not in model metadata_props");
  return OutputSlices::decode(*text);
}

}  // namespace torvane::onnx
