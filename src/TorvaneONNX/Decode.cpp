/*
 * Walks the protobuf wire format of an ONNX model and fills the data model from it. Control
 * follows the nesting of the messages: model() hands the graph field to graph(), which hands
 * nodes, initializers and value infos to their own methods, and so on down to single dimensions.
 * Tensor data is recorded as ranges of the file, not copied, so a decoded model is only useful
 * together with the Source it came from. preparable() adds the checks needed before a model is
 * changed, while meta() is a lighter walk that leaves nodes and weights undecoded.
 */
#include "TorvaneONNX/Decode.h"

#include "TorvaneONNX/Canonical.h"

#include <fmt/format.h>

#include <bit>

namespace torvane::onnx {

namespace {

// A varint arrives unsigned, and the cast keeps its bits, so 2^64 - 1 becomes -1.
std::int64_t asInt64(std::uint64_t value) { return static_cast<std::int64_t>(value); }
// Protobuf sends a negative int32 sign-extended to 64 bits. Dropping the upper half first turns
// 0xFFFFFFFFFFFFFFFF into 0xFFFFFFFF, which is -1.
std::int32_t asInt32(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }
float asFloat(std::uint64_t value) { return std::bit_cast<float>(static_cast<std::uint32_t>(value)); }

// The range covers the whole field, not just its payload, so the field can be carried over unread.
RawField raw(const WireField& field) { return {field.number, field.whole()}; }

std::string text(const Source& source, const WireField& field, std::string_view what) {
  field.expect(Wire::bytes, what);
  return source.string(field.payload);
}

std::int64_t int64Field(const WireField& field, std::string_view what) {
  field.expect(Wire::varint, what);
  return asInt64(field.value);
}

std::int32_t int32Field(const WireField& field, std::string_view what) {
  field.expect(Wire::varint, what);
  return asInt32(field.value);
}

// The element wire type of each typed-data field of a TensorProto.
std::optional<Wire> typedElementWire(std::int64_t number) {
  // These are the wire types of a single unpacked element. A packed run has wire type bytes
  // instead, which tensor() accepts separately.
  switch (number) {
    case 4: return Wire::fixed32;
    case 5: case 7: case 11: return Wire::varint;
    case 10: return Wire::fixed64;
    default: return std::nullopt;
  }
}

}  // namespace

// Fields are taken in file order. A repeated scalar such as the producer name overwrites the
// earlier one, list entries are appended, and field numbers without a case go to extras as ranges.
Model Decode::model(const Source& source) {
  Model model;
  auto reader = source.reader({0, source.count()});
  while (auto field = reader.next()) {
    switch (field->number) {
      case 1: model.irVersion = int64Field(*field, "ModelProto.ir_version"); break;
      case 2: model.producerName = text(source, *field, "ModelProto.producer_name"); break;
      case 7:
        field->expect(Wire::bytes, "ModelProto.graph");
        // Protobuf would merge two occurrences of a message field. That is refused here, since
        // keeping only the last graph would silently lose the first.
        if (model.graph) throw OnnxError("malformed ONNX: the model has two graphs");
        model.graph = graph(source, field->payload);
        break;
      case 8:
        field->expect(Wire::bytes, "ModelProto.opset_import");
        model.opsets.push_back(opset(source, *field));
        break;
      case 14:
        field->expect(Wire::bytes, "ModelProto.metadata_props");
        model.props.push_back(prop(source, *field));
        break;
      case 25:
        field->expect(Wire::bytes, "ModelProto.functions");
        model.functions.push_back(function(source, *field));
        break;
      default: model.extras.push_back(raw(*field));
    }
  }
  return model;
}

// Reads the payload twice, once to count nodes and initializers and once to decode them. List
// order follows file order, which matters for nodes because ONNX requires them to be sorted so
// that a value is produced before it is used.
Graph Decode::graph(const Source& source, Range payload) {
  Graph graph;
  // The lists are sized first: a graph of many small weights would otherwise hold its tensors
  // twice over while the list grows. A malformed field ends the count; the reading below
  // reports it.
  std::size_t nodes = 0, initializers = 0;
  try {
    for (auto counter = source.reader(payload); auto field = counter.next();) {
      if (field->number == 1) ++nodes;
      if (field->number == 5) ++initializers;
    }
  } catch (const OnnxError&) {
  }
  // The counts are only a sizing hint. If counting stopped early they are too low, and the lists
  // still grow as needed.
  graph.nodes.reserve(nodes);
  graph.initializers.reserve(initializers);
  auto reader = source.reader(payload);
  while (auto field = reader.next()) {
    switch (field->number) {
      case 1:
        field->expect(Wire::bytes, "GraphProto.node");
        graph.nodes.push_back(node(source, field->payload));
        break;
      case 2: graph.name = text(source, *field, "GraphProto.name"); break;
      case 5:
        field->expect(Wire::bytes, "GraphProto.initializer");
        graph.initializers.push_back(tensor(source, field->payload));
        break;
      case 11:
        field->expect(Wire::bytes, "GraphProto.input");
        graph.inputs.push_back(valueInfo(source, field->payload));
        break;
      case 12:
        field->expect(Wire::bytes, "GraphProto.output");
        graph.outputs.push_back(valueInfo(source, field->payload));
        break;
      case 13:
        field->expect(Wire::bytes, "GraphProto.value_info");
        graph.valueInfo.push_back(valueInfo(source, field->payload));
        break;
      case 14:
        // The annotations are not decoded. The counter records how many there are, while the range
        // in extras keeps their content; sparse initializers are handled the same way below.
        graph.quantizationAnnotations += 1;
        graph.extras.push_back(raw(*field));
        break;
      case 15:
        graph.sparseInitializers += 1;
        graph.extras.push_back(raw(*field));
        break;
      default: graph.extras.push_back(raw(*field));
    }
  }
  return graph;
}

OpsetImport Decode::opset(const Source& source, const WireField& whole) {
  OpsetImport opset;
  // The range of the whole entry is kept next to the decoded values, so fields that the loop
  // passes over are still reachable through it. prop() and function() do the same.
  opset.raw = whole.whole();
  auto reader = source.reader(whole.payload);
  while (auto field = reader.next()) {
    if (field->number == 1) opset.domain = text(source, *field, "OperatorSetIdProto.domain");
    else if (field->number == 2) opset.version = int64Field(*field, "OperatorSetIdProto.version");
  }
  return opset;
}

Prop Decode::prop(const Source& source, const WireField& whole) {
  Prop prop;
  prop.raw = whole.whole();
  auto reader = source.reader(whole.payload);
  while (auto field = reader.next()) {
    if (field->number == 1) prop.key = text(source, *field, "StringStringEntryProto.key");
    else if (field->number == 2) prop.value = text(source, *field, "StringStringEntryProto.value");
  }
  return prop;
}

// Extracts just the function's name, its domain and the operators its body calls. The body itself
// is not kept in decoded form and remains available through the raw range.
LocalFunction Decode::function(const Source& source, const WireField& whole) {
  LocalFunction function;
  function.raw = whole.whole();
  auto reader = source.reader(whole.payload);
  while (auto field = reader.next()) {
    if (field->number == 1) {
      function.name = text(source, *field, "FunctionProto.name");
    } else if (field->number == 7) {
      field->expect(Wire::bytes, "FunctionProto.node");
      // The node is decoded in full, but only its operator and domain are kept, which is enough to
      // tell what the function calls.
      auto called = node(source, field->payload);
      function.calls.push_back({called.op(), called.domainName()});
    } else if (field->number == 10) {
      function.domain = text(source, *field, "FunctionProto.domain");
    }
  }
  return function;
}

ValueInfo Decode::valueInfo(const Source& source, Range payload) {
  ValueInfo info;
  auto reader = source.reader(payload);
  while (auto field = reader.next()) {
    if (field->number == 1) {
      info.name = text(source, *field, "ValueInfoProto.name");
    } else if (field->number == 2) {
      field->expect(Wire::bytes, "ValueInfoProto.type");
      // A second type is refused for the same reason as a second graph: the later one would
      // replace the earlier unnoticed.
      if (info.type) throw OnnxError("malformed ONNX: a value info carries two types");
      info.type = typeInfo(source, field->payload);
    } else {
      info.extras.push_back(raw(*field));
    }
  }
  return info;
}

Node Decode::node(const Source& source, Range payload) {
  Node node;
  auto reader = source.reader(payload);
  while (auto field = reader.next()) {
    switch (field->number) {
      // Position carries meaning here. ONNX marks an omitted optional input with an empty name, so
      // an empty string has to keep its slot or the inputs after it would shift.
      case 1: node.inputs.push_back(text(source, *field, "NodeProto.input")); break;
      case 2: node.outputs.push_back(text(source, *field, "NodeProto.output")); break;
      case 3: node.name = text(source, *field, "NodeProto.name"); break;
      case 4: node.opType = text(source, *field, "NodeProto.op_type"); break;
      case 5:
        field->expect(Wire::bytes, "NodeProto.attribute");
        node.attributes.push_back(attribute(source, *field));
        break;
      case 7: node.domain = text(source, *field, "NodeProto.domain"); break;
      default: node.extras.push_back(raw(*field));
    }
  }
  return node;
}

// Fills the typed values for code that inspects the attribute and also sets its bytes. Fields
// without a case are not put into extras; they are still collected in the list handed to
// Canonical::attribute and lie within the range of the whole field.
Attribute Decode::attribute(const Source& source, const WireField& whole) {
  Attribute attribute;
  std::vector<WireField> fields;
  auto reader = source.reader(whole.payload);
  while (auto field = reader.next()) {
    fields.push_back(*field);
    switch (field->number) {
      case 1: attribute.name = text(source, *field, "AttributeProto.name"); break;
      case 2:
        field->expect(Wire::fixed32, "AttributeProto.f");
        attribute.f = asFloat(field->value);
        break;
      case 3: attribute.i = int64Field(*field, "AttributeProto.i"); break;
      case 4:
        field->expect(Wire::bytes, "AttributeProto.s");
        attribute.s = lenientUtf8(source.slice(field->payload));
        break;
      case 5:
        field->expect(Wire::bytes, "AttributeProto.t");
        attribute.t = tensor(source, field->payload);
        break;
      case 7:
        // Floats come either one per field as fixed32 or packed into one bytes field, and both
        // forms may follow each other. Values are appended, so their order in the file is kept.
        if (field->wire == Wire::fixed32) {
          attribute.floats.push_back(asFloat(field->value));
        } else {
          field->expect(Wire::bytes, "AttributeProto.floats");
          auto run = source.reader(field->payload);
          while (!run.atEnd()) {
            auto word = source.slice(run.take(4));
            // Assembles a little-endian word: the bytes 00 00 80 3F give 0x3F800000, which is 1.0.
            // The top byte is widened to unsigned before its shift, because a promoted int would
            // shift into its sign bit.
            attribute.floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(
                word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<std::uint32_t>(word[3]) << 24))));
          }
        }
        break;
      case 8: {
        std::vector<std::uint64_t> values;
        field->appendVarints(values, source, "AttributeProto.ints");
        for (auto v : values) attribute.ints.push_back(asInt64(v));
        break;
      }
      case 20: attribute.type = int32Field(*field, "AttributeProto.type"); break;
      default: break;
    }
  }
  // When a canonical encoding comes back, the attribute holds that; otherwise it points at the
  // field as it stands in the file. Either way bytes is set.
  if (auto canonical = Canonical::attribute(fields, source)) attribute.bytes = std::move(*canonical);
  else attribute.bytes = whole.whole();
  return attribute;
}

// Records where the data lies without reading it; the element values are decoded later by
// Elements. Raw and typed data are stored separately, and nothing here checks the data size
// against the dims.
Tensor Decode::tensor(const Source& source, Range payload) {
  Tensor tensor;
  auto reader = source.reader(payload);
  std::vector<std::uint64_t> dims;
  while (auto field = reader.next()) {
    switch (field->number) {
      case 1: {
        // The scratch list is emptied for each field because dims may come one per field. Without
        // this, the fields 2 and 3 would give the dims 2, 2, 3.
        dims.clear();
        field->appendVarints(dims, source, "TensorProto.dims");
        for (auto d : dims) tensor.dims.push_back(asInt64(d));
        break;
      }
      case 2: tensor.dataType = int32Field(*field, "TensorProto.data_type"); break;
      case 4: case 5: case 7: case 10: case 11:
        // A typed field is valid as a packed run or as a single element with its own wire type.
        // Field 7, for example, may be bytes or varint, but not fixed32.
        if (field->wire != Wire::bytes && field->wire != typedElementWire(field->number))
          throw OnnxError(fmt::format("malformed ONNX: TensorProto field {} has wire type {}", field->number,
                                      static_cast<int>(field->wire)));
        // One tensor may spread its values over several fields, so the ranges are collected in
        // file order and must be read in that order.
        tensor.typed[field->number].push_back(field->payload);
        break;
      case 8: tensor.name = text(source, *field, "TensorProto.name"); break;
      case 9:
        field->expect(Wire::bytes, "TensorProto.raw_data");
        tensor.raw = Tensor::Data{field->payload};
        break;
      case 13:
        // An external data entry alone marks the tensor as external, even if no data location
        // field follows. preparable() relies on this flag to refuse the model.
        tensor.isExternal = true;
        tensor.extras.push_back(raw(*field));
        break;
      case 14:
        // Data location 1 means external in ONNX. Other values leave the flag as it was, so the
        // result does not depend on the order of fields 13 and 14.
        if (field->wire == Wire::varint && field->value == 1) tensor.isExternal = true;
        tensor.extras.push_back(raw(*field));
        break;
      default: tensor.extras.push_back(raw(*field));
    }
  }
  return tensor;
}

// Only the tensor type is modelled. Other kinds, such as sequences or maps, leave the tensor
// member unset and stay in extras.
TypeInfo Decode::typeInfo(const Source& source, Range payload) {
  TypeInfo info;
  auto reader = source.reader(payload);
  while (auto field = reader.next()) {
    if (field->number == 1) {
      field->expect(Wire::bytes, "TypeProto.tensor_type");
      if (info.tensor) throw OnnxError("malformed ONNX: a type carries two tensor types");
      info.tensor = tensorType(source, field->payload);
    } else {
      info.extras.push_back(raw(*field));
    }
  }
  return info;
}

TensorType Decode::tensorType(const Source& source, Range payload) {
  TensorType type;
  auto reader = source.reader(payload);
  while (auto field = reader.next()) {
    if (field->number == 1) {
      type.elemType = int32Field(*field, "TypeProto.Tensor.elem_type");
    } else if (field->number == 2) {
      field->expect(Wire::bytes, "TypeProto.Tensor.shape");
      if (type.shape) throw OnnxError("malformed ONNX: a tensor type carries two shapes");
      // Keeps the shape both as its original range and as decoded dims. A missing shape stays
      // unset and means unknown rank, while a shape without dims is a scalar, so the two must not
      // be confused.
      type.shape = Shape{field->whole(), dims(source, field->payload)};
    } else {
      type.extras.push_back(raw(*field));
    }
  }
  return type;
}

std::vector<Dim> Decode::dims(const Source& source, Range payload) {
  std::vector<Dim> dims;
  auto reader = source.reader(payload);
  while (auto field = reader.next()) {
    if (field->number != 1) continue;
    field->expect(Wire::bytes, "TensorShapeProto.dim");
    // A dimension with neither a value nor a name is still appended below. It stands for an
    // unknown size, and leaving it out would change the rank.
    Dim dim;
    auto inner = source.reader(field->payload);
    while (auto part = inner.next()) {
      if (part->number == 1) {
        dim.value = int64Field(*part, "Dimension.dim_value");
        // Value and name exclude each other, and the later one in the file wins, as for a protobuf
        // oneof. Each branch therefore clears the other member.
        dim.param.reset();
      } else if (part->number == 2) {
        dim.param = text(source, *part, "Dimension.dim_param");
        dim.value.reset();
      }
    }
    dims.push_back(std::move(dim));
  }
  return dims;
}

// Goes over the top-level fields and the fields of the graph, but calls valueInfo() and prop()
// alone. Unlike preparable(), it accepts a model without a graph and returns empty input and
// output lists.
Decode::Meta Decode::meta(const Source& source) {
  Meta meta;
  auto reader = source.reader({0, source.count()});
  while (auto field = reader.next()) {
    if (field->number == 7) {
      field->expect(Wire::bytes, "ModelProto.graph");
      auto graphReader = source.reader(field->payload);
      while (auto graphField = graphReader.next()) {
        if (graphField->number == 11) {
          graphField->expect(Wire::bytes, "GraphProto.input");
          meta.inputs.push_back(valueInfo(source, graphField->payload));
        } else if (graphField->number == 12) {
          graphField->expect(Wire::bytes, "GraphProto.output");
          meta.outputs.push_back(valueInfo(source, graphField->payload));
        }
      }
    } else if (field->number == 14) {
      field->expect(Wire::bytes, "ModelProto.metadata_props");
      meta.props.push_back(prop(source, *field));
    }
  }
  return meta;
}

Decode::Preparable Decode::preparable(const Source& source) {
  auto decoded = model(source);
  if (!decoded.graph) throw OnnxError("the model has no graph");
  // Checked up front so that a model with external weights is refused before any patch or write
  // has begun.
  for (const auto& initializer : decoded.graph->initializers)
    if (initializer.isExternal)
      throw OnnxError("initializer " + initializer.key() +
                      " keeps its data in an external file, which the preparation does not read");
  // The graph is copied out while decoded still owns it, because the next line moves decoded away.
  // The caller gets a separate graph to change, and the model keeps its own.
  Graph graph = *decoded.graph;
  return {std::move(decoded), std::move(graph)};
}

}  // namespace torvane::onnx
