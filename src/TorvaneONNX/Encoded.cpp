/*
 * Builds a protobuf message as an ordered list of segments that point into literal chunks, the
 * source, or a list of lazy weights. Each addition updates count_, so message() can write a length
 * prefix before any weight is produced. walk() replays the segments in order, writeTo() and
 * materialize() build on it, and allPieces() groups them by the boundaries that runOpen_ and
 * startsPiece record. FieldCursor feeds kept raw fields into such an encoding by number. Writing
 * needs the same source the ranges were taken from.
 */
#include "TorvaneONNX/Encoded.h"

#include <algorithm>
#include <limits>

namespace torvane::onnx {

std::int64_t Encoded::Piece::count() const {
  struct Visitor {
    std::int64_t operator()(const Bytes& b) const { return static_cast<std::int64_t>(b.size()); }
    std::int64_t operator()(const Range& r) const { return r.count(); }
    std::int64_t operator()(const Transpose& t) const { return t.byteCount(); }
    std::int64_t operator()(const Widen& w) const { return w.byteCount(); }
  };
  return std::visit(Visitor{}, value);
}

void Encoded::byte(std::uint8_t b) { bytes({&b, 1}); }

// The segment stores a chunk index and offsets rather than a pointer, because the chunk may
// reallocate as it grows. Empty input returns early and opens no run.
void Encoded::bytes(std::span<const std::uint8_t> c) {
  if (c.empty()) return;
  Bytes& into = chunk();
  auto at = static_cast<std::int64_t>(into.size());
  into.insert(into.end(), c.begin(), c.end());
  count_ += static_cast<std::int64_t>(c.size());
  joinRun({Segment::Kind::literal, false, static_cast<std::uint32_t>(chunks_.size() - 1), at,
           at + static_cast<std::int64_t>(c.size())});
}

// Writes seven bits at a time, lowest first, with the high bit set on every byte but the last: 300
// becomes AC 02. Ten bytes are enough for 64 bits.
void Encoded::varint(std::uint64_t v) {
  std::uint8_t buf[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(v);
  bytes({buf, n});
}

// Field 9 with wire type 2 gives 9 * 8 + 2 = 74, one byte 4A; from field 16 on the tag takes two
// bytes.
void Encoded::tag(std::int64_t number, Wire wire) {
  varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire));
}

void Encoded::varintField(std::int64_t number, std::uint64_t v) {
  tag(number, Wire::varint);
  varint(v);
}

// A negative value becomes a large unsigned one and takes the full ten bytes, as protobuf expects
// for int64.
void Encoded::intField(std::int64_t number, std::int64_t v) { varintField(number, static_cast<std::uint64_t>(v)); }

void Encoded::stringField(std::int64_t number, std::string_view s) {
  bytesField(number, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void Encoded::bytesField(std::int64_t number, std::span<const std::uint8_t> b) {
  tag(number, Wire::bytes);
  varint(b.size());
  bytes(b);
}

Bytes& Encoded::chunk() {
  if (chunks_.empty()) {
    chunks_.emplace_back();
    chunks_.back().reserve(64);
  }
  return chunks_.back();
}

// Extends the last segment when the new literal continues it in the same chunk: [0,1) followed by
// [1,3) becomes [0,3). Otherwise a new segment is added, which still belongs to the open run.
// runOpen_ implies that segments_ is not empty.
void Encoded::joinRun(Segment segment) {
  if (runOpen_) {
    Segment& last = segments_.back();
    if (segment.kind == Segment::Kind::literal && last.kind == Segment::Kind::literal && last.index == segment.index &&
        last.upper == segment.lower) {
      last.upper = segment.upper;
      return;
    }
    segment.startsPiece = false;
  } else {
    segment.startsPiece = true;
    runOpen_ = true;
  }
  segments_.push_back(segment);
}

void Encoded::addPiece(Segment segment) {
  segment.startsPiece = true;
  runOpen_ = false;
  hasPieces_ = true;
  segments_.push_back(segment);
}

void Encoded::source(Range range, const Source& source) {
  if (range.count() <= 0) return;
  count_ += range.count();
  // At 4095 bytes a range joins the surrounding run, at 4096 it becomes its own piece. Only one
  // shortSource_ is kept, so all short ranges of an encoding must come from the same source.
  if (range.count() < copyBelow) {
    shortSource_ = source;
    joinRun({Segment::Kind::shortRange, false, 0, range.lower, range.upper});
  } else {
    addPiece({Segment::Kind::range, true, 0, range.lower, range.upper});
  }
}

void Encoded::transposed(Transpose t) {
  count_ += t.byteCount();
  lazy_.emplace_back(std::move(t));
  // Both offsets stay zero because the size comes from the stored weight, found through its index
  // in lazy_.
  addPiece({Segment::Kind::transposed, true, static_cast<std::uint32_t>(lazy_.size() - 1), 0, 0});
}

void Encoded::widened(Widen w) {
  count_ += w.byteCount();
  lazy_.emplace_back(std::move(w));
  addPiece({Segment::Kind::widened, true, static_cast<std::uint32_t>(lazy_.size() - 1), 0, 0});
}

void Encoded::message(std::int64_t number, Encoded sub) {
  tag(number, Wire::bytes);
  // The length is read before sub is moved away. An empty sub still gets its tag and a zero
  // length.
  varint(static_cast<std::uint64_t>(sub.count_));
  append(std::move(sub));
}

void Encoded::append(Encoded other) {
  if (other.segments_.empty()) return;
  if (other.shortSource_.count() > 0) shortSource_ = other.shortSource_;

  // Without pieces of its own, the other encoding is literal bytes that join the open run;
  // with them, its first piece starts a piece here too, and its own boundaries stay.
  other.segments_.front().startsPiece = other.hasPieces_ || !runOpen_;
  // If the other encoding ended with a long range or lazy weight, its run is closed and the next
  // literal starts a new piece; if it ended with literals, later bytes join them.
  if (other.hasPieces_) {
    hasPieces_ = true;
    runOpen_ = other.runOpen_;
  } else {
    runOpen_ = true;
  }
  count_ += other.count_;

  // The shorter lists move into the longer ones, so a message around a large graph never holds
  // the graph's lists twice.
  Encoded* into = this;
  Encoded* from = &other;
  const bool ahead = segments_.size() < other.segments_.size();
  if (ahead) std::swap(into, from);
  // Both bases are taken before the lists grow. With three chunks already in place, a moved
  // literal of index 0 becomes index 3. Source ranges hold file offsets and need no shift.
  const auto chunkBase = static_cast<std::uint32_t>(into->chunks_.size());
  const auto lazyBase = static_cast<std::uint32_t>(into->lazy_.size());
  for (auto& c : from->chunks_) into->chunks_.push_back(std::move(c));
  for (auto& l : from->lazy_) into->lazy_.push_back(std::move(l));
  for (Segment& segment : from->segments_) {
    if (segment.kind == Segment::Kind::literal) segment.index += chunkBase;
    else if (segment.kind == Segment::Kind::transposed || segment.kind == Segment::Kind::widened)
      segment.index += lazyBase;
  }
  // Segment order is the output order, so this encoding's segments go in front even though its
  // chunks now sit behind the other's. Chunk order does not matter, since segments find chunks by
  // index.
  if (ahead) {
    other.segments_.insert(other.segments_.begin(), segments_.begin(), segments_.end());
    segments_ = std::move(other.segments_);
    chunks_ = std::move(other.chunks_);
    lazy_ = std::move(other.lazy_);
  } else {
    segments_.insert(segments_.end(), other.segments_.begin(), other.segments_.end());
  }
}

std::vector<Encoded::Piece> Encoded::allPieces() const {
  std::vector<Piece> all;
  Bytes run;
  bool inRun = false;
  auto close = [&] {
    if (inRun) all.push_back({std::move(run)});
    run = {};
    inRun = false;
  };
  for (const auto& segment : segments_) {
    if (segment.joins()) {
      // A marked segment ends the current run even when literals stand on both sides, which keeps
      // the boundaries an appended encoding brought along.
      if (segment.startsPiece) close();
      inRun = true;
      auto bytes = segment.kind == Segment::Kind::literal
                       ? std::span<const std::uint8_t>(chunks_[segment.index])
                             .subspan(static_cast<std::size_t>(segment.lower),
                                      static_cast<std::size_t>(segment.upper - segment.lower))
                       : shortSource_.slice({segment.lower, segment.upper});
      run.insert(run.end(), bytes.begin(), bytes.end());
      continue;
    }
    close();
    if (segment.kind == Segment::Kind::range) all.push_back({Range{segment.lower, segment.upper}});
    else std::visit([&](const auto& lazy) { all.push_back({lazy}); }, lazy_[segment.index]);
  }
  close();
  return all;
}

void Encoded::walk(const Source& source, const Walker& walker) const {
  for (const auto& segment : segments_) {
    switch (segment.kind) {
      case Segment::Kind::literal:
        walker.bytes(std::span<const std::uint8_t>(chunks_[segment.index])
                         .subspan(static_cast<std::size_t>(segment.lower),
                                  static_cast<std::size_t>(segment.upper - segment.lower)));
        break;
      case Segment::Kind::shortRange:
      case Segment::Kind::range:
        walker.bytes(source.slice({segment.lower, segment.upper}));
        break;
      case Segment::Kind::transposed:
        walker.transposed(std::get<Transpose>(lazy_[segment.index]));
        break;
      case Segment::Kind::widened:
        walker.widened(std::get<Widen>(lazy_[segment.index]));
        break;
    }
  }
}

// Lazy weights are produced one at a time and not held here afterwards, so the sink must use or
// copy the span before it returns.
void Encoded::writeTo(const Source& source, const std::function<void(std::span<const std::uint8_t>)>& sink) const {
  walk(source, {sink, [&](const Transpose& t) { sink(t.produce(source)); },
                [&](const Widen& w) { sink(w.produce(source)); }});
}

Bytes Encoded::materialize(const Source& source) const {
  Bytes out;
  out.reserve(static_cast<std::size_t>(count_));
  writeTo(source, [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

// Unknown numbers get the largest key, and the stable sort keeps equal keys in reading order: with
// 3 and 20 known, extras 20, 99, 3 come out as 3, 20, 99.
FieldCursor::FieldCursor(const std::vector<RawField>& extras, const std::set<std::int64_t>& known) {
  fields_.reserve(extras.size());
  for (const auto& field : extras)
    fields_.push_back({known.contains(field.number) ? field.number : std::numeric_limits<std::int64_t>::max(), field});
  std::stable_sort(fields_.begin(), fields_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

// The comparison is strict, so a kept field with the same number as the one about to be written
// follows it.
void FieldCursor::upTo(std::int64_t number, Encoded& out, const Source& source) {
  while (index_ < fields_.size() && fields_[index_].key < number) {
    out.source(fields_[index_].field.range, source);
    ++index_;
  }
}

// Has to be the last call for a message; fields still pending, including all unknown ones, would
// otherwise be lost.
void FieldCursor::rest(Encoded& out, const Source& source) {
  while (index_ < fields_.size()) {
    out.source(fields_[index_].field.range, source);
    ++index_;
  }
}

}  // namespace torvane::onnx
