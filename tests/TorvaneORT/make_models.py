"""Writes the small ONNX models of the ort backend's tests into the folder given as argument."""
import base64
import os
import pickle
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save

F, F16, U8 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.UINT8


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
    stateful_driving(folder)


def stateful_driving(folder):
    """A driving model that carries its own state: both warped images in new_img [1,12,4,8]
    (through a half-precision head Cast), desire [1,8], traffic_convention [1,2], action_t [1,2]
    and state [1,16] in; outputs [1,20] and next_state [1,16], which the server loops back into
    state."""
    rng = np.random.default_rng(11)

    def weight(name, *shape):
        return numpy_helper.from_array((rng.standard_normal(shape) * 0.2).astype(np.float32), name)

    nodes = [
        helper.make_node("Cast", ["new_img"], ["img_h"], to=F16),
        helper.make_node("Cast", ["img_h"], ["img_f"], to=F),
        helper.make_node("ReduceMean", ["img_f"], ["img_m"], axes=[2, 3], keepdims=0),
        helper.make_node("Mul", ["img_m", "scale"], ["img_v"]),
        helper.make_node("Concat", ["img_v", "desire", "traffic_convention", "action_t", "state"], ["joined"], axis=1),
        helper.make_node("Gemm", ["joined", "out_w", "out_b"], ["raw"]),
        helper.make_node("Tanh", ["raw"], ["outputs"]),
        helper.make_node("Gemm", ["joined", "state_w", "state_b"], ["state_raw"]),
        helper.make_node("Tanh", ["state_raw"], ["next_state"]),
    ]
    width = 12 + 8 + 2 + 2 + 16
    inits = [numpy_helper.from_array(np.array([1 / 255.0], dtype=np.float32), "scale"),
             weight("out_w", width, 20), weight("out_b", 20), weight("state_w", width, 16), weight("state_b", 16)]
    graph = helper.make_graph(nodes, "stateful_driving", [
        info("new_img", U8, [1, 12, 4, 8]), info("desire", F, [1, 8]), info("traffic_convention", F, [1, 2]),
        info("action_t", F, [1, 2]), info("state", F, [1, 16])],
        [info("outputs", F, [1, 20]), info("next_state", F, [1, 16])], inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    slices = {"plan": slice(0, 20)}
    helper.set_model_props(m, {"output_slices": base64.b64encode(pickle.dumps(slices, protocol=2)).decode()})
    save(m, os.path.join(folder, "stateful_driving.onnx"))


if __name__ == "__main__":
    main(sys.argv[1])
