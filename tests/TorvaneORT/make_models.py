"""Writes the small ONNX models of the ort backend's tests into the folder given as argument."""
import os
import sys

from onnx import TensorProto, helper, save

F, U8 = TensorProto.FLOAT, TensorProto.UINT8


def model(name, nodes, inputs, outputs, folder):
    graph = helper.make_graph(nodes, name, inputs, outputs)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    save(m, os.path.join(folder, name + ".onnx"))


def info(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    # y = a + b
    model("add", [helper.make_node("Add", ["a", "b"], ["y"])],
          [info("a", F, [1, 4]), info("b", F, [1, 4])], [info("y", F, [1, 4])], folder)
    # Looped state: state_out = state + x, y = state_out * 1
    model("state", [helper.make_node("Add", ["state", "x"], ["state_out"]),
                    helper.make_node("Identity", ["state_out"], ["y"])],
          [info("x", F, [1, 4]), info("state", F, [1, 4])],
          [info("y", F, [1, 4]), info("state_out", F, [1, 4])], folder)
    # A vision part that casts uint8 pixels to floats, and a policy part that doubles them and
    # adds a second input it shares with vision.
    model("vision", [helper.make_node("Cast", ["img"], ["feat0"], to=F),
                     helper.make_node("Add", ["feat0", "bias"], ["feat"])],
          [info("img", U8, [1, 4]), info("bias", F, [1, 4])], [info("feat", F, [1, 4])], folder)
    model("policy", [helper.make_node("Add", ["feat", "feat"], ["twice"]),
                     helper.make_node("Add", ["twice", "bias"], ["out"])],
          [info("feat", F, [1, 4]), info("bias", F, [1, 4])], [info("out", F, [1, 4])], folder)
    # A symbolic batch dimension.
    model("dynamic", [helper.make_node("Identity", ["a"], ["y"])],
          [info("a", F, ["batch", 4])], [info("y", F, ["batch", 4])], folder)
    # An output that is a sequence, not a tensor.
    seq = helper.make_tensor_sequence_value_info("s", F, [1, 4])
    model("sequence", [helper.make_node("SequenceConstruct", ["a"], ["s"])],
          [info("a", F, [1, 4])], [seq], folder)
    # A scalar in and out.
    model("scalar", [helper.make_node("Neg", ["a"], ["y"])], [info("a", F, [])], [info("y", F, [])], folder)
    # An input whose name is longer than most name buffers.
    long_name = "n" * 40
    model("longname", [helper.make_node("Identity", [long_name], ["y"])],
          [info(long_name, F, [1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3])],
          [info("y", F, [1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3])], folder)


if __name__ == "__main__":
    main(sys.argv[1])
