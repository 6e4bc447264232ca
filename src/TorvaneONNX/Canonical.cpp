/*
 * Checks a message's fields in one pass and rewrites them only when they break the canonical form.
 * The rewrite works on indices into the original field list: it drops superseded singular fields,
 * sorts the rest, then copies each from the source or unpacks it into single elements.
 */
#include "TorvaneONNX/Canonical.h"

#include "TorvaneONNX/Encoded.h"

#include <algorithm>
#include <limits>

namespace torvane::onnx {

const FieldSet& Canonical::attributeFields() {
  static const FieldSet fields{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 20, 21, 22, 23};
  return fields;
}

const FieldSet& Canonical::attributeSingular() {
  static const FieldSet fields{1, 2, 3, 4, 13, 20, 21};
  return fields;
}

std::optional<Bytes> Canonical::message(const std::vector<WireField>& fields, const Source& source,
                                        const FieldSet& known, const FieldSet& singular,
                                        const std::map<std::int64_t, Wire>& unpacked) {
  auto keyOf = [&](const WireField& f) {
    // Unknown numbers share the largest key, so they sort last and count as in order among
    // themselves.
    return known.contains(f.number) ? f.number : std::numeric_limits<std::int64_t>::max();
  };

  bool canonical = true;
  std::int64_t previous = 0;
  FieldSet seen;
  for (const auto& field : fields) {
    std::int64_t key = keyOf(field);
    // Equal keys are allowed, since a repeated field may occur many times in a row. A packed list
    // fails the check even if it holds one element or none.
    if (key < previous || (singular.contains(field.number) && !seen.insert(field.number).second) ||
        (unpacked.contains(field.number) && field.wire == Wire::bytes)) {
      canonical = false;
      break;
    }
    previous = key;
  }
  if (canonical) return std::nullopt;

  // Keep the last occurrence of each singular field, then order by (key, wire order).
  std::map<std::int64_t, std::size_t> lastSingular;
  // Later occurrences overwrite earlier ones, so the last wins, as in protobuf parsing.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (singular.contains(fields[i].number)) lastSingular[fields[i].number] = i;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto it = lastSingular.find(fields[i].number);
    if (it == lastSingular.end() || it->second == i) kept.push_back(i);
  }
  // Stability matters: elements of a repeated field and unknown fields must keep their wire order.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return keyOf(fields[a]) < keyOf(fields[b]); });

  Encoded out;
  for (auto i : kept) {
    const auto& field = fields[i];
    auto element = unpacked.find(field.number);
    if (element == unpacked.end() || field.wire != Wire::bytes) {
      out.bytes(source.slice(field.whole()));
      continue;
    }
    // Each element gets its own tag: an 8-byte payload of fixed32 becomes two tagged 4-byte
    // fields, and an empty payload writes nothing.
    auto reader = source.reader(field.payload);
    while (!reader.atEnd()) {
      out.tag(field.number, element->second);
      if (element->second == Wire::fixed64) {
        out.bytes(source.slice(reader.take(8)));
      } else if (element->second == Wire::fixed32) {
        out.bytes(source.slice(reader.take(4)));
      } else {
        out.varint(reader.varint());
      }
    }
  }
  return out.materialize(source);
}

std::optional<Bytes> Canonical::attribute(const std::vector<WireField>& fields, const Source& source) {
  // The numeric lists floats (7) and ints (8).
  static const std::map<std::int64_t, Wire> unpacked{{7, Wire::fixed32}, {8, Wire::varint}};
  return message(fields, source, attributeFields(), attributeSingular(), unpacked);
}

}  // namespace torvane::onnx
