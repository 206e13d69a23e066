#!/usr/bin/python3
"""Writes the built-in game-scene classifier: a small ONNX network with the
classifier's interface (input "images" float32 [batch, 3, 224, 224] normalised
with the ImageNet means and deviations, output "logits" float32 [batch, 2],
column 1 = game scene) that judges a frame by its visual detail.

It undoes the normalisation into luma, then measures
  spread: the standard deviation of the luma over the frame, and
  edges:  the mean absolute difference between neighbouring pixels.
A frame counts as a game scene when both are well above what black, faded and
flat frames (loading screens, blank menus) show:
  z = gain * min(spread / SPREAD_REF - 1, edges / EDGE_REF - 1)
  logits = [-z / 2, z / 2]   (softmax of that is sigmoid(z))

Usage: make_model.py OUTPUT.onnx   (needs Debian's python3-onnx)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32)
LUMA = np.array([0.299, 0.587, 0.114], dtype=np.float32)  # BT.601
SPREAD_REF = 0.05  # luma standard deviation, 0..1 scale
EDGE_REF = 0.010   # mean absolute neighbour difference, 0..1 scale
GAIN = 8.0


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def build():
    initializers = [
        # x_c * std_c + mean_c gives the channel in 0..1; fold that into luma.
        const("luma_w", (LUMA * STD).reshape(1, 3, 1, 1)),
        const("luma_b", [float(np.dot(LUMA, MEAN))]),
        const("grad_x", np.array([-1.0, 1.0]).reshape(1, 1, 1, 2)),
        const("grad_y", np.array([-1.0, 1.0]).reshape(1, 1, 2, 1)),
        const("half", [0.5]),
        const("minus_half", [-0.5]),
        const("one", [1.0]),
        const("spread_ref", [SPREAD_REF]),
        const("edge_ref", [EDGE_REF]),
        const("gain", [GAIN]),
    ]
    mean = lambda x, y: helper.make_node("ReduceMean", [x], [y], axes=[2, 3], keepdims=1)
    nodes = [
        helper.make_node("Conv", ["images", "luma_w", "luma_b"], ["luma"]),
        mean("luma", "luma_mean"),
        helper.make_node("Mul", ["luma", "luma"], ["luma_sq"]),
        mean("luma_sq", "luma_sq_mean"),
        helper.make_node("Mul", ["luma_mean", "luma_mean"], ["mean_sq"]),
        helper.make_node("Sub", ["luma_sq_mean", "mean_sq"], ["variance_raw"]),
        helper.make_node("Relu", ["variance_raw"], ["variance"]),
        helper.make_node("Sqrt", ["variance"], ["spread"]),
        helper.make_node("Conv", ["luma", "grad_x"], ["dx"]),
        helper.make_node("Conv", ["luma", "grad_y"], ["dy"]),
        helper.make_node("Abs", ["dx"], ["dx_abs"]),
        helper.make_node("Abs", ["dy"], ["dy_abs"]),
        mean("dx_abs", "dx_mean"),
        mean("dy_abs", "dy_mean"),
        helper.make_node("Add", ["dx_mean", "dy_mean"], ["edge_sum"]),
        helper.make_node("Mul", ["edge_sum", "half"], ["edges"]),
        helper.make_node("Div", ["spread", "spread_ref"], ["spread_ratio"]),
        helper.make_node("Sub", ["spread_ratio", "one"], ["spread_margin"]),
        helper.make_node("Div", ["edges", "edge_ref"], ["edge_ratio"]),
        helper.make_node("Sub", ["edge_ratio", "one"], ["edge_margin"]),
        helper.make_node("Min", ["spread_margin", "edge_margin"], ["margin"]),
        helper.make_node("Mul", ["margin", "gain"], ["z4"]),
        helper.make_node("Flatten", ["z4"], ["z"], axis=1),
        helper.make_node("Mul", ["z", "minus_half"], ["not_game"]),
        helper.make_node("Mul", ["z", "half"], ["game"]),
        helper.make_node("Concat", ["not_game", "game"], ["logits"], axis=1),
    ]
    graph = helper.make_graph(
        nodes,
        "builtin_game_scene_classifier",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, ["batch", 3, 224, 224])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", 2])],
        initializers,
    )
    model = helper.make_model(graph, producer_name="quorvane", opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    model.doc_string = "Built-in game-scene classifier: visual detail (luma spread and edge energy)."
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_model.py OUTPUT.onnx")
    onnx.save(build(), sys.argv[1])
