/*
 * Turns the element codes and raw descriptions an engine reports into checked, fixed-shape tensor
 * specs, and supplies the sizes and printable names used along the way. TensorSpec::described()
 * drives it: each description passes through name decoding, type lookup, shape checks and an
 * overflow check before it becomes a spec. Refusals leave as HostError::failed, with the decoded
 * name and the offending code or shape in the message.
 */
#include "TorvaneServer/Engine/ElementType.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/Checked.h"

namespace torvane::server {

std::optional<ElementType> elementTypeFromRaw(std::int32_t code) {
  switch (code) {
    // Code 8, the ONNX string type, is left out because its elements have no fixed byte size.
    // Checking before the cast keeps values without an enumerator out of ElementType.
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 10: case 11:
      return static_cast<ElementType>(code);
    default:
      return std::nullopt;
  }
}

std::int64_t elementSize(ElementType type) {
  switch (type) {
    case ElementType::uint8: case ElementType::int8: case ElementType::bool_: return 1;
    case ElementType::uint16: case ElementType::int16: case ElementType::float16: return 2;
    case ElementType::float_: case ElementType::int32: return 4;
    case ElementType::int64: case ElementType::double_: return 8;
  }
  // Reached only by a value cast from outside the enumerators.
  return 1;
}

std::string elementName(ElementType type) {
  switch (type) {
    case ElementType::float_: return "float32";
    case ElementType::uint8: return "uint8";
    case ElementType::int8: return "int8";
    case ElementType::uint16: return "uint16";
    case ElementType::int16: return "int16";
    case ElementType::int32: return "int32";
    case ElementType::int64: return "int64";
    case ElementType::bool_: return "bool";
    case ElementType::float16: return "float16";
    case ElementType::double_: return "float64";
  }
  return "unknown";
}

std::string formatShape(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::int64_t TensorSpec::count() const {
  auto n = platform::checkedProduct<std::int64_t>(shape);
  // The sign is examined only once the product has failed, to choose the more precise message.
  if (!n && std::any_of(shape.begin(), shape.end(), [](std::int64_t v) { return v < 0; })) {
    throw HostError::failed(name + " has a negative size in its shape " + formatShape(shape));
  }
  if (!n) throw HostError::failed(name + " has a shape too large to serve " + formatShape(shape));
  return *n;
}

std::int64_t TensorSpec::byteCount() const {
  // count() throws first for a bad shape, so this check covers only the final multiplication by
  // the element size.
  auto n = platform::checkedMul<std::int64_t>(count(), elementSize(type));
  if (!n) throw HostError::failed(name + " has a shape too large to serve " + formatShape(shape));
  return *n;
}

namespace {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // The masks keep the payload bits of the lead byte, and each continuation byte adds six
      // more: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
    }
    // A sequence cut off by the end of the buffer skips the loop with taken at 1, so its remaining
    // bytes are judged one by one.
    bool ok = len != 0 && i + len <= bytes.size();
    std::size_t taken = 1;
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      taken = k + 1;
    }
    if (ok) {
      // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, and ED A0 80 to the
      // surrogate D800.
      bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
      if (overlong || surrogate || cp > 0x10FFFF) ok = false;
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(replacement);
      // Skips only the bytes that matched, so E2 82 41 yields one replacement and then a plain
      // "A".
      i += std::max<std::size_t>(1, len == 0 ? 1 : taken);
    }
  }
  return out;
}

}  // namespace

std::vector<TensorSpec> TensorSpec::described(std::int64_t count, const Describe& describe) {
  std::vector<TensorSpec> specs;
  for (std::int64_t i = 0; i < count; ++i) {
    std::array<char, nameCapacity> nameBuffer{};
    std::int32_t code = 0;
    std::array<std::int64_t, dimsCapacity> dims{};
    std::int64_t dimCount = 0;
    describe(i, nameBuffer, code, dims, dimCount);

    // A name that fills the whole buffer has no terminator; end is then the buffer's end and all
    // 512 bytes count.
    auto end = std::find(nameBuffer.begin(), nameBuffer.end(), '\0');
    std::string name = decodeUtf8Lossy(std::string_view(nameBuffer.data(), static_cast<std::size_t>(end - nameBuffer.begin())));

    auto type = elementTypeFromRaw(code);
    if (!type) {
      throw HostError::failed(fmt::format("{} has ONNX element type {}, which torvane does not stage", name, code));
    }
    // A negative count breaks the describer's contract; it reads as a scalar.
    auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(dimCount, 0, dimsCapacity));
    std::vector<std::int64_t> shape(dims.begin(), dims.begin() + static_cast<std::ptrdiff_t>(n));
    // Zero counts as dynamic too, so [1, 0, 3] is refused and accepted dimensions are all
    // positive.
    bool dynamic = std::any_of(shape.begin(), shape.end(), [](std::int64_t d) { return d <= 0; });
    if (dynamic) {
      throw HostError::failed(name + " has a dynamic shape " + formatShape(shape) + "; torvane builds fixed-shape engines");
    }
    TensorSpec spec{std::move(name), *type, std::move(shape)};
    // Proves now that count() and byteCount() will fit: float16 [1, 12, 128, 256] has 393216
    // elements and 786432 bytes.
    auto bytes = platform::checkedProduct<std::int64_t>(spec.shape);
    if (!bytes || !platform::checkedMul<std::int64_t>(*bytes, elementSize(spec.type))) {
      throw HostError::failed(spec.name + " has a shape too large to serve " + formatShape(spec.shape));
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

}  // namespace torvane::server
