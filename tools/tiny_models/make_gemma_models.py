#!/usr/bin/python3
"""Writes a tiny vision-language model pair with random weights that
llama-server loads as it loads Gemma 4: the language model GGUF (architecture
"gemma4": two layers of width 64, one sliding-window and one full-attention
layer) and its vision projector GGUF (architecture "clip", projector
"gemma4v": one layer of width 64, the real patch size and pooling, so an image
costs as many tokens as with the real projector). The tokenizer and chat
template are copied from a vocabulary-only Gemma 4 GGUF.

Answers are short and the same on every machine: the language model's final
norm keeps one dimension of the residual stream, which every token embedding
sets to the same large value, so the logits are one fixed score per token,
whatever the prompt. Under a JSON-schema grammar that score picks, among the
tokens the grammar allows: an empty string (the closing quote), the number 1,
true, one element in every array of objects or strings, no white space, and
the end of the turn as soon as the value is complete.

Usage: make_gemma_models.py GGUF_PY_DIR VOCAB_GGUF MODEL_OUT MMPROJ_OUT [SEED]
(needs Debian's python3-numpy and python3-yaml; GGUF_PY_DIR is llama.cpp's
gguf-py folder)
"""
import struct
import sys

import numpy as np

N_EMBD = 64
N_FF = 128
N_HEAD = 1
HEAD_DIM = 64
N_LAYER = 2
SWA_LAYERS = [True, False]
SLIDING_WINDOW = 512
CONTEXT_LENGTH = 131072

V_EMBD = 64
V_FF = 128
V_HEAD = 1
V_LAYER = 1
V_PATCH = 16
V_POSITIONS = 512    # learned x and y positions: patches per side at most

# Fixed scores (logits) of the tokens a JSON answer is made of. Ordered so
# that where the grammar allows several, the answer stays short: a string
# closes at once, an array takes one element (an array of numbers none), a
# number is 1, an object ends after its required members. Any other token
# scores a little below zero, a little more the longer it is (so that keys
# the grammar spells out take few tokens); white space and byte tokens score
# far below, or the grammar's optional white space would run on.
SCORES = {
    "<turn|>": 40.0, "<eos>": 40.0,
    '"': 28.0, "{": 26.0, "true": 24.0, "}": 22.0, "]": 20.0, "[": 18.0, ",": 14.0, "1": 12.0, ":": 10.0,
    "[]": -10.0, "{}": -10.0,
}
OTHER = -4.0
LENGTH_BONUS = 0.25
LENGTH_BONUS_MAX = 3.0
WHITE = ("\u2581", "\n", "\t", "\r", " ")
WHITE_SCORE = -20.0
BYTE_TOKEN_TYPE = 6


def load_gguf(gguf_py_dir):
    sys.path.insert(0, gguf_py_dir)
    import gguf  # noqa: E402  (from the llama.cpp tree the servers are built from)
    return gguf


# GGUF value types (the file format's numbering) and their struct codes.
SCALARS = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}
STRING, ARRAY = 8, 9


def read_kv(path):
    """The key-value section of a GGUF file as {key: (type, item type, value)}.
    A reader of our own: gguf-py's reader takes half a minute for a vocabulary
    of 262,144 tokens and half a million merges."""
    data = open(path, "rb").read()
    if data[:4] != b"GGUF":
        sys.exit(f"{path}: not a GGUF file")
    _version, _n_tensors, n_kv = struct.unpack_from("<IQQ", data, 4)
    at = 24

    def string():
        nonlocal at
        (n,) = struct.unpack_from("<Q", data, at)
        at += 8 + n
        return data[at - n:at].decode("utf-8", errors="surrogateescape")

    def scalar(vtype):
        nonlocal at
        code = "<" + SCALARS[vtype]
        (v,) = struct.unpack_from(code, data, at)
        at += struct.calcsize(code)
        return v

    out = {}
    for _ in range(n_kv):
        key = string()
        (vtype,) = struct.unpack_from("<I", data, at)
        at += 4
        if vtype == STRING:
            out[key] = (vtype, None, string())
        elif vtype == ARRAY:
            item_type, n = struct.unpack_from("<IQ", data, at)
            at += 12
            if item_type == STRING:
                out[key] = (vtype, item_type, [string() for _ in range(n)])
            else:
                code = SCALARS[item_type]
                size = struct.calcsize(code)
                out[key] = (vtype, item_type, list(struct.unpack_from(f"<{n}{code}", data, at)))
                at += n * size
        else:
            out[key] = (vtype, None, scalar(vtype))
    return out


def copy_tokenizer(gguf, vocab_path, writer):
    fields = read_kv(vocab_path)
    for key, (vtype, item_type, value) in fields.items():
        if key.startswith("tokenizer."):
            writer.add_key_value(key, value, gguf.GGUFValueType(vtype),
                                 gguf.GGUFValueType(item_type) if item_type is not None else None)
    return fields["tokenizer.ggml.tokens"][2], fields["tokenizer.ggml.token_type"][2]


def token_scores(tokens, types):
    scores = np.empty(len(tokens), dtype=np.float32)
    for i, text in enumerate(tokens):
        if text in SCORES:
            scores[i] = SCORES[text]
        elif types[i] == BYTE_TOKEN_TYPE or any(w in text for w in WHITE):
            scores[i] = WHITE_SCORE
        else:
            scores[i] = OTHER + min(LENGTH_BONUS * len(text), LENGTH_BONUS_MAX)
    return scores


def write_language_model(gguf, vocab_path, out_path, rng):
    arch = "gemma4"
    w = gguf.GGUFWriter(out_path, arch)
    w.add_name("tiny random gemma4")
    w.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    w.add_context_length(CONTEXT_LENGTH)
    w.add_embedding_length(N_EMBD)
    w.add_feed_forward_length(N_FF)
    w.add_block_count(N_LAYER)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD)
    w.add_key_length(HEAD_DIM)
    w.add_value_length(HEAD_DIM)
    w.add_key_length_swa(HEAD_DIM)
    w.add_value_length_swa(HEAD_DIM)
    w.add_rope_dimension_count(HEAD_DIM)
    w.add_rope_dimension_count_swa(HEAD_DIM)
    w.add_rope_freq_base(1_000_000.0)
    w.add_float32(f"{arch}.rope.freq_base_swa", 10_000.0)
    w.add_layer_norm_rms_eps(1e-6)
    w.add_sliding_window(SLIDING_WINDOW)
    w.add_sliding_window_pattern(SWA_LAYERS)
    w.add_shared_kv_layers(0)
    w.add_embedding_length_per_layer_input(0)
    w.add_final_logit_softcapping(0.0)   # off: the scores are the logits
    tokens, types = copy_tokenizer(gguf, vocab_path, w)
    n_vocab = len(tokens)

    def rand(*shape, scale=0.05):
        return (rng.standard_normal(shape) * scale).astype(np.float16)

    def norm(n, value=1.0):
        return np.full(n, value, dtype=np.float32)

    # Dimension 0 carries the fixed scores: 1 in every token embedding (8
    # after the input scaling by sqrt(64)), alone through the final norm.
    embd = rand(n_vocab, N_EMBD, scale=0.02)
    embd[:, 0] = 1.0
    output = rand(n_vocab, N_EMBD)
    output[:, 0] = token_scores(tokens, types) / 8.0
    final_norm = np.zeros(N_EMBD, dtype=np.float32)
    final_norm[0] = 1.0

    w.add_tensor("token_embd.weight", embd)
    w.add_tensor("output.weight", output)
    w.add_tensor("output_norm.weight", final_norm)
    w.add_tensor("rope_freqs.weight", norm(HEAD_DIM // 2))
    for i in range(N_LAYER):
        b = f"blk.{i}."
        w.add_tensor(b + "attn_norm.weight", norm(N_EMBD))
        w.add_tensor(b + "attn_q.weight", rand(N_HEAD * HEAD_DIM, N_EMBD))
        w.add_tensor(b + "attn_k.weight", rand(N_HEAD * HEAD_DIM, N_EMBD))
        w.add_tensor(b + "attn_v.weight", rand(N_HEAD * HEAD_DIM, N_EMBD))
        w.add_tensor(b + "attn_output.weight", rand(N_EMBD, N_HEAD * HEAD_DIM))
        w.add_tensor(b + "attn_q_norm.weight", norm(HEAD_DIM))
        w.add_tensor(b + "attn_k_norm.weight", norm(HEAD_DIM))
        # Small after-norms keep each layer's part of the residual small.
        w.add_tensor(b + "post_attention_norm.weight", norm(N_EMBD, 0.05))
        w.add_tensor(b + "ffn_norm.weight", norm(N_EMBD))
        w.add_tensor(b + "ffn_gate.weight", rand(N_FF, N_EMBD))
        w.add_tensor(b + "ffn_up.weight", rand(N_FF, N_EMBD))
        w.add_tensor(b + "ffn_down.weight", rand(N_EMBD, N_FF))
        w.add_tensor(b + "post_ffw_norm.weight", norm(N_EMBD, 0.05))
    finish(w)


def write_projector(gguf, out_path, rng):
    w = gguf.GGUFWriter(out_path, "clip")
    w.add_name("tiny random gemma4 vision")
    w.add_file_type(gguf.LlamaFileType.MOSTLY_F16)
    w.add_clip_has_vision_encoder(True)
    w.add_clip_projector_type("gemma4v")
    w.add_vision_projection_dim(N_EMBD)
    w.add_vision_embedding_length(V_EMBD)
    w.add_vision_feed_forward_length(V_FF)
    w.add_vision_block_count(V_LAYER)
    w.add_vision_head_count(V_HEAD)
    w.add_vision_attention_layernorm_eps(1e-6)
    w.add_vision_image_size(224)
    w.add_vision_patch_size(V_PATCH)
    w.add_vision_image_mean([0.0, 0.0, 0.0])
    w.add_vision_image_std([1.0, 1.0, 1.0])
    w.add_vision_use_gelu(True)

    def rand(*shape, scale=0.05):
        return (rng.standard_normal(shape) * scale).astype(np.float16)

    def norm(n):
        return np.ones(n, dtype=np.float32)

    w.add_tensor("v.patch_embd.weight", rand(V_EMBD, 3, V_PATCH, V_PATCH))
    w.add_tensor("v.position_embd.weight", rand(2, V_POSITIONS, V_EMBD).astype(np.float32))
    for i in range(V_LAYER):
        b = f"v.blk.{i}."
        w.add_tensor(b + "ln1.weight", norm(V_EMBD))
        w.add_tensor(b + "attn_q.weight", rand(V_EMBD, V_EMBD))
        w.add_tensor(b + "attn_k.weight", rand(V_EMBD, V_EMBD))
        w.add_tensor(b + "attn_v.weight", rand(V_EMBD, V_EMBD))
        w.add_tensor(b + "attn_out.weight", rand(V_EMBD, V_EMBD))
        w.add_tensor(b + "attn_q_norm.weight", norm(V_EMBD // V_HEAD))
        w.add_tensor(b + "attn_k_norm.weight", norm(V_EMBD // V_HEAD))
        w.add_tensor(b + "attn_post_norm.weight", norm(V_EMBD))
        w.add_tensor(b + "ln2.weight", norm(V_EMBD))
        w.add_tensor(b + "ffn_gate.weight", rand(V_FF, V_EMBD))
        w.add_tensor(b + "ffn_up.weight", rand(V_FF, V_EMBD))
        w.add_tensor(b + "ffn_down.weight", rand(V_EMBD, V_FF))
        w.add_tensor(b + "ffn_post_norm.weight", norm(V_EMBD))
    w.add_tensor("mm.input_projection.weight", rand(N_EMBD, V_EMBD))
    finish(w)


def finish(writer):
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


def main(argv):
    if len(argv) not in (5, 6):
        sys.exit(__doc__)
    gguf = load_gguf(argv[1])
    rng = np.random.default_rng(int(argv[5]) if len(argv) == 6 else 1)
    write_language_model(gguf, argv[2], argv[3], rng)
    write_projector(gguf, argv[4], rng)


if __name__ == "__main__":
    main(sys.argv)
