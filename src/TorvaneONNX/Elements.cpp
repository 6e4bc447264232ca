/*
 * Converts tensor data between its stored forms and plain numbers. littleEndian() brings raw,
 * owned and typed data to one layout of little-endian bytes, and integers() and floats() turn such
 * bytes into values. The two encode() methods go the other way. The readers and writers agree on
 * byte order and width, so values that fit their type survive a round trip, and errors name the
 * tensor wherever a name is at hand.
 */
#include "TorvaneONNX/Elements.h"

#include "TorvaneONNX/OnnxMeta.h"
#include "platform/Checked.h"

#include <fmt/format.h>

#include <bit>
#include <stdexcept>

namespace torvane::onnx {

namespace {

std::string dimsText(const std::vector<std::int64_t>& dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

std::string initializer(const Tensor& tensor) { return "initializer " + tensor.key(); }

// Decides whether integers() extends the sign and which range encode() accepts.
bool isSigned(std::int32_t type) { return type == DataType::int8 || type == DataType::int16 || type == DataType::int32 || type == DataType::int64; }

// The size of an integer element type, or the named refusal.
std::int64_t integerSize(std::int32_t type, const std::string& name) {
  auto size = DataType::size(type);
  if (!DataType::isInteger(type) || !size)
    throw OnnxError(fmt::format("{}: element type {} is not an integer type", name, type));
  return *size;
}

}  // namespace

// Follows the storage rule of TensorProto: types of up to 32 bits mostly share the varint field 5,
// while float, int64, double and the wide unsigned types have other fields. An empty result means
// the type has no typed field known here.
std::optional<std::int64_t> Elements::typedField(std::int32_t type) {
  switch (type) {
    case 1: case 14: return 4;
    case 2: case 3: case 4: case 5: case 6: case 9: case 10: case 16: return 5;
    case 7: return 7;
    case 11: case 15: return 10;
    case 12: case 13: return 11;
    default:
      if (type >= 17 && type <= 26) return 5;
      return std::nullopt;
  }
}

// Returns a copy of the tensor's data with exactly the size that its dims and element type call
// for, or throws. Raw data takes precedence, and typed fields are read only when there is none. A
// tensor without data passes only if its dims give zero bytes.
Bytes Elements::littleEndian(const Tensor& tensor, const Source& source) {
  if (tensor.isExternal)
    throw OnnxError(initializer(tensor) + " keeps its data in an external file, which the preparation does not read");
  auto size = DataType::size(tensor.elementType());
  if (!size)
    throw OnnxError(fmt::format("{} has element type {}, which the preparation cannot read", initializer(tensor),
                                tensor.elementType()));
  auto count = tensor.elementCount();
  auto expected = count ? platform::checkedMul<std::int64_t>(*count, *size) : std::nullopt;
  if (!expected)
    throw OnnxError(fmt::format("{} has dims {}, whose byte count does not fit 64 bits", initializer(tensor),
                                dimsText(tensor.dims)));

  Bytes bytes;
  if (!tensor.raw) {
    auto field = typedField(tensor.elementType());
    auto entry = field ? tensor.typed.find(*field) : tensor.typed.end();
    if (entry != tensor.typed.end()) {
      // The dims come from the file and may claim far more than it holds. Capping the reservation
      // at the file size avoids a huge allocation before the size check at the end can refuse the
      // tensor.
      if (*expected > 0) bytes.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*expected, source.count())));
      for (const auto& range : entry->second) {
        // Fields 4 and 10 hold fixed-width values that are already little-endian in the file, so
        // their bytes are copied as they are. The remaining fields hold varints and need decoding.
        if (*field == 4 || *field == 10) {
          auto part = source.slice(range);
          bytes.insert(bytes.end(), part.begin(), part.end());
          continue;
        }
        auto reader = source.reader(range);
        while (!reader.atEnd()) {
          std::uint64_t value = reader.varint();
          // Keeps the low bytes of the varint. An int16 of -2 arrives as 0xFFFFFFFFFFFFFFFE and
          // becomes FE FF. The bound on k avoids a shift by 64 or more bits, which is undefined.
          for (std::int64_t k = 0; k < *size; ++k)
            bytes.push_back(k < 8 ? static_cast<std::uint8_t>(value >> (8 * k)) : 0);
        }
      }
    }
  } else if (auto* range = std::get_if<Range>(&tensor.raw->value)) {
    auto part = source.slice(*range);
    bytes.assign(part.begin(), part.end());
  } else if (auto* owned = std::get_if<Bytes>(&tensor.raw->value)) {
    bytes = *owned;
  } else if (std::holds_alternative<Transpose>(tensor.raw->value)) {
    // A transpose is pending work on other data, not bytes, so there is nothing to return yet. The
    // same holds for the widening below.
    throw OnnxError(initializer(tensor) + " is being transposed and has no bytes yet");
  } else {
    throw OnnxError(initializer(tensor) + " is being widened to fp32 and has no bytes yet");
  }

  // Catches short and surplus data alike, whichever branch filled the bytes, so callers can index
  // by the dims.
  if (static_cast<std::int64_t>(bytes.size()) != *expected)
    throw OnnxError(fmt::format("{} has {} bytes of data where its dims {} need {}", initializer(tensor), bytes.size(),
                                dimsText(tensor.dims), *expected));
  return bytes;
}

// Counts the typed elements without decoding them and gives 0 where there are none. For varints it
// counts final bytes, those with the high bit clear: 96 01 05 holds two values. Fixed-width data
// is divided by the element size instead.
std::int64_t Elements::typedCount(const Tensor& tensor, const Source& source) {
  auto field = typedField(tensor.elementType());
  auto size = DataType::size(tensor.elementType());
  if (!field || !size) return 0;
  auto entry = tensor.typed.find(*field);
  if (entry == tensor.typed.end()) return 0;
  std::int64_t total = 0;
  for (const auto& range : entry->second) {
    if (*field == 4 || *field == 10) {
      total += range.count();
    } else {
      for (auto byte : source.slice(range))
        if (byte < 0x80) ++total;
    }
  }
  return (*field == 4 || *field == 10) ? total / *size : total;
}

std::vector<std::int64_t> Elements::integers(const Tensor& tensor, const Source& source) {
  if (!DataType::isInteger(tensor.elementType()))
    throw OnnxError(fmt::format("{} has element type {}, not an integer type", initializer(tensor),
                                tensor.elementType()));
  return integers(littleEndian(tensor, source), tensor.elementType(), tensor.key());
}

std::vector<std::int64_t> Elements::integers(std::span<const std::uint8_t> bytes, std::int32_t type,
                                             const std::string& name) {
  auto size = static_cast<std::size_t>(integerSize(type, name));
  std::vector<std::int64_t> values;
  values.reserve(bytes.size() / size);
  // A trailing partial element is ignored.
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value |= static_cast<std::uint64_t>(bytes[at + k]) << (8 * k);
    // Extends the sign of narrow types: the int8 byte FE is read as 254, has bit 7 set, and
    // becomes -2. Eight-byte values are excluded because they need no extension and a shift by 64
    // is undefined.
    if (isSigned(type) && size < 8 && (value >> (size * 8 - 1)) & 1) value |= ~std::uint64_t{0} << (size * 8);
    values.push_back(static_cast<std::int64_t>(value));
  }
  return values;
}

Bytes Elements::encode(const std::vector<std::int64_t>& values, std::int32_t type, const std::string& name) {
  auto size = integerSize(type, name);
  Bytes bytes;
  bytes.reserve(values.size() * static_cast<std::size_t>(size));
  for (auto value : values) {
    // Narrow types are checked so that a value is refused instead of cut: int8 takes -128 to 127,
    // uint8 takes 0 to 255. Eight-byte types keep the 64 bits unchanged, so a large uint64 that
    // integers() returned as negative is written back with the same bits.
    if (size < 8) {
      int bits = static_cast<int>(size) * 8;
      std::int64_t lo = isSigned(type) ? -(std::int64_t{1} << (bits - 1)) : 0;
      std::int64_t hi = isSigned(type) ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
      if (value < lo || value > hi)
        throw OnnxError(fmt::format("{}: {} does not fit element type {}", name, value, type));
    }
    auto bitsOf = static_cast<std::uint64_t>(value);
    for (std::int64_t k = 0; k < size; ++k) bytes.push_back(static_cast<std::uint8_t>(bitsOf >> (8 * k)));
  }
  return bytes;
}

// Reads each supported float type as fp32. Half and bfloat16 values widen exactly, while doubles
// are narrowed and may lose precision. Like integers(), it ignores a trailing partial element.
std::vector<float> Elements::floats(std::span<const std::uint8_t> bytes, std::int32_t type, const std::string& name) {
  std::size_t word;
  switch (type) {
    case DataType::float_: word = 4; break;
    case DataType::float16: case DataType::bfloat16: word = 2; break;
    case DataType::double_: word = 8; break;
    default: throw OnnxError(fmt::format("{}: element type {} is not a float type", name, OnnxMeta::typeName(type)));
  }
  std::vector<float> values;
  values.reserve(bytes.size() / word);
  for (std::size_t at = 0; at + word <= bytes.size(); at += word) {
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < word; ++k) w |= static_cast<std::uint64_t>(bytes[at + k]) << (8 * k);
    switch (type) {
      case DataType::float_: values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(w))); break;
      case DataType::float16:
        values.push_back(std::bit_cast<float>(halfToFloatBits(static_cast<std::uint16_t>(w))));
        break;
      // A bfloat16 is the upper half of an fp32, so a shift is enough: 0x3F80 becomes 0x3F800000,
      // which is 1.0.
      case DataType::bfloat16: values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(w << 16))); break;
      default: values.push_back(static_cast<float>(std::bit_cast<double>(w))); break;
    }
  }
  return values;
}

// Writes fp32 values as float, half or double. Another target type raises a logic_error, not an
// OnnxError, because the type is chosen by the calling code. That includes bfloat16, although
// floats() can read it.
Bytes Elements::encode(const std::vector<float>& values, std::int32_t type) {
  Bytes bytes;
  auto put = [&](std::uint64_t w, int n) {
    for (int k = 0; k < n; ++k) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  };
  switch (type) {
    case DataType::float_:
      bytes.reserve(values.size() * 4);
      for (float v : values) put(std::bit_cast<std::uint32_t>(v), 4);
      return bytes;
    case DataType::float16:
      bytes.reserve(values.size() * 2);
      for (float v : values) put(floatToHalfBits(std::bit_cast<std::uint32_t>(v)), 2);
      return bytes;
    case DataType::double_:
      bytes.reserve(values.size() * 8);
      for (float v : values) put(std::bit_cast<std::uint64_t>(static_cast<double>(v)), 8);
      return bytes;
    default: throw std::logic_error(fmt::format("floats are not written as element type {}", type));
  }
}

}  // namespace torvane::onnx
