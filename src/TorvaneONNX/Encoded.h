#pragma once
// The protobuf writer: an encoded message as pieces whose total length is known before any
// byte of a weight is produced, and the cursor that puts kept raw fields back in place.
#include "TorvaneONNX/OnnxModel.h"

namespace torvane::onnx {

class Encoded {
 public:
  struct Piece {
    // Literal bytes, a range of the source copied at write time, or a lazy weight.
    std::variant<Bytes, Range, Transpose, Widen> value;
    std::int64_t count() const;
  };

  // Source ranges shorter than this are copied; longer ones stay references.
  static constexpr std::int64_t copyBelow = 4096;

  void byte(std::uint8_t b);
  void bytes(std::span<const std::uint8_t> c);
  void varint(std::uint64_t v);
  void tag(std::int64_t number, Wire wire);
  void varintField(std::int64_t number, std::uint64_t v);
  void intField(std::int64_t number, std::int64_t v);
  void stringField(std::int64_t number, std::string_view s);
  void bytesField(std::int64_t number, std::span<const std::uint8_t> b);
  void source(Range range, const Source& source);
  void transposed(Transpose t);
  void widened(Widen w);
  void message(std::int64_t number, Encoded sub);
  void append(Encoded other);

  std::vector<Piece> allPieces() const;
  std::int64_t count() const { return count_; }

  // Hands the encoded bytes to `sink` in order, producing lazy weights as it goes.
  void writeTo(const Source& source, const std::function<void(std::span<const std::uint8_t>)>& sink) const;
  // The whole encoding in memory (for small messages and checks).
  Bytes materialize(const Source& source) const;

 private:
  void flush();

  std::vector<Piece> pieces_;
  Bytes tail_;
  std::int64_t count_ = 0;
};

// Kept raw fields in emission order: fields of known numbers by number, the others after all
// of them, each group in the order read.
class FieldCursor {
 public:
  FieldCursor(const std::vector<RawField>& extras, const std::set<std::int64_t>& known);
  // Emits every pending field whose key is below `number`.
  void upTo(std::int64_t number, Encoded& out, const Source& source);
  void rest(Encoded& out, const Source& source);

 private:
  struct Entry {
    std::int64_t key;
    RawField field;
  };
  std::vector<Entry> fields_;
  std::size_t index_ = 0;
};

}  // namespace torvane::onnx
