/*
 * Supplies the arithmetic and factories behind the ONNX records: byte counts checked for overflow,
 * conversion between float16 and float32 bits, and delayed production of weights. A lazy weight
 * reports its size through `Tensor::Data::count` without reading its elements; `produce` later
 * fetches them through `elementBytes` and rearranges or widens them. `Widen` may wrap a
 * `Transpose`, whose result it then converts. Both compare the fetched size with their dimensions
 * before indexing, and both need the `Source` that their ranges refer to.
 */
#include "TorvaneONNX/OnnxModel.h"

#include "TorvaneONNX/Elements.h"
#include "TorvaneONNX/Encoded.h"
#include "platform/Checked.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace torvane::onnx {

namespace {
// Negative factors are refused up front because two of them would multiply to a plausible size: -2
// x -3 x 4 would give 24. Callers with only two factors pass 1 as the third.
std::int64_t checkedBytes(std::int64_t a, std::int64_t b, std::int64_t c, const char* what) {
  std::optional<std::int64_t> product;
  if (a >= 0 && b >= 0 && c >= 0) {
    if (auto ab = platform::checkedMul(a, b)) product = platform::checkedMul(*ab, c);
  }
  if (!product) throw OnnxError(fmt::format("{} of {} x {} x {} bytes does not fit 64 bits", what, a, b, c));
  return *product;
}
}  // namespace

std::int64_t Transpose::byteCount() const { return checkedBytes(rows, cols, elementSize, "a transposed weight"); }

std::int64_t Widen::sourceByteCount() const { return checkedBytes(count, 2, 1, "a widened weight"); }

std::int64_t Widen::byteCount() const { return checkedBytes(count, 4, 1, "a widened weight"); }

// Codes 14 and 15 are ONNX's complex types, 17 to 20 and 24 its 8-bit floats; `DataType` has no
// named constants for them.
std::optional<std::int64_t> DataType::size(std::int32_t code) {
  switch (code) {
    case 1: case 6: case 12: return 4;
    case 2: case 3: case 9: return 1;
    case 4: case 5: case 10: case 16: return 2;
    case 7: case 11: case 13: case 14: return 8;
    case 15: return 16;
    case 17: case 18: case 19: case 20: case 24: return 1;
    default: return std::nullopt;
  }
}

bool DataType::isInteger(std::int32_t code) {
  switch (code) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 12: case 13: return true;
    default: return false;
  }
}

std::uint32_t halfToFloatBits(std::uint16_t half) {
  std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FF;
  if (exponent == 0) {
    if (mantissa == 0) return sign;
    // A subnormal half is a normal single: shift the leading one into the implicit bit.
    std::uint32_t e = 113;
    // The smallest subnormal, mantissa 1, takes ten shifts, so e drops from 113 to 103, which
    // stands for 2^-24.
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      --e;
    }
    return sign | (e << 23) | ((mantissa & 0x3FF) << 13);
  }
  if (exponent == 31) return sign | 0x7F800000 | (mantissa << 13);
  // 112 is the difference of the biases, 127 - 15: 0x3C00 has exponent 15, which becomes 127 and
  // yields 0x3F800000, the single 1.0.
  return sign | ((exponent + 112) << 23) | (mantissa << 13);
}

std::uint16_t floatToHalfBits(std::uint32_t bits) {
  std::uint32_t sign = (bits >> 16) & 0x8000;
  std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF);
  std::uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent == 0xFF) {
    if (mantissa == 0) return static_cast<std::uint16_t>(sign | 0x7C00);
    // Setting the top mantissa bit keeps a NaN a NaN even when its payload sits wholly in the 13
    // bits that are dropped.
    return static_cast<std::uint16_t>(sign | 0x7E00 | (mantissa >> 13));
  }
  std::int32_t e = exponent - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (e <= 0) {
    // Below 2^-25, half the smallest subnormal, the result rounds to zero; e == -10 goes on
    // because values above 2^-25 round up to mantissa 1.
    if (e < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000;
    int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    std::uint32_t rest = mantissa & ((1u << shift) - 1);
    std::uint32_t halfway = 1u << (shift - 1);
    // Rounding 0x3FF up gives 0x400, which is already the encoding of the smallest normal half, so
    // the carry needs no special case.
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = sign | (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  std::uint32_t rest = mantissa & 0x1FFF;
  // A carry out of the mantissa moves into the exponent, up to infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
  return static_cast<std::uint16_t>(half);
}

// The view may point into `elements` or into `owned`, so the result must not outlive bytes held by
// the caller, and a copy would still view the first object's buffer.
ElementBytes elementBytes(const std::variant<Range, Bytes, std::shared_ptr<const Tensor>>& elements,
                          const Source& source) {
  ElementBytes out;
  if (auto* range = std::get_if<Range>(&elements)) {
    out.view = source.slice(*range);
  } else if (auto* bytes = std::get_if<Bytes>(&elements)) {
    out.view = *bytes;
  } else {
    out.owned = Elements::littleEndian(*std::get<std::shared_ptr<const Tensor>>(elements), source);
    out.view = out.owned;
  }
  return out;
}

Transpose::Elements Transpose::Elements::slice(Range range) const {
  if (auto* base = std::get_if<Range>(&value)) return {Range{base->lower + range.lower, base->lower + range.upper}};
  if (auto* bytes = std::get_if<Bytes>(&value))
    return {Bytes(bytes->begin() + range.lower, bytes->begin() + range.upper)};
  throw std::logic_error("typed transpose elements are decoded before they are sliced");
}

Bytes Transpose::produce(const Source& source) const {
  auto input = elementBytes(elements.value, source);
  auto need = platform::checkedProduct<std::int64_t>(std::array{rows, cols, elementSize});
  if (!need || static_cast<std::uint64_t>(*need) != input.view.size())
    throw OnnxError(fmt::format("a transposed weight has {} bytes where {} x {} elements of {} bytes are needed",
                                input.view.size(), rows, cols, elementSize));
  Bytes out(input.view.size());
  auto size = static_cast<std::size_t>(elementSize);
  std::size_t at = 0;
  // Output is written in order, one source column at a time: a 2 x 3 matrix 0 1 2 3 4 5 comes out
  // as 0 3 1 4 2 5.
  for (std::int64_t c = 0; c < cols; ++c)
    for (std::int64_t r = 0; r < rows; ++r) {
      std::memcpy(out.data() + at, input.view.data() + static_cast<std::size_t>(r * cols + c) * size, size);
      at += size;
    }
  return out;
}

Bytes Widen::produce(const Source& source) const {
  ElementBytes input;
  if (auto* transpose = std::get_if<Transpose>(&elements.value)) {
    input.owned = transpose->produce(source);
    input.view = input.owned;
  } else if (auto* range = std::get_if<Range>(&elements.value)) {
    input = elementBytes(*range, source);
  } else if (auto* bytes = std::get_if<Bytes>(&elements.value)) {
    // Viewed directly: passing the bytes to `elementBytes` would copy them into a temporary
    // variant, and the view would dangle once that is gone.
    input.view = *bytes;
  } else {
    input = elementBytes(std::get<std::shared_ptr<const Tensor>>(elements.value), source);
  }
  if (count < 0 || static_cast<std::uint64_t>(count) * 2 != input.view.size())
    throw OnnxError(fmt::format("a widened weight has {} bytes where {} float16 elements are needed",
                                input.view.size(), count));
  Bytes out(static_cast<std::size_t>(count) * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    // Bytes are assembled by shifts, so the host's byte order does not matter: 00 3C reads as
    // 0x3C00 and is written as 00 00 80 3F.
    auto half = static_cast<std::uint16_t>(input.view[2 * i] | (input.view[2 * i + 1] << 8));
    std::uint32_t bits = halfToFloatBits(half);
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  return out;
}

std::int64_t Tensor::Data::count() const {
  struct Visitor {
    std::int64_t operator()(const Range& r) const { return r.count(); }
    std::int64_t operator()(const Bytes& b) const { return static_cast<std::int64_t>(b.size()); }
    std::int64_t operator()(const Transpose& t) const { return t.byteCount(); }
    std::int64_t operator()(const Widen& w) const { return w.byteCount(); }
  };
  return std::visit(Visitor{}, value);
}

std::optional<std::int64_t> Tensor::elementCount() const {
  std::int64_t total = 1;
  for (auto dim : dims) {
    auto product = platform::checkedMul<std::int64_t>(total, dim);
    if (!product) return std::nullopt;
    total = *product;
  }
  return total;
}

// The encoded `bytes` and the decoded fields are set side by side and must agree; changing `i`
// later does not touch the encoding. Numbers 1, 3 and 20 are AttributeProto's name, i and type
// fields, and type 2 is INT.
Attribute Attribute::ofInt(const std::string& name, std::int64_t value) {
  Encoded body;
  body.stringField(1, name);
  body.intField(3, value);
  body.intField(20, 2);
  Attribute attribute;
  attribute.bytes = body.materialize(Source());
  attribute.name = name;
  attribute.type = 2;
  attribute.i = value;
  return attribute;
}

Attribute Attribute::ofInts(const std::string& name, const std::vector<std::int64_t>& values) {
  Encoded body;
  body.stringField(1, name);
  // Each value gets a field of its own, not a packed list; an empty list leaves just name and
  // type.
  for (auto v : values) body.intField(8, v);
  body.intField(20, 7);
  Attribute attribute;
  attribute.bytes = body.materialize(Source());
  attribute.name = name;
  attribute.type = 7;
  attribute.ints = values;
  return attribute;
}

// The first match wins on duplicate names, and the pointer may dangle once `attributes` is
// modified.
const Attribute* Node::attribute(std::string_view wanted) const {
  for (const auto& a : attributes)
    if (a.name == wanted) return &a;
  return nullptr;
}

Shape Shape::of(const std::vector<std::int64_t>& sizes) {
  Shape shape;
  for (auto size : sizes) shape.dims.push_back(Dim{size, std::nullopt});
  return shape;
}

std::int32_t ValueInfo::elemType() const {
  if (!type || !type->tensor) return 0;
  return type->tensor->elemType.value_or(0);
}

std::optional<Shape> ValueInfo::shape() const {
  if (!type || !type->tensor) return std::nullopt;
  return type->tensor->shape;
}

ValueInfo ValueInfo::tensor(const std::string& name, std::int32_t elemType, const std::vector<std::int64_t>& sizes) {
  ValueInfo info;
  info.name = name;
  info.type = TypeInfo{TensorType{elemType, Shape::of(sizes), {}}, {}};
  return info;
}

}  // namespace torvane::onnx
