"""Writes a model with the driving model's interface and a few milliseconds of convolution work
per run on a CPU: uint8 img and big_img [1,12,128,256], desire [1,25,8], traffic_convention
[1,2], features_buffer [1,24,512]; one float output "outputs" [1,1024] whose "output_slices"
metadata marks the hidden state."""
import base64
import pickle
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save

F, U8 = TensorProto.FLOAT, TensorProto.UINT8
rng = np.random.default_rng(7)


def weight(name, *shape):
    return numpy_helper.from_array((rng.standard_normal(shape) * 0.05).astype(np.float32), name)


def tower(prefix, image, nodes, inits):
    nodes += [
        helper.make_node("Cast", [image], [prefix + "f"], to=F),
        helper.make_node("Conv", [prefix + "f", prefix + "w1"], [prefix + "c1"], strides=[2, 2], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", [prefix + "c1"], [prefix + "r1"]),
        helper.make_node("Conv", [prefix + "r1", prefix + "w2"], [prefix + "c2"], strides=[2, 2], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", [prefix + "c2"], [prefix + "r2"]),
        helper.make_node("GlobalAveragePool", [prefix + "r2"], [prefix + "p"]),
        helper.make_node("Flatten", [prefix + "p"], [prefix + "v"]),
    ]
    inits += [weight(prefix + "w1", 32, 12, 3, 3), weight(prefix + "w2", 64, 32, 3, 3)]
    return prefix + "v"


def main(path):
    nodes, inits = [], []
    a = tower("img_", "img", nodes, inits)
    b = tower("big_", "big_img", nodes, inits)
    nodes += [
        helper.make_node("Flatten", ["desire"], ["desire_v"]),
        helper.make_node("ReduceMean", ["features_buffer"], ["feat_m"], axes=[1], keepdims=0),
        helper.make_node("Concat", [a, b, "desire_v", "traffic_convention", "feat_m"], ["joined"], axis=1),
        helper.make_node("Gemm", ["joined", "head_w", "head_b"], ["outputs"]),
    ]
    width = 64 + 64 + 200 + 2 + 512
    inits += [weight("head_w", width, 1024), weight("head_b", 1024)]
    graph = helper.make_graph(
        nodes, "driving", [
            helper.make_tensor_value_info("img", U8, [1, 12, 128, 256]),
            helper.make_tensor_value_info("big_img", U8, [1, 12, 128, 256]),
            helper.make_tensor_value_info("desire", F, [1, 25, 8]),
            helper.make_tensor_value_info("traffic_convention", F, [1, 2]),
            helper.make_tensor_value_info("features_buffer", F, [1, 24, 512]),
        ], [helper.make_tensor_value_info("outputs", F, [1, 1024])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    slices = {"plan": slice(0, 512), "hidden_state": slice(512, 1024)}
    helper.set_model_props(model, {"output_slices": base64.b64encode(pickle.dumps(slices, protocol=2)).decode()})
    save(model, path)


if __name__ == "__main__":
    main(sys.argv[1])
