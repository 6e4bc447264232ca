#pragma once
// Element values of initializer tensors, wherever a TensorProto keeps them (raw_data or one of
// the typed-data fields).
#include "TorvaneONNX/OnnxModel.h"

namespace torvane::onnx {

struct Elements {
  // The typed-data field that holds elements of this type, or none.
  static std::optional<std::int64_t> typedField(std::int32_t elementType);
  // The elements as little-endian bytes: exactly elementCount x element size of them.
  static Bytes littleEndian(const Tensor& tensor, const Source& source);
  // How many elements the tensor's typed-data field holds (0 when none).
  static std::int64_t typedCount(const Tensor& tensor, const Source& source);
  static std::vector<std::int64_t> integers(const Tensor& tensor, const Source& source);
  static std::vector<std::int64_t> integers(std::span<const std::uint8_t> bytes, std::int32_t type,
                                            const std::string& name);
  static Bytes encode(const std::vector<std::int64_t>& values, std::int32_t type, const std::string& name);
  static std::vector<float> floats(std::span<const std::uint8_t> bytes, std::int32_t type, const std::string& name);
  // FLOAT, FLOAT16 or DOUBLE; any other type is a caller error and throws std::logic_error.
  static Bytes encode(const std::vector<float>& values, std::int32_t type);
};

}  // namespace torvane::onnx
