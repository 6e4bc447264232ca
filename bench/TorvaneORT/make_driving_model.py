"""Writes a model with the driving model's interface: uint8 images img and big_img [1,12,H,W],
desire_pulse [1,D,8], traffic_convention [1,2], action_t [1,2] and features_buffer [1,F,W'];
one float output "outputs" whose "output_slices" metadata marks a plan slice and the hidden
state that the server feeds back into features_buffer.

    make_driving_model.py OUT.onnx            full size, a few milliseconds of convolution per run
    make_driving_model.py --plan 2200 OUT.onnx
                                              full size with a plan of 2200 values: a wider head
                                              (about 9.3 MB in all)
    make_driving_model.py --small OUT.onnx    tiny shapes for end-to-end tests
    make_driving_model.py --small --images 1024x1024 OUT.onnx
                                              those with camera images of another height and width
                                              (the file stays as small: no weight depends on them)
    make_driving_model.py --small --unrunnable OUT.onnx
                                              the small one whose output passes an operator no
                                              runtime has, so that it reads as a driving model
                                              but no session can be made of it

The small model reads every feature row (not only their mean), so a feature row staged out of
place changes its output."""
import argparse
import base64
import pickle

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save

F, F16, U8 = TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.UINT8
rng = np.random.default_rng(7)

FULL = dict(height=128, width=256, desire=25, rows=24, feature=512, plan=512, channels=(32, 64), flatten=False)
SMALL = dict(height=8, width=16, desire=5, rows=6, feature=16, plan=24, channels=(4, 8), flatten=True)


def weight(name, *shape):
    return numpy_helper.from_array((rng.standard_normal(shape) * 0.05).astype(np.float32), name)


def tower(prefix, image, channels, nodes, inits):
    c1, c2 = channels
    nodes += [
        # Images enter half precision at a head Cast, as a driving model's do.
        helper.make_node("Cast", [image], [prefix + "h"], to=F16),
        helper.make_node("Cast", [prefix + "h"], [prefix + "f"], to=F),
        helper.make_node("Conv", [prefix + "f", prefix + "w1"], [prefix + "c1"], strides=[2, 2], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", [prefix + "c1"], [prefix + "r1"]),
        helper.make_node("Conv", [prefix + "r1", prefix + "w2"], [prefix + "c2"], strides=[2, 2], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", [prefix + "c2"], [prefix + "r2"]),
        helper.make_node("GlobalAveragePool", [prefix + "r2"], [prefix + "p"]),
        helper.make_node("Flatten", [prefix + "p"], [prefix + "v"]),
    ]
    inits += [weight(prefix + "w1", c1, 12, 3, 3), weight(prefix + "w2", c2, c1, 3, 3)]
    return prefix + "v"


def build(size, runnable=True, metadata=True):
    nodes, inits = [], []
    channels = size["channels"]
    a = tower("img_", "img", channels, nodes, inits)
    b = tower("big_", "big_img", channels, nodes, inits)
    rows, feature = size["rows"], size["feature"]
    if size["flatten"]:
        nodes.append(helper.make_node("Flatten", ["features_buffer"], ["feat_v"]))
        feat_width = rows * feature
    else:
        nodes.append(helper.make_node("ReduceMean", ["features_buffer"], ["feat_v"], axes=[1], keepdims=0))
        feat_width = feature
    nodes += [
        helper.make_node("Flatten", ["desire_pulse"], ["desire_v"]),
        helper.make_node("Concat", [a, b, "desire_v", "traffic_convention", "action_t", "feat_v"], ["joined"], axis=1),
        helper.make_node("Gemm", ["joined", "head_w", "head_b"], ["raw"]),
        helper.make_node("Tanh", ["raw"], ["outputs" if runnable else "squashed"]),
    ]
    if not runnable:
        nodes.append(helper.make_node("Unrunnable", ["squashed"], ["outputs"], domain="zavod.test"))
    plan = size["plan"]
    out = plan + feature
    width = 2 * channels[1] + size["desire"] * 8 + 2 + 2 + feat_width
    inits += [weight("head_w", width, out), weight("head_b", out)]
    h, w = size["height"], size["width"]
    graph = helper.make_graph(
        nodes, "driving", [
            helper.make_tensor_value_info("img", U8, [1, 12, h, w]),
            helper.make_tensor_value_info("big_img", U8, [1, 12, h, w]),
            helper.make_tensor_value_info("desire_pulse", F, [1, size["desire"], 8]),
            helper.make_tensor_value_info("traffic_convention", F, [1, 2]),
            helper.make_tensor_value_info("action_t", F, [1, 2]),
            helper.make_tensor_value_info("features_buffer", F, [1, rows, feature]),
        ], [helper.make_tensor_value_info("outputs", F, [1, out])], inits)
    opsets = [helper.make_opsetid("", 13)] + ([] if runnable else [helper.make_opsetid("zavod.test", 1)])
    model = helper.make_model(graph, opset_imports=opsets)
    model.ir_version = 8
    slices = {"plan": slice(0, plan), "hidden_state": slice(plan, out)}
    if metadata:
        helper.set_model_props(model, {"output_slices": base64.b64encode(pickle.dumps(slices, protocol=2)).decode()})
    return model


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--small", action="store_true")
    parser.add_argument("--images", metavar="HxW", help="camera images of H x W pixels")
    parser.add_argument("--plan", type=int, help="values in the output's plan slice")
    parser.add_argument("--unrunnable", action="store_true", help="an operator no runtime has before the output")
    parser.add_argument("--no-metadata", action="store_true", help="leave out the output_slices metadata")
    parser.add_argument("out")
    args = parser.parse_args()
    size = dict(SMALL if args.small else FULL)
    if args.images:
        size["height"], size["width"] = (int(n) for n in args.images.split("x"))
    if args.plan:
        size["plan"] = args.plan
    save(build(size, not args.unrunnable, not args.no_metadata), args.out)


if __name__ == "__main__":
    main()
