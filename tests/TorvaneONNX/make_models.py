#!/usr/bin/python3
"""Writes ONNX models for the codec's round-trip tests into the folder given as argument.

Every `<name>.onnx` is a model file; every `<name>.expected` is what protobuf's own parser and
serializer make of it (ParseFromString, then SerializeToString). For models written by the
serializer the two are the same bytes; the files named `noncanonical_*` are hand-made byte
forms that the serializer would write differently.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def varint(v):
    v &= (1 << 64) - 1
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def tag(number, wire):
    return varint((number << 3) | wire)


def vfield(number, v):
    return tag(number, 0) + varint(v)


def bfield(number, payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return tag(number, 2) + varint(len(payload)) + payload


def f32field(number, raw4):
    return tag(number, 5) + raw4


def with_unknown(message, extra):
    """The message parsed again with extra (unknown-numbered) fields appended to its bytes."""
    copy = type(message)()
    copy.ParseFromString(message.SerializeToString() + extra)
    return copy


def save(folder, name, data):
    with open(os.path.join(folder, name + ".onnx"), "wb") as f:
        f.write(data)
    parsed = onnx.ModelProto()
    parsed.ParseFromString(data)
    with open(os.path.join(folder, name + ".expected"), "wb") as f:
        f.write(parsed.SerializeToString())


def value(name, elem=TensorProto.FLOAT, shape=(1, 4)):
    return helper.make_tensor_value_info(name, elem, list(shape))


def metadata_model():
    node = helper.make_node("Relu", ["x"], ["y"], name="relu", doc_string="rectifier")
    graph = helper.make_graph([node], "meta", [value("x", shape=("batch", 4))], [value("y", shape=("batch", 4))],
                              doc_string="a graph")
    model = helper.make_model(graph, producer_name="larkspire-test", producer_version="1.2",
                              opset_imports=[helper.make_opsetid("", 13), helper.make_opsetid("com.example", 1)])
    model.domain = "io.example"
    model.model_version = 7
    model.doc_string = "metadata model"
    helper.set_model_props(model, {"model_checkpoint": "ckpt-42", "output_slices": "gAR9lC4=", "empty": ""})
    return model


def function_model():
    inner = [
        helper.make_node("Mul", ["a", "b"], ["p"]),
        helper.make_node("Add", ["p", "a"], ["q"], domain=""),
        helper.make_node("Softmax", ["q"], ["r"], axis=-1),
    ]
    inner[2].attribute[0].ref_attr_name = "axis"
    function = helper.make_function("local.fn", "MulAdd", ["a", "b"], ["r"], inner,
                                    [helper.make_opsetid("", 13)], attributes=["axis"])
    call = helper.make_node("MulAdd", ["x", "y"], ["z"], domain="local.fn")
    graph = helper.make_graph([call], "functions", [value("x"), value("y")], [value("z")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13), helper.make_opsetid("local.fn", 1)],
                              functions=[function])
    return model


def sparse_quant_model():
    dense = numpy_helper.from_array(np.array([5.0, 6.0], dtype=np.float32), "values")
    indices = numpy_helper.from_array(np.array([1, 3], dtype=np.int64), "indices")
    sparse = helper.make_sparse_tensor(dense, indices, [4])
    sparse.values.name = "w"
    node = helper.make_node("Add", ["x", "w"], ["y"])
    graph = helper.make_graph([node], "sparse", [value("x", shape=(4,))], [value("y", shape=(4,))],
                              sparse_initializer=[sparse])
    annotation = onnx.TensorAnnotation(tensor_name="y")
    entry = annotation.quant_parameter_tensor_names.add()
    entry.key, entry.value = "SCALE_TENSOR", "y_scale"
    graph.quantization_annotation.append(annotation)
    graph.quantization_annotation.append(onnx.TensorAnnotation(tensor_name="x"))
    return helper.make_model(graph)


def attributes_model():
    then_graph = helper.make_graph([helper.make_node("Identity", ["x"], ["t"])], "then", [], [value("t")])
    else_graph = helper.make_graph([helper.make_node("Neg", ["x"], ["e"])], "else", [], [value("e")])
    tensor = numpy_helper.from_array(np.arange(6, dtype=np.float32).reshape(2, 3), "c")
    dense = numpy_helper.from_array(np.array([1.5], dtype=np.float32), "sv")
    sparse = helper.make_sparse_tensor(dense, numpy_helper.from_array(np.array([0], dtype=np.int64), "si"), [3])
    type_proto = helper.make_tensor_type_proto(TensorProto.FLOAT, [2, "n"])
    node = helper.make_node("Custom", ["x"], ["y"], domain="test.attrs", name="all_attributes")
    node.attribute.extend([
        helper.make_attribute("f", 0.25),
        helper.make_attribute("i", -3),
        helper.make_attribute("s", b"bytes\xff\xfe"),
        helper.make_attribute("t", tensor),
        helper.make_attribute("g", then_graph),
        helper.make_attribute("sparse", sparse),
        helper.make_attribute("tp", type_proto),
        helper.make_attribute("floats", [1.0, -2.5, 3.25]),
        helper.make_attribute("ints", [1, -1, 300, 1 << 40]),
        helper.make_attribute("strings", [b"a", b"", b"ccc"]),
        helper.make_attribute("tensors", [tensor, tensor]),
        helper.make_attribute("graphs", [then_graph, else_graph]),
        helper.make_attribute("sparse_tensors", [sparse]),
        helper.make_attribute("type_protos", [type_proto, helper.make_tensor_type_proto(TensorProto.INT64, [])]),
    ])
    node.attribute.append(onnx.AttributeProto(name="empty_ints", type=onnx.AttributeProto.INTS))
    node.attribute[1].doc_string = "an int"
    cond = helper.make_node("If", ["c"], ["z"], then_branch=then_graph, else_branch=else_graph)
    graph = helper.make_graph([node, cond], "attrs", [value("x"), value("c", TensorProto.BOOL, ())],
                              [value("y"), value("z")])
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13), helper.make_opsetid("test.attrs", 1)])


def typed_data_model():
    inits = [
        helper.make_tensor("f32", TensorProto.FLOAT, [3], [1.0, 2.0, 3.0]),
        helper.make_tensor("i32", TensorProto.INT32, [3], [-1, 0, 70000]),
        helper.make_tensor("f16", TensorProto.FLOAT16, [2], [1.0, -2.0]),
        helper.make_tensor("b", TensorProto.BOOL, [3], [True, False, True]),
        helper.make_tensor("i64", TensorProto.INT64, [2], [-(1 << 40), 5]),
        helper.make_tensor("f64", TensorProto.DOUBLE, [2], [0.5, -0.25]),
        helper.make_tensor("u64", TensorProto.UINT64, [2], [1 << 63, 7]),
        helper.make_tensor("u32", TensorProto.UINT32, [1], [4000000000]),
        helper.make_tensor("c64", TensorProto.COMPLEX64, [1], [complex(1.0, 2.0)]),
        helper.make_tensor("str", TensorProto.STRING, [2], [b"hello", b"world"]),
        helper.make_tensor("empty", TensorProto.FLOAT, [0], []),
        numpy_helper.from_array(np.arange(16, dtype=np.float32), "small_raw"),
        numpy_helper.from_array(np.arange(1024, dtype=np.float32).reshape(32, 32), "raw_4096"),
        numpy_helper.from_array(np.arange(20000, dtype=np.float32).reshape(100, 200), "big_raw"),
        numpy_helper.from_array(np.arange(2047, dtype=np.float16), "raw_4094"),
    ]
    inits[0].doc_string = "floats"
    seg = inits[1].segment
    seg.begin, seg.end = 0, 3
    node = helper.make_node("Identity", ["x"], ["y"])
    graph = helper.make_graph([node], "typed", [value("x")], [value("y")], initializer=inits)
    return helper.make_model(graph)


def external_model():
    ext = onnx.TensorProto(name="ext", data_type=TensorProto.FLOAT, dims=[4])
    ext.data_location = TensorProto.EXTERNAL
    for key, val in (("location", "weights.bin"), ("offset", "0"), ("length", "16")):
        entry = ext.external_data.add()
        entry.key, entry.value = key, val
    only_entry = onnx.TensorProto(name="ext_entry", data_type=TensorProto.FLOAT, dims=[1])
    entry = only_entry.external_data.add()
    entry.key, entry.value = "location", "other.bin"
    default_location = helper.make_tensor("inline", TensorProto.FLOAT, [1], [2.0])
    default_location.data_location = TensorProto.DEFAULT
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "external", [value("x")], [value("y")],
                              initializer=[ext, only_entry, default_location])
    return helper.make_model(graph)


def unknown_fields_model():
    node = with_unknown(helper.make_node("Relu", ["x"], ["y"]), vfield(50, 5) + bfield(77, "node extra"))
    tensor = with_unknown(helper.make_tensor("w", TensorProto.FLOAT, [1], [1.0]), vfield(99, 1))
    x = with_unknown(value("x"), bfield(40, "vi extra"))
    x.type.CopyFrom(with_unknown(x.type, vfield(30, 3)))
    x.type.tensor_type.CopyFrom(with_unknown(x.type.tensor_type, vfield(9, 1)))
    graph = helper.make_graph([node], "unknown", [x], [value("y")], initializer=[tensor])
    graph = with_unknown(graph, bfield(60, "graph extra"))
    attr_node = helper.make_node("LeakyRelu", ["y"], ["z"], alpha=0.5)
    attr_node.attribute[0].CopyFrom(with_unknown(attr_node.attribute[0], vfield(99, 2)))
    graph.node.append(attr_node)
    model = helper.make_model(graph)
    model.training_info.add().algorithm.name = "train"
    return with_unknown(model, vfield(99, 123) + bfield(1000, "model extra") + f32field(31, b"\x00\x00\x80\x3f"))


def optional_types_model():
    seq = helper.make_tensor_sequence_value_info("s", TensorProto.FLOAT, [2])
    opt = helper.make_value_info("o", helper.make_optional_type_proto(helper.make_tensor_type_proto(TensorProto.INT64, [1])))
    node = helper.make_node("SequenceLength", ["s"], ["n"])
    graph = helper.make_graph([node], "types", [seq, opt], [value("n", TensorProto.INT64, ())])
    graph.value_info.append(helper.make_value_info("denoted", helper.make_tensor_type_proto(TensorProto.FLOAT, None)))
    graph.value_info[0].type.denotation = "IMAGE"
    graph.value_info.append(helper.make_value_info("bare", onnx.TypeProto()))
    graph.value_info.append(onnx.ValueInfoProto(name="untyped"))
    return helper.make_model(graph)


def noncanonical(folder):
    """Byte forms a serializer does not write, built from canonical pieces."""
    opset = bfield(8, bfield(1, "") + vfield(2, 13))
    relu = bfield(1, bfield(1, "x") + bfield(2, "y") + bfield(4, "Relu"))
    io = bfield(11, bfield(1, "x")) + bfield(12, bfield(1, "y"))

    # Model fields out of order, an unknown number in the middle, a repeated singular field.
    graph = bfield(7, relu + bfield(2, "g") + io)
    save(folder, "noncanonical_model_order",
         bfield(6, "doc") + vfield(1, 8) + bfield(2, "first") + vfield(99, 1) + graph + bfield(2, "second") + opset)

    # Non-minimal varints in modelled fields.
    save(folder, "noncanonical_long_varints", tag(1, 0) + b"\x88\x80\x00" + graph + opset)

    # Attributes: packed ints, packed floats, type before name, a repeated name, unknown field.
    ints_packed = bfield(1, "perm") + bfield(8, varint(1) + varint(300) + varint(-1)) + vfield(20, 7)
    floats_packed = bfield(1, "scales") + bfield(7, b"\x00\x00\x80\x3f\x00\x00\x00\x40") + vfield(20, 6)
    type_first = vfield(20, 2) + bfield(1, "axis") + vfield(3, 1)
    twice = bfield(1, "old") + vfield(3, 4) + bfield(1, "alpha") + vfield(20, 2)
    unknown_mid = bfield(1, "k") + vfield(99, 5) + vfield(3, 2) + vfield(20, 2)
    canonical = bfield(1, "keep") + vfield(3, 9) + vfield(20, 2)
    node = (bfield(1, "x") + bfield(2, "y") + bfield(4, "Custom") +
            b"".join(bfield(5, a) for a in (ints_packed, floats_packed, type_first, twice, unknown_mid, canonical)))
    save(folder, "noncanonical_attributes", bfield(7, bfield(1, node) + bfield(2, "g") + io) + opset)

    # Tensors: packed dims, float_data as single fixed32 fields, packed int64 in two runs, two raw_data.
    tensor_a = (bfield(1, varint(2) + varint(3)) + vfield(2, 1) + b"".join(f32field(4, b"\x00\x00\x80\x3f") for _ in range(6)) +
                bfield(8, "a"))
    tensor_b = (vfield(1, 3) + vfield(2, 7) + bfield(7, varint(1) + varint(2)) + vfield(7, 3) + bfield(8, "b"))
    tensor_c = vfield(1, 1) + vfield(2, 1) + bfield(8, "c") + bfield(9, b"\x00" * 4) + bfield(9, b"\x00\x00\x80\x3f")
    tensor_d = vfield(1, 0) + vfield(2, 1) + bfield(4, b"") + bfield(8, "d")
    tensor_e = bfield(8, "e") + vfield(2, 1) + vfield(1, 1) + bfield(12, "doc") + bfield(9, b"\x00\x00\x00\x40")
    inits = b"".join(bfield(5, t) for t in (tensor_a, tensor_b, tensor_c, tensor_d, tensor_e))
    save(folder, "noncanonical_tensors", bfield(7, relu + bfield(2, "g") + inits + io) + opset)

    # Graph and node fields out of order, unknown numbers between known ones.
    node = bfield(7, "") + bfield(6, "node doc") + bfield(4, "Relu") + vfield(50, 1) + bfield(1, "x") + bfield(2, "y")
    graph = bfield(10, "graph doc") + bfield(12, bfield(1, "y")) + bfield(2, "g") + bfield(1, node) + bfield(11, bfield(1, "x"))
    save(folder, "noncanonical_graph_order", bfield(7, graph) + opset)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    models = {
        "metadata": metadata_model(),
        "functions": function_model(),
        "sparse_quant": sparse_quant_model(),
        "attributes": attributes_model(),
        "typed_data": typed_data_model(),
        "external": external_model(),
        "unknown_fields": unknown_fields_model(),
        "optional_types": optional_types_model(),
    }
    for name, model in models.items():
        save(folder, name, model.SerializeToString())
    noncanonical(folder)


if __name__ == "__main__":
    main()
