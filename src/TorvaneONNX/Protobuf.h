#pragma once
// The codec's own protobuf wire format: a reader that walks a memory-mapped model file by
// offsets without copying it, and a writer that builds an encoded message as pieces (literal
// bytes, ranges of the mapped file, lazily produced weights) whose total length is known before
// any weight byte exists.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvane::onnx {

using Bytes = std::vector<std::uint8_t>;

// The one error of the codec and of the model preparation; its text is the whole message.
class OnnxError : public std::exception {
 public:
  explicit OnnxError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  const std::string& description() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  bool operator==(const OnnxError& other) const { return message_ == other.message_; }

 private:
  std::string message_;
};

// A half-open byte range of the mapped file: offsets from its first byte, never addresses.
struct Range {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  std::int64_t count() const { return upper - lower; }
  bool operator==(const Range&) const = default;
};

enum class Wire : std::uint8_t { varint = 0, fixed64 = 1, bytes = 2, startGroup = 3, endGroup = 4, fixed32 = 5 };

// The wire type of a raw three-bit value; none for 6 and above.
std::optional<Wire> wireFromRaw(std::uint64_t raw);

class Source;

// One field as the reader found it.
struct WireField {
  std::int64_t number = 0;
  Wire wire = Wire::varint;
  std::int64_t start = 0;  // first byte of the tag
  std::int64_t end = 0;    // just past the field
  std::uint64_t value = 0; // varint or fixed value; 0 for bytes and groups
  Range payload;           // value bytes, or the content after the length prefix

  Range whole() const { return {start, end}; }
  // Throws unless the field has this wire type; `what` names the field ("ModelProto.graph").
  void expect(Wire wire, std::string_view what) const;
  // Appends one varint (unpacked) or a packed run of them.
  void appendVarints(std::vector<std::uint64_t>& list, const Source& source, std::string_view what) const;
};

// A field the data model does not model, kept with its tag to be written back unchanged.
struct RawField {
  std::int64_t number = 0;
  Range range;
  bool operator==(const RawField&) const = default;
};

class ProtoReader {
 public:
  ProtoReader(std::span<const std::uint8_t> bytes, Range range)
      : buf_(bytes), pos_(range.lower), end_(range.upper) {}

  std::int64_t pos() const { return pos_; }
  std::int64_t end() const { return end_; }
  bool atEnd() const { return pos_ >= end_; }

  // The next field, or none at the end of the message.
  std::optional<WireField> next();
  std::uint64_t varint();
  // The range of the next n bytes; advances past them.
  Range take(std::int64_t n);

  // How deep groups may nest before a skip gives up.
  static constexpr std::size_t maxGroupDepth = 10000;

 private:
  std::uint64_t fixed(int n);
  void skipGroup(std::int64_t number);

  std::span<const std::uint8_t> buf_;
  std::int64_t pos_;
  std::int64_t end_;
};

// A read-only view of the whole mapped model file. It does not own the bytes.
class Source {
 public:
  Source() = default;
  explicit Source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::int64_t count() const { return static_cast<std::int64_t>(bytes_.size()); }
  std::span<const std::uint8_t> slice(Range range) const {
    return bytes_.subspan(static_cast<std::size_t>(range.lower), static_cast<std::size_t>(range.count()));
  }
  // The range as strict UTF-8 text.
  std::string string(Range range) const;
  ProtoReader reader(Range range) const { return ProtoReader(bytes_, range); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::span<const std::uint8_t> bytes);
// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string lenientUtf8(std::span<const std::uint8_t> bytes);

}  // namespace torvane::onnx
