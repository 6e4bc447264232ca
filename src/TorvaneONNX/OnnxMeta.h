#pragma once
// A model's outside interface read without decoding its graph: the graph's inputs and outputs
// and the model's metadata properties.
#include "TorvaneONNX/OutputSlices.h"

#include <filesystem>

namespace torvane::onnx {

struct OnnxMeta {
  struct Tensor {
    std::string name;
    std::int32_t elemType = 0;
    std::vector<std::int64_t> dims;  // 0 for a dimension without a value
    std::string typeName() const { return OnnxMeta::typeName(elemType); }
    bool operator==(const Tensor&) const = default;
  };
  struct Prop {
    std::string key;
    std::string value;
    bool operator==(const Prop&) const = default;
  };

  std::vector<Tensor> inputs;
  std::vector<Tensor> outputs;
  std::vector<Prop> props;

  // Maps the file; throws std::system_error when it cannot be opened or mapped, OnnxError
  // when its contents are malformed.
  static OnnxMeta read(const std::filesystem::path& path);
  static OnnxMeta read(std::span<const std::uint8_t> bytes);
  static std::string typeName(std::int32_t code);

  // The last property with this key.
  std::optional<std::string> prop(std::string_view key) const;
  std::optional<std::string> modelCheckpoint() const { return prop("model_checkpoint"); }
  std::vector<OutputSlice> outputSlices() const;

  bool operator==(const OnnxMeta&) const = default;
};

}  // namespace torvane::onnx
