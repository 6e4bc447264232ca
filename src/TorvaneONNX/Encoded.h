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

  // Source ranges shorter than this count as literal bytes of the piece around them; longer
  // ones are pieces of their own. Neither is copied before the write.
  static constexpr std::int64_t copyBelow = 4096;

  // What a writer is handed, in order: bytes ready to go (literal bytes or a source range), or
  // a weight it produces.
  struct Walker {
    std::function<void(std::span<const std::uint8_t>)> bytes;
    std::function<void(const Transpose&)> transposed;
    std::function<void(const Widen&)> widened;
  };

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

  // The pieces, short source ranges copied into the literal bytes around them (for checks);
  // they are read from the source the encoding was given.
  std::vector<Piece> allPieces() const;
  std::int64_t count() const { return count_; }

  // Walks the encoding in order without copying any of it.
  void walk(const Source& source, const Walker& walker) const;
  // Hands the encoded bytes to `sink` in order, producing lazy weights as it goes.
  void writeTo(const Source& source, const std::function<void(std::span<const std::uint8_t>)>& sink) const;
  // The whole encoding in memory (for small messages and checks).
  Bytes materialize(const Source& source) const;

 private:
  // One run of the encoding. Literal bytes live in `chunks_` (moved, never copied, when an
  // encoding is appended to another); ranges are offsets of the source; lazy weights are kept
  // in `lazy_`. `startsPiece` marks where the piece structure breaks a run of literal bytes.
  struct Segment {
    enum class Kind : std::uint8_t { literal, shortRange, range, transposed, widened };
    Kind kind;
    bool startsPiece;
    std::uint32_t index;  // the chunk of a literal, the entry of a lazy weight
    std::int64_t lower;
    std::int64_t upper;
    bool joins() const { return kind == Kind::literal || kind == Kind::shortRange; }
  };
  using Lazy = std::variant<Transpose, Widen>;

  void joinRun(Segment segment);
  void addPiece(Segment segment);
  Bytes& chunk();

  std::vector<Segment> segments_;
  std::vector<Bytes> chunks_;
  std::vector<Lazy> lazy_;
  // The source of the short ranges, for allPieces().
  Source shortSource_;
  // Whether a piece of its own (a long range, a lazy weight) was added: appended to another
  // encoding, this one then keeps its piece boundaries.
  bool hasPieces_ = false;
  // Whether literal bytes added now join the last run.
  bool runOpen_ = false;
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
