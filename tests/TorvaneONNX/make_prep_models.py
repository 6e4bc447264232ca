#!/usr/bin/python3
"""Writes the small driving-model look-alikes that the preparation tests patch, run and split,
into the folder given as argument, together with what onnx.utils.extract_model makes of the
split model (extract_vision.onnx, extract_policy.onnx).
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto as T, helper as h, numpy_helper as nh

OPSET = [h.make_opsetid("", 17)]
rng = np.random.default_rng(7)


def save(folder, name, nodes, inputs, outputs, inits=(), infer=True, value_info=(), opsets=OPSET):
    graph = h.make_graph(nodes, name, inputs, outputs, initializer=list(inits), value_info=list(value_info))
    model = h.make_model(graph, opset_imports=opsets, producer_name="prep-tests")
    model.ir_version = 8
    if infer:
        model = onnx.shape_inference.infer_shapes(model)
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, name + ".onnx"))
    return model


def vi(name, elem, dims):
    return h.make_tensor_value_info(name, elem, dims)


def weights(name, shape, dtype=np.float32, scale=0.25):
    return nh.from_array((rng.standard_normal(shape) * scale).astype(dtype), name)


def image(folder):
    # Two uint8 camera inputs behind layout ops, each ending in a Cast to float16.
    nodes = [
        h.make_node("Reshape", ["img", "shape"], ["img_r"], name="reshape_img"),
        h.make_node("Slice", ["img_r", "starts", "ends"], ["img_s"], name="slice_img"),
        h.make_node("Cast", ["img_s"], ["img_h"], to=T.FLOAT16, name="cast_img"),
        h.make_node("Transpose", ["big_img"], ["big_t"], perm=[0, 2, 1], name="transpose_big"),
        h.make_node("Cast", ["big_t"], ["big_h"], to=T.FLOAT16, name="cast_big"),
        h.make_node("Mul", ["img_h", "half"], ["scaled"]),
        h.make_node("Add", ["scaled", "big_h"], ["out"]),
    ]
    inits = [nh.from_array(np.array([1, 4, 8], np.int64), "shape"), nh.from_array(np.array([0], np.int64), "starts"),
             nh.from_array(np.array([4], np.int64), "ends"), nh.from_array(np.array(0.5, np.float16), "half")]
    save(folder, "image", nodes, [vi("img", T.UINT8, [1, 2, 16]), vi("big_img", T.UINT8, [1, 8, 4])],
         [vi("out", T.FLOAT16, [1, 4, 8])], inits)


def gather(folder):
    nodes = [
        h.make_node("Gather", ["x", "idx64"], ["g1"], axis=1, name="g_axis1"),
        h.make_node("Gather", ["y", "idx32"], ["g2"], axis=-1, name="g_last"),
        h.make_node("Gather", ["x", "idx_pos"], ["g3"], axis=0, name="g_pos"),
    ]
    inits = [nh.from_array(np.array([0, -1, -3], np.int64), "idx64"),
             nh.from_array(np.array([[-1, 1], [-2, 0]], np.int32), "idx32"),
             nh.from_array(np.array([2, 0], np.int64), "idx_pos")]
    save(folder, "gather", nodes, [vi("x", T.FLOAT, [3, 5]), vi("y", T.FLOAT, [2, 3, 4])],
         [vi("g1", T.FLOAT, [3, 3]), vi("g2", T.FLOAT, [2, 3, 2, 2]), vi("g3", T.FLOAT, [2, 5])], inits)


def expand(folder):
    nodes = [
        h.make_node("Expand", ["x", "to"], ["e1"]),
        h.make_node("Expand", ["y", "same"], ["e2"]),
        h.make_node("Expand", ["z", "wider"], ["e3"]),  # rank 1 to rank 2: stays an Expand
    ]
    inits = [nh.from_array(np.array([4, 3, 5], np.int64), "to"), nh.from_array(np.array([2, 3], np.int64), "same"),
             nh.from_array(np.array([2, 3], np.int64), "wider")]
    save(folder, "expand", nodes, [vi("x", T.FLOAT, [1, 3, 1]), vi("y", T.FLOAT, [2, 3]), vi("z", T.FLOAT, [3])],
         [vi("e1", T.FLOAT, [4, 3, 5]), vi("e2", T.FLOAT, [2, 3]), vi("e3", T.FLOAT, [2, 3])], inits)


def gemm(folder):
    nodes = [
        h.make_node("MatMul", ["x3", "w"], ["mm3"]),
        h.make_node("Add", ["mm3", "b"], ["y3"]),
        h.make_node("MatMul", ["x2", "w"], ["mm2"]),
        h.make_node("Add", ["b", "mm2"], ["y2"]),
        h.make_node("MatMul", ["x2", "small"], ["mm_small"]),  # 64 x 8 elements: too small
        h.make_node("Add", ["mm_small", "b8"], ["y_small"]),
    ]
    inits = [weights("w", (64, 32)), weights("b", (32,)), weights("small", (64, 8)), weights("b8", (8,))]
    save(folder, "gemm", nodes, [vi("x3", T.FLOAT, [2, 3, 64]), vi("x2", T.FLOAT, [4, 64])],
         [vi("y3", T.FLOAT, [2, 3, 32]), vi("y2", T.FLOAT, [4, 32]), vi("y_small", T.FLOAT, [4, 8])], inits)


def layernorm(folder):
    nodes = [
        h.make_node("Relu", ["img"], ["feat"]),                 # vision trunk
        h.make_node("LayerNormalization", ["feat", "s", "bias"], ["vision_norm"], axis=-1),  # trunk: untouched
        h.make_node("Add", ["vision_norm", "desire"], ["mixed"]),
        h.make_node("LayerNormalization", ["mixed", "s", "bias"], ["n1"], axis=-1),
        h.make_node("LayerNormalization", ["mixed", "s", "bias"], ["n2"], axis=-1),
        h.make_node("Add", ["n1", "n2"], ["out"]),
    ]
    inits = [weights("s", (16,), np.float16, 1.0), weights("bias", (16,), np.float16, 1.0)]
    save(folder, "layernorm", nodes, [vi("img", T.FLOAT16, [2, 16]), vi("desire", T.FLOAT16, [2, 16])],
         [vi("out", T.FLOAT16, [2, 16])], inits)


def heads(folder, name, dtype, elem):
    # A half-precision trunk whose heads feed the output Concat; the policy reads the trunk too.
    nodes = [
        h.make_node("MatMul", ["img", "w0"], ["trunk"]),
        h.make_node("Relu", ["trunk"], ["feat"]),
        h.make_node("Gemm", ["feat", "w1", "b1"], ["h1"]),
        h.make_node("Tanh", ["h1"], ["h1t"]),
        h.make_node("MatMul", ["feat", "w2"], ["h2"]),
        h.make_node("Mul", ["h2", "w3"], ["h3"]),
        h.make_node("Concat", ["h1t", "h3"], ["vision_out"], axis=1),
        h.make_node("Add", ["trunk", "desire"], ["policy_in"]),
        h.make_node("Sigmoid", ["policy_in"], ["policy_out"]),
    ]
    r = np.random.default_rng(11)
    inits = [nh.from_array((r.standard_normal(s) * k).astype(dtype), n)
             for n, s, k in [("w0", (64, 256), 0.3), ("w1", (256, 24), 0.2), ("b1", (24,), 0.5),
                             ("w2", (256, 8), 0.2), ("w3", (8,), 1.5)]]
    save(folder, name, nodes, [vi("img", elem, [1, 64]), vi("desire", elem, [1, 256])],
         [vi("vision_out", elem, [1, 32]), vi("policy_out", elem, [1, 256])], inits)


def split(folder):
    nodes = [
        h.make_node("Conv", ["img", "cw", "cb"], ["conv"], pads=[1, 1, 1, 1]),
        h.make_node("Relu", ["conv"], ["feat"]),
        h.make_node("ReduceMean", ["feat"], ["vision_mean"], axes=[2, 3], keepdims=0),  # a trunk output
        h.make_node("Flatten", ["feat"], ["flat"]),
        h.make_node("Concat", ["flat", "desire"], ["joined"], axis=1),
        h.make_node("MatMul", ["joined", "pw"], ["pm"]),
        h.make_node("Add", ["pm", "pb"], ["plan"]),
        h.make_node("Shape", ["pw"], ["pw_shape"]),  # constants only: never in the trunk
        h.make_node("Cast", ["pw_shape"], ["pw_shape_f"], to=T.FLOAT),
        h.make_node("ReduceSum", ["pw_shape_f"], ["pw_sum"], keepdims=1),
        h.make_node("Mul", ["plan", "pw_sum"], ["scaled_plan"]),
    ]
    inits = [weights("cw", (4, 3, 3, 3)), weights("cb", (4,)), weights("pw", (72, 16), scale=0.1), weights("pb", (16,))]
    model = save(folder, "split", nodes, [vi("img", T.FLOAT, [1, 3, 4, 4]), vi("desire", T.FLOAT, [1, 8])],
                 [vi("vision_mean", T.FLOAT, [1, 4]), vi("scaled_plan", T.FLOAT, [1, 16])], inits)
    path = os.path.join(folder, "split.onnx")
    onnx.utils.extract_model(path, os.path.join(folder, "extract_vision.onnx"), ["img"], ["flat", "vision_mean"])
    onnx.utils.extract_model(path, os.path.join(folder, "extract_policy.onnx"), ["flat", "desire"], ["scaled_plan"])


def driving(folder):
    # Everything at once, in half precision as exported for the Neural Engine: tinygrad
    # passthroughs, uint8 images, a MatMul + Add, a negative Gather, an Expand, a policy
    # LayerNorm and a vision head feeding an output Concat; old cache keys among the metadata.
    F16 = T.FLOAT16
    nodes = [
        h.make_node("Contiguous", ["img"], ["img_c"], domain="org.tinygrad"),
        h.make_node("Reshape", ["img_c", "img_shape"], ["img_r"]),
        h.make_node("Cast", ["img_r"], ["img_h"], to=F16),
        h.make_node("MatMul", ["img_h", "w"], ["mm"]),
        h.make_node("Add", ["mm", "b"], ["feat"]),
        h.make_node("Relu", ["feat"], ["feat_r"]),
        h.make_node("Gather", ["feat_r", "idx"], ["picked"], axis=1),
        h.make_node("Tanh", ["picked"], ["head"]),
        h.make_node("Concat", ["head", "picked"], ["vision_out"], axis=1),
        h.make_node("Expand", ["desire", "to"], ["desire_x"]),
        h.make_node("Add", ["picked", "desire_x"], ["mixed"]),
        h.make_node("LayerNormalization", ["mixed", "s", "bias"], ["normed"], axis=-1),
        h.make_node("Contiguous", ["normed"], ["out"], domain="org.tinygrad"),
    ]
    inits = [nh.from_array(np.array([1, 64], np.int64), "img_shape"), weights("w", (64, 32), np.float16, 0.02),
             weights("b", (32,), np.float16), nh.from_array(np.array([-1, 0, -2, 3], np.int64), "idx"),
             nh.from_array(np.array([1, 4], np.int64), "to"), weights("s", (4,), np.float16, 1.0),
             weights("bias", (4,), np.float16, 1.0)]
    shapes = [("img_c", T.UINT8, [1, 4, 16]), ("img_r", T.UINT8, [1, 64]), ("img_h", F16, [1, 64]),
              ("mm", F16, [1, 32]), ("feat", F16, [1, 32]), ("feat_r", F16, [1, 32]), ("picked", F16, [1, 4]),
              ("head", F16, [1, 4]), ("desire_x", F16, [1, 4]), ("mixed", F16, [1, 4]), ("normed", F16, [1, 4])]
    graph = h.make_graph(nodes, "driving", [vi("img", T.UINT8, [1, 4, 16]), vi("desire", F16, [1, 1])],
                         [vi("vision_out", F16, [1, 8]), vi("out", F16, [1, 4])], initializer=inits,
                         value_info=[vi(*v) for v in shapes])
    model = h.make_model(graph, opset_imports=OPSET + [h.make_opsetid("org.tinygrad", 1)], producer_name="prep-tests")
    model.ir_version = 8
    for key, value in [("CACHE_KEY", "old"), ("model_checkpoint", "ckpt"), ("COREML_CACHE_KEY", "older"),
                       ("COREML_CACHE_KEY", "oldest")]:
        entry = model.metadata_props.add()
        entry.key, entry.value = key, value
    onnx.save(model, os.path.join(folder, "driving.onnx"))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    image(folder)
    gather(folder)
    expand(folder)
    gemm(folder)
    layernorm(folder)
    heads(folder, "heads", np.float16, T.FLOAT16)
    heads(folder, "heads_fp32", np.float32, T.FLOAT)
    split(folder)
    driving(folder)


if __name__ == "__main__":
    main()
