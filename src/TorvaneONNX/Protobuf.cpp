/*
 * Reads protobuf wire data as a sequence of fields and checks the text found in it. The reader
 * moves pos_ towards end_, and next turns each tag and payload into a WireField that records
 * offsets into the source, so a long payload is skipped without being read. Each read checks the
 * bytes that remain before touching them and throws OnnxError when they run short. Strict and
 * lenient text handling share sequenceAt, which judges one UTF-8 sequence at a time.
 */
#include "TorvaneONNX/Protobuf.h"

#include <fmt/format.h>

#include <algorithm>

namespace torvane::onnx {

namespace {
constexpr std::int64_t maxFieldNumber = 536870911;  // 2^29 - 1
}

std::optional<Wire> wireFromRaw(std::uint64_t raw) {
  // Three tag bits can also hold 6 and 7, which name no wire type; the caller reports them with
  // their offset.
  if (raw > 5) return std::nullopt;
  return static_cast<Wire>(raw);
}

void WireField::expect(Wire expected, std::string_view what) const {
  if (wire == expected) return;
  throw OnnxError(fmt::format("malformed ONNX: {} (field {}) has wire type {} at offset {}", what, number,
                              static_cast<int>(wire), start));
}

void WireField::appendVarints(std::vector<std::uint64_t>& list, const Source& source, std::string_view what) const {
  // A repeated number may come one element per field, already decoded into value by next, or
  // packed as many varints in one payload. Both forms append, so they can be mixed; an empty
  // payload adds nothing.
  if (wire == Wire::varint) {
    list.push_back(value);
    return;
  }
  expect(Wire::bytes, what);
  auto reader = source.reader(payload);
  while (!reader.atEnd()) list.push_back(reader.varint());
}

// Seven bits per byte, lowest group first, with the top bit set while more follow. AC 02 gives
// 0x2C + (2 << 7) = 300.
std::uint64_t ProtoReader::varint() {
  std::uint64_t result = 0;
  int shift = 0;
  while (true) {
    if (pos_ >= end_) throw OnnxError(fmt::format("malformed ONNX: a varint runs past the end at offset {}", pos_));
    std::uint8_t byte = buf_[static_cast<std::size_t>(pos_)];
    ++pos_;
    // At shift 63 only the lowest bit still fits; the rest falls off the top.
    result |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return result;
    shift += 7;
    // The tenth byte is read at shift 63. If it still asks for more, the shift becomes 70 and the
    // value is refused, which also keeps the shift above within 64 bits.
    if (shift >= 64)
      throw OnnxError(fmt::format("malformed ONNX: a varint longer than ten bytes at offset {}", pos_));
  }
}

std::uint64_t ProtoReader::fixed(int n) {
  // Comparing what is left avoids forming pos_ + n, which might overflow.
  if (end_ - pos_ < n)
    throw OnnxError(fmt::format("malformed ONNX: a fixed field runs past the end at offset {}", pos_));
  std::uint64_t value = 0;
  // Assembled byte by byte as little-endian, whatever the host's byte order or the data's
  // alignment.
  for (int i = 0; i < n; ++i)
    value |= static_cast<std::uint64_t>(buf_[static_cast<std::size_t>(pos_ + i)]) << (8 * i);
  pos_ += n;
  return value;
}

Range ProtoReader::take(std::int64_t n) {
  if (end_ - pos_ < n)
    throw OnnxError(fmt::format("malformed ONNX: a fixed field runs past the end at offset {}", pos_));
  Range range{pos_, pos_ + n};
  pos_ += n;
  return range;
}

std::optional<WireField> ProtoReader::next() {
  // Ending exactly between two fields is the normal end; ending inside one throws.
  if (pos_ >= end_) return std::nullopt;
  std::int64_t start = pos_;
  std::uint64_t tag = varint();
  // The low three bits are the wire type and the rest the field number: tag 0x0A is field 1 with
  // wire type 2.
  std::uint64_t number = tag >> 3;
  if (number < 1 || number > static_cast<std::uint64_t>(maxFieldNumber))
    throw OnnxError(fmt::format("malformed ONNX: field number {} at offset {}", number, start));
  auto wire = wireFromRaw(tag & 7);
  if (!wire) throw OnnxError(fmt::format("malformed ONNX: wire type {} at offset {}", tag & 7, start));

  WireField field;
  field.number = static_cast<std::int64_t>(number);
  field.wire = *wire;
  field.start = start;
  // Taken after the tag, so payload covers only the value, while start and end enclose the whole
  // field.
  std::int64_t payloadStart = pos_;
  switch (*wire) {
    case Wire::varint:
      field.value = varint();
      field.payload = {payloadStart, pos_};
      break;
    case Wire::fixed64:
      field.value = fixed(8);
      field.payload = {payloadStart, pos_};
      break;
    case Wire::fixed32:
      field.value = fixed(4);
      field.payload = {payloadStart, pos_};
      break;
    case Wire::bytes: {
      std::uint64_t length = varint();
      // Compared unsigned before the cast below, since a huge length would turn negative as a
      // signed number and move the position backwards.
      if (length > static_cast<std::uint64_t>(end_ - pos_))
        throw OnnxError(fmt::format("malformed ONNX: field {} at offset {} runs past the end of its message",
                                    number, start));
      field.payload = {pos_, pos_ + static_cast<std::int64_t>(length)};
      pos_ = field.payload.upper;
      break;
    }
    case Wire::startGroup:
      // The group's content is passed over and not kept; its payload is an empty range just after
      // the closing tag.
      skipGroup(field.number);
      field.payload = {pos_, pos_};
      break;
    case Wire::endGroup:
      // skipGroup consumes the end tags that belong to a group, so one met here closes nothing.
      throw OnnxError(fmt::format("malformed ONNX: an end-group tag with no group at offset {}", start));
  }
  field.end = pos_;
  return field;
}

// Skips a group and every group nested in it, matching end-groups against an explicit list of
// open group numbers, so hostile nesting cannot exhaust the stack.
void ProtoReader::skipGroup(std::int64_t number) {
  std::vector<std::uint64_t> open{static_cast<std::uint64_t>(number)};
  // The last entry is the group whose end tag must come next. The list starts with the caller's
  // group, whose start tag is already read, and the loop ends once that one closes.
  while (!open.empty()) {
    if (pos_ >= end_) throw OnnxError(fmt::format("malformed ONNX: group {} is never closed", open.back()));
    std::int64_t tagOffset = pos_;
    std::uint64_t tag = varint();
    auto wire = wireFromRaw(tag & 7);
    if (!wire) throw OnnxError(fmt::format("malformed ONNX: wire type {} at offset {}", tag & 7, tagOffset));
    switch (*wire) {
      case Wire::varint:
        // Called only to move past the value, with the same bounds checks as a real read.
        varint();
        break;
      case Wire::fixed64:
        fixed(8);
        break;
      case Wire::fixed32:
        fixed(4);
        break;
      case Wire::bytes: {
        std::uint64_t length = varint();
        if (length > static_cast<std::uint64_t>(end_ - pos_))
          throw OnnxError("malformed ONNX: a group field runs past the end");
        pos_ += static_cast<std::int64_t>(length);
        break;
      }
      case Wire::startGroup:
        // Limits how far the list can grow on input that only opens groups; the outermost group
        // counts too.
        if (open.size() >= maxGroupDepth)
          throw OnnxError(fmt::format("malformed ONNX: groups nested deeper than {} at offset {}", maxGroupDepth,
                                      tagOffset));
        open.push_back(tag >> 3);
        break;
      case Wire::endGroup:
        if ((tag >> 3) != open.back())
          throw OnnxError(fmt::format("malformed ONNX: mismatched end-group at offset {}", tagOffset));
        open.pop_back();
        break;
    }
  }
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0 when it is ill-formed;
// `prefix` receives how many of its first bytes are well-formed (at least the lead byte when
// the lead byte itself is valid).
std::size_t sequenceAt(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& prefix) {
  std::uint8_t b = bytes[i];
  prefix = 1;
  if (b < 0x80) return 1;
  std::size_t length;
  // The range allowed for the second byte; later bytes always take 80 to BF. E0 and F0 raise the
  // lower bound to refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4
  // does so to stop at U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a lead byte that no valid sequence starts with (C0, C1, F5 and
    // above).
    prefix = 0;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Cut off by the end of the input; prefix still counts the good bytes seen.
    if (i + k >= bytes.size()) return 0;
    std::uint8_t c = bytes[i + k];
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
    ++prefix;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t prefix = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequenceAt(bytes, i, prefix);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lenientUtf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t prefix = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequenceAt(bytes, i, prefix);
    if (length > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
      i += length;
    } else {
      // A broken sequence becomes one U+FFFD for its longest well-formed start.
      out += "\xEF\xBF\xBD";
      // An invalid lead byte has prefix 0, and without the minimum of one the loop would never
      // advance. E2 82 41 has prefix 2, so it becomes one U+FFFD followed by A.
      i += std::max<std::size_t>(prefix, 1);
    }
  }
  return out;
}

std::string Source::string(Range range) const {
  auto bytes = slice(range);
  // Refuses bad text instead of replacing it as lenientUtf8 does, so two different broken names
  // cannot end up equal.
  if (!isValidUtf8(bytes))
    throw OnnxError(fmt::format("malformed ONNX: a string at offset {} is not valid UTF-8", range.lower));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace torvane::onnx
