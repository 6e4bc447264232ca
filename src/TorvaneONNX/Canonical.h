#pragma once
// Decides whether a message already has the form a standard protobuf serializer writes from
// the ONNX schema (ascending fields, unknown numbers last, no repeated singular field, numeric
// lists one element per field) and, where it does not, writes it in that form.
#include "TorvaneONNX/Protobuf.h"

#include <map>

namespace torvane::onnx {

using FieldSet = std::set<std::int64_t>;

struct Canonical {
  // AttributeProto's schema field numbers, and those that may occur at most once.
  static const FieldSet& attributeFields();
  static const FieldSet& attributeSingular();

  // None when the fields (in wire order) are already canonical, else the canonical content of
  // the message without its own tag and length. `unpacked` maps a repeated numeric field to
  // the wire type of one element.
  static std::optional<Bytes> message(const std::vector<WireField>& fields, const Source& source, const FieldSet& known,
                                      const FieldSet& singular, const std::map<std::int64_t, Wire>& unpacked);
  static std::optional<Bytes> attribute(const std::vector<WireField>& fields, const Source& source);
};

}  // namespace torvane::onnx
