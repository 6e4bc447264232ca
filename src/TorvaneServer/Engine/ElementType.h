#pragma once
// Element types of engine tensors (their raw values are the ONNX data-type codes), fixed-shape
// tensor descriptions, and the engine host's error.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvane::server {

enum class ElementType : std::int32_t {
  float_ = 1,
  uint8 = 2,
  int8 = 3,
  uint16 = 4,
  int16 = 5,
  int32 = 6,
  int64 = 7,
  bool_ = 9,
  float16 = 10,
  double_ = 11,
};

std::optional<ElementType> elementTypeFromRaw(std::int32_t code);
inline std::int32_t rawValue(ElementType type) { return static_cast<std::int32_t>(type); }
// Bytes per element.
std::int64_t elementSize(ElementType type);
// "float32", "uint8", ... "float64": the name used in logs and error texts.
std::string elementName(ElementType type);

// The engine host's error: a refused input (`invalid`) or a failed job, check or engine step
// (`failed`). what() is the message alone.
class HostError : public std::runtime_error {
 public:
  // notDriving: a model the server reads that lacks what a driving model declares.
  enum class Kind { invalid, failed, notDriving };
  static HostError invalid(const std::string& message) { return {Kind::invalid, message}; }
  static HostError failed(const std::string& message) { return {Kind::failed, message}; }
  static HostError notDriving(const std::string& message) { return {Kind::notDriving, message}; }
  Kind kind() const { return kind_; }
  bool operator==(const HostError& other) const { return kind_ == other.kind_ && std::string(what()) == other.what(); }

 private:
  HostError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind_;
};

// "[1, 12, 128, 256]".
std::string formatShape(const std::vector<std::int64_t>& shape);

struct TensorSpec {
  std::string name;
  ElementType type = ElementType::float_;
  std::vector<std::int64_t> shape;

  // Product of the dimensions (1 for a scalar). The shapes of described tensors are checked
  // so that this and byteCount() fit; on a hand-made spec they throw HostError on overflow.
  std::int64_t count() const;
  std::int64_t byteCount() const;

  bool operator==(const TensorSpec&) const = default;

  static constexpr std::size_t nameCapacity = 512;
  static constexpr std::size_t dimsCapacity = 16;
  // Fills one tensor's description: index, name bytes (UTF-8, 0-terminated when shorter than
  // the buffer), element code, dimensions (negative for dynamic) and the dimension count.
  using Describe = std::function<void(std::int64_t index, std::array<char, nameCapacity>& name, std::int32_t& code,
                                      std::array<std::int64_t, dimsCapacity>& dims, std::int64_t& dimCount)>;
  // One spec per index, in order. Refuses element types the server does not stage and shapes
  // that are not fixed (or whose sizes overflow) with HostError::failed; passes a failure of
  // `describe` on unchanged.
  static std::vector<TensorSpec> described(std::int64_t count, const Describe& describe);
};

}  // namespace torvane::server
