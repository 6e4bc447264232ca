/*
 * Builds protobuf messages byte by byte, so that tests can feed a decoder input whose every byte
 * they chose. The field helpers join a tag to its payload, and length-delimited ones put the
 * payload size between the two. Nested messages come from passing one helper's result as the
 * payload of another.
 */
#pragma once
// Hand-built protobuf bytes for the codec's tests, written apart from the codec's own writer,
// and the error text of a call.
#include "TorvaneONNX/Protobuf.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace torvane::onnx::test {

// Writes seven bits at a time, lowest first, with the top bit set on all bytes but the last. 300
// becomes AC 02, and 0 still gives one byte.
inline Bytes varint(std::uint64_t v) {
  Bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The wire type fills the low three bits: field 4 with wire type 5 gives 37, or 0x25.
inline Bytes tag(std::uint64_t number, int wire) { return varint((number << 3) | static_cast<std::uint64_t>(wire)); }
inline Bytes vfield(std::uint64_t number, std::uint64_t v) { return cat({tag(number, 0), varint(v)}); }
inline Bytes bfield(std::uint64_t number, const Bytes& payload) {
  return cat({tag(number, 2), varint(payload.size()), payload});
}
inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes sfield(std::uint64_t number, std::string_view s) { return bfield(number, text(s)); }
inline Bytes f32field(std::uint64_t number, std::uint32_t bits) {
  return cat({tag(number, 5), Bytes{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                    static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)}});
}
// Skips characters that are not hex digits, so "0A 1b" gives two bytes. An unpaired last digit
// adds nothing.
inline Bytes hex(std::string_view s) {
  Bytes out;
  int nibble = -1;
  for (char c : s) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (nibble < 0) nibble = v;
    else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// The message of the OnnxError that `body` throws, or "<no error>".
inline std::string errorOf(const std::function<void()>& body) {
  // Other exception types pass through to the caller.
  try {
    body();
  } catch (const OnnxError& e) {
    return e.message();
  }
  return "<no error>";
}

}  // namespace torvane::onnx::test
