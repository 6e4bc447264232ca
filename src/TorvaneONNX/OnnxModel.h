#pragma once
// The typed subset of the ONNX messages that a model is decoded into and encoded back from.
// Weights, attribute encodings and unmodelled fields stay byte ranges of the mapped file; a
// record is usable only together with the `Source` it was decoded from.
#include "TorvaneONNX/Protobuf.h"

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>

namespace torvane::onnx {

// ONNX element-type codes.
namespace DataType {
inline constexpr std::int32_t float_ = 1;
inline constexpr std::int32_t uint8 = 2;
inline constexpr std::int32_t int8 = 3;
inline constexpr std::int32_t uint16 = 4;
inline constexpr std::int32_t int16 = 5;
inline constexpr std::int32_t int32 = 6;
inline constexpr std::int32_t int64 = 7;
inline constexpr std::int32_t string = 8;
inline constexpr std::int32_t bool_ = 9;
inline constexpr std::int32_t float16 = 10;
inline constexpr std::int32_t double_ = 11;
inline constexpr std::int32_t uint32 = 12;
inline constexpr std::int32_t uint64 = 13;
inline constexpr std::int32_t bfloat16 = 16;

// Bytes per element, or none (string, the 4-bit types, unknown codes).
std::optional<std::int64_t> size(std::int32_t code);
bool isInteger(std::int32_t code);
}  // namespace DataType

struct Tensor;

struct OpsetImport {
  Range raw;  // always written back from it
  std::string domain;
  std::int64_t version = 0;
};

struct Prop {
  std::optional<Range> raw;  // present for a decoded entry
  std::string key;
  std::string value;
};

struct LocalFunction {
  struct Call {
    std::string opType;
    std::string domain;
    bool operator==(const Call&) const = default;
  };
  Range raw;  // always written back from it
  std::string name;
  std::string domain;
  std::vector<Call> calls;  // each node's op type and domain, in order
};

// The transpose of a row-major rows x cols matrix, produced while the file is written.
struct Transpose {
  struct Elements {
    // Little-endian elements in the model file, bytes the program holds, or a weight still in
    // its tensor's typed fields (decoded when produced).
    std::variant<Range, Bytes, std::shared_ptr<const Tensor>> value;
    // The elements in `range` (relative to the first element byte); typed elements are never sliced.
    Elements slice(Range range) const;
  };
  Elements elements;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::int64_t elementSize = 0;

  // rows x cols x elementSize; throws OnnxError when a factor is negative or the product does
  // not fit 64 bits.
  std::int64_t byteCount() const;
  // The cols x rows matrix whose element (c, r) is source element (r, c).
  Bytes produce(const Source& source) const;
};

// A float16 weight widened to float32, produced while the file is written.
struct Widen {
  struct Elements {
    std::variant<Range, Bytes, std::shared_ptr<const Tensor>, Transpose> value;
  };
  Elements elements;
  std::int64_t count = 0;

  // count x 2 and count x 4; throw OnnxError when the count is negative or too large.
  std::int64_t sourceByteCount() const;
  std::int64_t byteCount() const;
  Bytes produce(const Source& source) const;
};

// Payload ranges of a tensor's typed-data fields, per field number in ascending order, with a
// map's find, end and [] and iteration. A flat list: an empty one takes 24 bytes where a map
// takes 48, which a model of 200,000 small weights feels.
class TypedFields {
 public:
  using Entry = std::pair<std::int64_t, std::vector<Range>>;
  using const_iterator = std::vector<Entry>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const_iterator find(std::int64_t number) const {
    auto it = lowerBound(number);
    return it != entries_.end() && it->first == number ? it : entries_.end();
  }
  // The field's ranges; throws std::out_of_range when the tensor has none.
  const std::vector<Range>& at(std::int64_t number) const {
    auto it = find(number);
    if (it == end()) throw std::out_of_range("no typed field " + std::to_string(number));
    return it->second;
  }
  // The field's ranges, made empty in its place when missing.
  std::vector<Range>& operator[](std::int64_t number) {
    auto it = lowerBound(number);
    if (it == entries_.end() || it->first != number) it = entries_.insert(it, Entry{number, {}});
    return it->second;
  }

 private:
  std::vector<Entry>::iterator lowerBound(std::int64_t number) {
    return std::lower_bound(entries_.begin(), entries_.end(), number,
                            [](const Entry& e, std::int64_t n) { return e.first < n; });
  }
  const_iterator lowerBound(std::int64_t number) const {
    return std::lower_bound(entries_.begin(), entries_.end(), number,
                            [](const Entry& e, std::int64_t n) { return e.first < n; });
  }

  std::vector<Entry> entries_;
};

struct Tensor {
  // The bytes of raw_data: a range of the model file, owned bytes, or a lazy weight.
  struct Data {
    std::variant<Range, Bytes, Transpose, Widen> value;
    std::int64_t count() const;
  };

  std::optional<std::string> name;
  std::vector<std::int64_t> dims;
  std::optional<std::int32_t> dataType;
  std::optional<Data> raw;
  // Payload ranges of the typed-data fields (4, 5, 7, 10, 11), per field in file order.
  TypedFields typed;
  bool isExternal = false;
  std::vector<RawField> extras;

  std::string key() const { return name.value_or(""); }
  std::int32_t elementType() const { return dataType.value_or(0); }
  // The product of dims (1 without dims); none when it does not fit 64 bits.
  std::optional<std::int64_t> elementCount() const;
};

struct Attribute {
  // The encoding that is written back: the whole attribute field as read, or the body of a
  // canonical AttributeProto (without tag and length).
  std::variant<Range, Bytes> bytes;
  std::string name;
  std::int32_t type = 0;
  std::int64_t i = 0;
  float f = 0;
  std::vector<std::int64_t> ints;
  std::string s;
  std::vector<float> floats;
  std::optional<Tensor> t;

  static Attribute ofInt(const std::string& name, std::int64_t value);
  static Attribute ofInts(const std::string& name, const std::vector<std::int64_t>& values);
};

struct Node {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> name;
  std::optional<std::string> opType;
  std::optional<std::string> domain;
  std::vector<Attribute> attributes;
  std::vector<RawField> extras;

  std::string op() const { return opType.value_or(""); }
  std::string domainName() const { return domain.value_or(""); }
  std::string displayName() const { return name.value_or(""); }
  const Attribute* attribute(std::string_view name) const;
};

struct Dim {
  std::optional<std::int64_t> value;
  std::optional<std::string> param;
};

struct Shape {
  std::optional<Range> raw;  // the whole shape field; written back from it when present
  std::vector<Dim> dims;

  static Shape of(const std::vector<std::int64_t>& sizes);
};

struct TensorType {
  std::optional<std::int32_t> elemType;
  std::optional<Shape> shape;
  std::vector<RawField> extras;
};

struct TypeInfo {
  std::optional<TensorType> tensor;
  std::vector<RawField> extras;
};

struct ValueInfo {
  std::optional<std::string> name;
  std::optional<TypeInfo> type;
  std::vector<RawField> extras;

  std::string key() const { return name.value_or(""); }
  std::int32_t elemType() const;
  std::optional<Shape> shape() const;

  static ValueInfo tensor(const std::string& name, std::int32_t elemType, const std::vector<std::int64_t>& sizes);
};

struct Graph {
  std::vector<Node> nodes;
  std::optional<std::string> name;
  std::vector<Tensor> initializers;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
  std::vector<ValueInfo> valueInfo;
  std::int64_t sparseInitializers = 0;
  std::int64_t quantizationAnnotations = 0;
  std::vector<RawField> extras;  // the sparse and quantization entries live here too
};

struct Model {
  std::optional<std::int64_t> irVersion;
  std::optional<std::string> producerName;
  std::optional<Graph> graph;
  std::vector<OpsetImport> opsets;
  std::vector<Prop> props;
  std::vector<LocalFunction> functions;
  std::vector<RawField> extras;
};

// Exact IEEE 754 half to single precision, as bit patterns.
std::uint32_t halfToFloatBits(std::uint16_t half);
// Single to half precision, rounding to nearest with ties to even.
std::uint16_t floatToHalfBits(std::uint32_t bits);

// The bytes that a lazy weight's elements stand for: a view of the file or of bytes held in
// memory, or the decoded typed fields owned here.
struct ElementBytes {
  Bytes owned;
  std::span<const std::uint8_t> view;
};
ElementBytes elementBytes(const std::variant<Range, Bytes, std::shared_ptr<const Tensor>>& elements,
                          const Source& source);

}  // namespace torvane::onnx
