#pragma once
// Writes a decoded, possibly changed, model back as pieces without copying its weights.
// Unchanged models written by a standard serializer come back byte for byte.
#include "TorvaneONNX/Canonical.h"
#include "TorvaneONNX/Encoded.h"

namespace torvane::onnx {

struct Encode {
  // Every schema field number of each message; kept fields of other numbers go last.
  static const FieldSet& modelFields();
  static const FieldSet& graphFields();
  static const FieldSet& nodeFields();
  static const FieldSet& valueInfoFields();
  static const FieldSet& typeFields();
  static const FieldSet& tensorTypeFields();
  static const FieldSet& tensorFields();

  // The whole file: a bare ModelProto.
  static Encoded model(const Model& model, const Source& source);
  // The content of one message, without its own tag and length.
  static Encoded graph(const Graph& graph, const Source& source);
  static Encoded node(const Node& node, const Source& source);
  static Encoded tensor(const Tensor& tensor, const Source& source);
  static Encoded valueInfo(const ValueInfo& info, const Source& source);
  static Encoded typeInfo(const TypeInfo& info, const Source& source);
  // The whole field, tag included.
  static void shape(const Shape& shape, Encoded& out, const Source& source);
  static void prop(const Prop& prop, Encoded& out, const Source& source);

 private:
  static void packed(std::int64_t number, const Tensor& tensor, Encoded& out, const Source& source);
};

}  // namespace torvane::onnx
