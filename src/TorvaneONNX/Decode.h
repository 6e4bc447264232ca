#pragma once
// Decodes the bytes of an ONNX model file into the data model, keeping every unmodelled field
// as a range of the file. Every failure is an OnnxError.
#include "TorvaneONNX/OnnxModel.h"

namespace torvane::onnx {

struct Decode {
  struct Preparable {
    Model model;
    Graph graph;
  };
  struct Meta {
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
    std::vector<Prop> props;
  };

  // The whole model, refusing one without a graph or with an external initializer.
  static Preparable preparable(const Source& source);
  // Only the graph's inputs and outputs and the model's metadata properties.
  static Meta meta(const Source& source);

  static Model model(const Source& source);
  static Graph graph(const Source& source, Range payload);
  static OpsetImport opset(const Source& source, const WireField& field);
  static Prop prop(const Source& source, const WireField& field);
  static LocalFunction function(const Source& source, const WireField& field);
  static ValueInfo valueInfo(const Source& source, Range payload);
  static Node node(const Source& source, Range payload);
  static Attribute attribute(const Source& source, const WireField& field);
  static Tensor tensor(const Source& source, Range payload);
  static TypeInfo typeInfo(const Source& source, Range payload);
  static TensorType tensorType(const Source& source, Range payload);
  static std::vector<Dim> dims(const Source& source, Range payload);
};

}  // namespace torvane::onnx
