/*
 * Turns decoded model structs back into protobuf wire form from the inside out: a function builds
 * the body of one message as an Encoded, and its caller adds the tag and length. Decoded fields go
 * out in ascending field number, and a FieldCursor over the message's extras slots the kept raw
 * fields between them. Weights pass through as source ranges or lazy pieces, so the Source given
 * here must be the one those ranges were read from.
 */
#include "TorvaneONNX/Encode.h"

namespace torvane::onnx {

// A number listed here keeps its sorted place when it arrives as a kept raw field; FieldCursor
// moves an unlisted one behind all listed ones. Numbers 3 to 6 have no writer in model(), so they
// reach the output only as extras.
const FieldSet& Encode::modelFields() {
  static const FieldSet fields{1, 2, 3, 4, 5, 6, 7, 8, 14, 20, 25, 26};
  return fields;
}
const FieldSet& Encode::graphFields() {
  static const FieldSet fields{1, 2, 5, 10, 11, 12, 13, 14, 15, 16};
  return fields;
}
const FieldSet& Encode::nodeFields() {
  static const FieldSet fields{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  return fields;
}
const FieldSet& Encode::valueInfoFields() {
  static const FieldSet fields{1, 2, 3, 4};
  return fields;
}
const FieldSet& Encode::typeFields() {
  static const FieldSet fields{1, 4, 5, 6, 8, 9};
  return fields;
}
const FieldSet& Encode::tensorTypeFields() {
  static const FieldSet fields{1, 2};
  return fields;
}
const FieldSet& Encode::tensorFields() {
  static const FieldSet fields{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16};
  return fields;
}

Encoded Encode::model(const Model& model, const Source& source) {
  Encoded out;
  FieldCursor kept(model.extras, modelFields());
  if (model.irVersion) out.intField(1, *model.irVersion);
  kept.upTo(2, out, source);
  if (model.producerName) out.stringField(2, *model.producerName);
  // Emits kept fields 2 to 6 before the graph. The calls must follow ascending numbers, because
  // the cursor cannot go back.
  kept.upTo(7, out, source);
  if (model.graph) out.message(7, graph(*model.graph, source));
  kept.upTo(8, out, source);
  // No tag is written here, so the raw range has to cover the field's own tag and length.
  for (const auto& opset : model.opsets) out.source(opset.raw, source);
  kept.upTo(14, out, source);
  for (const auto& p : model.props) prop(p, out, source);
  kept.upTo(25, out, source);
  for (const auto& function : model.functions) out.source(function.raw, source);
  kept.rest(out, source);
  return out;
}

Encoded Encode::graph(const Graph& graph, const Source& source) {
  Encoded out;
  FieldCursor kept(graph.extras, graphFields());
  for (const auto& n : graph.nodes) out.message(1, node(n, source));
  kept.upTo(2, out, source);
  if (graph.name) out.stringField(2, *graph.name);
  kept.upTo(5, out, source);
  for (const auto& t : graph.initializers) out.message(5, tensor(t, source));
  // Places a kept field 10 between initializers and inputs; 14, 15 and 16 wait for rest().
  kept.upTo(11, out, source);
  for (const auto& info : graph.inputs) out.message(11, valueInfo(info, source));
  for (const auto& info : graph.outputs) out.message(12, valueInfo(info, source));
  for (const auto& info : graph.valueInfo) out.message(13, valueInfo(info, source));
  kept.rest(out, source);
  return out;
}

Encoded Encode::node(const Node& node, const Source& source) {
  Encoded out;
  FieldCursor kept(node.extras, nodeFields());
  for (const auto& input : node.inputs) out.stringField(1, input);
  for (const auto& output : node.outputs) out.stringField(2, output);
  if (node.name) out.stringField(3, *node.name);
  if (node.opType) out.stringField(4, *node.opType);
  for (const auto& attribute : node.attributes) {
    // A Range attribute is the complete field, tag included, while Bytes hold only the content and
    // get tag 5 and a length from bytesField.
    if (auto* range = std::get_if<Range>(&attribute.bytes)) out.source(*range, source);
    else out.bytesField(5, std::get<Bytes>(attribute.bytes));
  }
  kept.upTo(7, out, source);
  if (node.domain) out.stringField(7, *node.domain);
  kept.rest(out, source);
  return out;
}

// Joins all ranges recorded for one typed-data field into a single packed field. The length
// precedes the data, so the sizes are summed first: ranges of 8 and 12 bytes give one length of
// 20, then both ranges. A missing or empty field writes nothing.
void Encode::packed(std::int64_t number, const Tensor& tensor, Encoded& out, const Source& source) {
  auto entry = tensor.typed.find(number);
  if (entry == tensor.typed.end()) return;
  std::int64_t total = 0;
  for (const auto& range : entry->second) total += range.count();
  if (total <= 0) return;
  out.tag(number, Wire::bytes);
  out.varint(static_cast<std::uint64_t>(total));
  for (const auto& range : entry->second) out.source(range, source);
}

Encoded Encode::tensor(const Tensor& tensor, const Source& source) {
  Encoded out;
  FieldCursor kept(tensor.extras, tensorFields());
  for (auto dim : tensor.dims) out.intField(1, dim);
  if (tensor.dataType) out.intField(2, *tensor.dataType);
  kept.upTo(4, out, source);
  packed(4, tensor, out, source);
  packed(5, tensor, out, source);
  kept.upTo(7, out, source);
  packed(7, tensor, out, source);
  if (tensor.name) out.stringField(8, *tensor.name);
  // The length comes from count() before a transposed or widened weight exists, so the bytes
  // produced later must match it exactly, or a reader would misplace everything after this field.
  if (tensor.raw) {
    out.tag(9, Wire::bytes);
    out.varint(static_cast<std::uint64_t>(tensor.raw->count()));
    const auto& data = tensor.raw->value;
    if (auto* range = std::get_if<Range>(&data)) out.source(*range, source);
    else if (auto* bytes = std::get_if<Bytes>(&data)) out.bytes(*bytes);
    else if (auto* transpose = std::get_if<Transpose>(&data)) out.transposed(*transpose);
    else out.widened(std::get<Widen>(data));
  }
  packed(10, tensor, out, source);
  packed(11, tensor, out, source);
  kept.rest(out, source);
  return out;
}

Encoded Encode::valueInfo(const ValueInfo& info, const Source& source) {
  Encoded out;
  FieldCursor kept(info.extras, valueInfoFields());
  if (info.name) out.stringField(1, *info.name);
  if (info.type) out.message(2, typeInfo(*info.type, source));
  kept.rest(out, source);
  return out;
}

Encoded Encode::typeInfo(const TypeInfo& info, const Source& source) {
  Encoded out;
  FieldCursor kept(info.extras, typeFields());
  // A type without a tensor part writes only its kept fields, which is how the other type kinds
  // pass through.
  if (info.tensor) {
    Encoded tensorType;
    FieldCursor tensorKept(info.tensor->extras, tensorTypeFields());
    if (info.tensor->elemType) tensorType.intField(1, *info.tensor->elemType);
    if (info.tensor->shape) shape(*info.tensor->shape, tensorType, source);
    tensorKept.rest(tensorType, source);
    out.message(1, std::move(tensorType));
  }
  kept.rest(out, source);
  return out;
}

void Encode::shape(const Shape& shape, Encoded& out, const Source& source) {
  // While raw is set, dims are ignored, so a change to dims shows only once raw is cleared.
  if (shape.raw) {
    out.source(*shape.raw, source);
    return;
  }
  Encoded body;
  for (const auto& dim : shape.dims) {
    Encoded d;
    // A value wins over a param. A dim with neither still becomes an empty message, which
    // preserves the rank. Shape [3] is written as 12 04 0A 02 08 03.
    if (dim.value) d.intField(1, *dim.value);
    else if (dim.param) d.stringField(2, *dim.param);
    body.message(1, std::move(d));
  }
  out.message(2, std::move(body));
}

void Encode::prop(const Prop& prop, Encoded& out, const Source& source) {
  // A raw property is copied with its tag; otherwise key and value are both written, even when
  // empty.
  if (prop.raw) {
    out.source(*prop.raw, source);
    return;
  }
  Encoded entry;
  entry.stringField(1, prop.key);
  entry.stringField(2, prop.value);
  out.message(14, std::move(entry));
}

}  // namespace torvane::onnx
