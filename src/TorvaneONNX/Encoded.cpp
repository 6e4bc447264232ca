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

void Encoded::byte(std::uint8_t b) {
  tail_.push_back(b);
  count_ += 1;
}

void Encoded::bytes(std::span<const std::uint8_t> c) {
  tail_.insert(tail_.end(), c.begin(), c.end());
  count_ += static_cast<std::int64_t>(c.size());
}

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

void Encoded::tag(std::int64_t number, Wire wire) {
  varint((static_cast<std::uint64_t>(number) << 3) | static_cast<std::uint64_t>(wire));
}

void Encoded::varintField(std::int64_t number, std::uint64_t v) {
  tag(number, Wire::varint);
  varint(v);
}

void Encoded::intField(std::int64_t number, std::int64_t v) { varintField(number, static_cast<std::uint64_t>(v)); }

void Encoded::stringField(std::int64_t number, std::string_view s) {
  bytesField(number, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

void Encoded::bytesField(std::int64_t number, std::span<const std::uint8_t> b) {
  tag(number, Wire::bytes);
  varint(b.size());
  bytes(b);
}

void Encoded::flush() {
  if (tail_.empty()) return;
  pieces_.push_back({std::move(tail_)});
  tail_ = {};
}

void Encoded::source(Range range, const Source& source) {
  if (range.count() < copyBelow) {
    bytes(source.slice(range));
    return;
  }
  flush();
  pieces_.push_back({range});
  count_ += range.count();
}

void Encoded::transposed(Transpose t) {
  flush();
  count_ += t.byteCount();
  pieces_.push_back({std::move(t)});
}

void Encoded::widened(Widen w) {
  flush();
  count_ += w.byteCount();
  pieces_.push_back({std::move(w)});
}

void Encoded::message(std::int64_t number, Encoded sub) {
  tag(number, Wire::bytes);
  varint(static_cast<std::uint64_t>(sub.count_));
  append(std::move(sub));
}

void Encoded::append(Encoded other) {
  if (other.pieces_.empty()) {
    bytes(other.tail_);
    return;
  }
  flush();
  for (auto& piece : other.pieces_) pieces_.push_back(std::move(piece));
  tail_ = std::move(other.tail_);
  count_ += other.count_;
}

std::vector<Encoded::Piece> Encoded::allPieces() const {
  auto all = pieces_;
  if (!tail_.empty()) all.push_back({tail_});
  return all;
}

void Encoded::writeTo(const Source& source, const std::function<void(std::span<const std::uint8_t>)>& sink) const {
  auto write = [&](const Piece& piece) {
    if (auto* b = std::get_if<Bytes>(&piece.value)) {
      sink(*b);
    } else if (auto* r = std::get_if<Range>(&piece.value)) {
      sink(source.slice(*r));
    } else if (auto* t = std::get_if<Transpose>(&piece.value)) {
      sink(t->produce(source));
    } else {
      sink(std::get<Widen>(piece.value).produce(source));
    }
  };
  for (const auto& piece : pieces_) write(piece);
  if (!tail_.empty()) sink(tail_);
}

Bytes Encoded::materialize(const Source& source) const {
  Bytes out;
  out.reserve(static_cast<std::size_t>(count_));
  writeTo(source, [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return out;
}

FieldCursor::FieldCursor(const std::vector<RawField>& extras, const std::set<std::int64_t>& known) {
  fields_.reserve(extras.size());
  for (const auto& field : extras)
    fields_.push_back({known.contains(field.number) ? field.number : std::numeric_limits<std::int64_t>::max(), field});
  std::stable_sort(fields_.begin(), fields_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

void FieldCursor::upTo(std::int64_t number, Encoded& out, const Source& source) {
  while (index_ < fields_.size() && fields_[index_].key < number) {
    out.source(fields_[index_].field.range, source);
    ++index_;
  }
}

void FieldCursor::rest(Encoded& out, const Source& source) {
  while (index_ < fields_.size()) {
    out.source(fields_[index_].field.range, source);
    ++index_;
  }
}

}  // namespace torvane::onnx
