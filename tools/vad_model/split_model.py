#!/usr/bin/python3
"""Cuts the voice-activity network into its two halves, so the state-free half
can run over many windows at once and only the recurrent half runs in order.

The network takes one 576-sample window (64 samples of context + 512 new
ones), the recurrent state [2, 1, 128] and the sample rate, and branches on
the rate. Only the 16 kHz branch is kept. Its nodes are copied unchanged; the
two graphs differ from that branch only in how many windows one call carries:

  front      input "input" [windows, 576]
             -> reflect pad, STFT conv, magnitude, four encoder convs
             -> output "features" [windows, 128]
  recurrent  inputs "features" [steps, 128], "state" [2, 1, 128]
             -> LSTM over the steps (seeded with state[0] = h, state[1] = c),
                ReLU, 1x1 output conv, sigmoid on every step's h
             -> outputs "probabilities" [steps], "stateN" [2, 1, 128]

Usage: split_model.py MODEL.onnx FRONT.onnx RECURRENT.onnx
(needs Debian's python3-onnx)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
WINDOW_INPUT = 576
FEATURES = 128


def attribute(node, name):
    for a in node.attribute:
        if a.name == name:
            return a
    raise SystemExit(f"{node.name or node.op_type} has no attribute {name}")


def sixteen_khz_branch(graph):
    """The branch of the top-level rate switch taken at 16 kHz."""
    ifs = [n for n in graph.node if n.op_type == "If"]
    if len(ifs) != 1:
        raise SystemExit("expected one sample-rate switch at the top of the network")
    switch = ifs[0]
    equal = next(n for n in graph.node if switch.input[0] in n.output)
    rate_name = next(i for i in equal.input if i != "sr")
    rate = next(n for n in graph.node if rate_name in n.output)
    if equal.op_type != "Equal" or numpy_helper.to_array(attribute(rate, "value").t) != SAMPLE_RATE:
        raise SystemExit("the rate switch does not compare the rate with 16000")
    return attribute(switch, "then_branch").g


def producers(nodes):
    return {out: n for n in nodes for out in n.output if out}


def needed(nodes, targets, given):
    """The nodes (in their order) that compute `targets` from `given`."""
    made_by = producers(nodes)
    keep, todo = set(), list(targets)
    while todo:
        name = todo.pop()
        if not name or name in given:
            continue
        node = made_by.get(name)
        if node is None:
            raise SystemExit(f"nothing computes {name}")
        if id(node) in keep:
            continue
        if node.op_type in ("If", "Loop", "Scan"):
            raise SystemExit(f"{name} depends on a branch ({node.name})")
        keep.add(id(node))
        todo.extend(node.input)
    return [n for n in nodes if id(n) in keep]


def one(nodes, predicate, what):
    found = [n for n in nodes if predicate(n)]
    if len(found) != 1:
        raise SystemExit(f"expected one {what}, found {len(found)}")
    return found[0]


def front_graph(branch):
    last_relu = one(branch.node, lambda n: n.op_type == "Relu" and "encoder/3/" in n.name, "last encoder ReLU")
    # Fails when the encoder needed anything but the window (the state, the rate).
    nodes = needed(branch.node, [last_relu.output[0]], {"input"})
    # [windows, 128, 1] -> [windows, 128]
    nodes.append(helper.make_node("Flatten", [last_relu.output[0]], ["features"], axis=1))
    return helper.make_graph(
        nodes,
        "vad_front",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["windows", WINDOW_INPUT])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["windows", FEATURES])],
    )


def recurrent_graph(branch):
    # The state-carrying branch of the decoder's switch holds the LSTM.
    decoder_switch = one(
        branch.node,
        lambda n: n.op_type == "If" and any(s.op_type == "LSTM" for s in attribute(n, "then_branch").g.node)
        and any(i == "state" for s in attribute(n, "then_branch").g.node for i in s.input),
        "decoder switch with the stateful LSTM",
    )
    stateful = attribute(decoder_switch, "then_branch").g
    lstm = one(stateful.node, lambda n: n.op_type == "LSTM", "LSTM")
    if [a.name for a in lstm.attribute] != ["hidden_size"] or attribute(lstm, "hidden_size").i != FEATURES:
        raise SystemExit("unexpected LSTM attributes")
    if lstm.input[4]:
        raise SystemExit("the LSTM uses sequence lengths")
    # Weights, recurrence weights and biases, reordered into ONNX gate order by
    # the network's own slices.
    weights = needed(list(branch.node) + list(stateful.node), lstm.input[1:4], set())

    out_conv = one(branch.node, lambda n: n.op_type == "Conv" and "decoder/decoder/2/" in n.name, "output conv")
    out_relu = one(branch.node, lambda n: n.op_type == "Relu" and "decoder/decoder/1/" in n.name, "output ReLU")
    one(branch.node, lambda n: n.op_type == "Sigmoid" and n.input[0] == out_conv.output[0], "sigmoid after the conv")
    if out_conv.input[0] != out_relu.output[0]:
        raise SystemExit("the output conv does not follow the ReLU")
    conv_weights = needed(branch.node, out_conv.input[1:], set())

    shapes = [
        numpy_helper.from_array(np.array([-1, FEATURES, 1], dtype=np.int64), "rec_steps_features_1"),
        numpy_helper.from_array(np.array([-1], dtype=np.int64), "rec_flat"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "rec_axis_1"),
    ]
    nodes = weights + conv_weights + [
        # [steps, 128] -> X [steps, batch 1, 128]
        helper.make_node("Unsqueeze", ["features", "rec_axis_1"], ["rec_x"]),
        helper.make_node("Split", ["state"], ["rec_h0", "rec_c0"], axis=0),
        helper.make_node("LSTM", ["rec_x", *lstm.input[1:4], "", "rec_h0", "rec_c0"],
                         ["rec_y", "rec_h", "rec_c"], hidden_size=FEATURES),
        # Y [steps, 1, 1, 128] -> [steps, 128, 1], the output conv's layout for one step.
        helper.make_node("Reshape", ["rec_y", "rec_steps_features_1"], ["rec_y_ncw"]),
        helper.make_node("Relu", ["rec_y_ncw"], ["rec_y_relu"]),
        helper.make_node("Conv", ["rec_y_relu", *out_conv.input[1:]], ["rec_logit"],
                         **{a.name: helper.get_attribute_value(a) for a in out_conv.attribute}),
        helper.make_node("Sigmoid", ["rec_logit"], ["rec_p"]),
        helper.make_node("Reshape", ["rec_p", "rec_flat"], ["probabilities"]),
        helper.make_node("Concat", ["rec_h", "rec_c"], ["stateN"], axis=0),
    ]
    return helper.make_graph(
        nodes,
        "vad_recurrent",
        [
            helper.make_tensor_value_info("features", TensorProto.FLOAT, ["steps", FEATURES]),
            helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, FEATURES]),
        ],
        [
            helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, ["steps"]),
            helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, FEATURES]),
        ],
        shapes,
    )


def model_of(graph, source):
    model = helper.make_model(graph, producer_name="quorvane", opset_imports=list(source.opset_import))
    model.ir_version = source.ir_version
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: split_model.py MODEL.onnx FRONT.onnx RECURRENT.onnx")
    source = onnx.load(sys.argv[1])
    branch = sixteen_khz_branch(source.graph)
    onnx.save(model_of(front_graph(branch), source), sys.argv[2])
    onnx.save(model_of(recurrent_graph(branch), source), sys.argv[3])


if __name__ == "__main__":
    main()
