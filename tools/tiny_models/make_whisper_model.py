#!/usr/bin/python3
"""Writes a tiny speech-recognition model with random weights in the legacy
ggml file layout whisper-server loads (the layout of whisper.cpp's
models/convert-pt-to-ggml.py): magic, hyper-parameters, mel filters,
vocabulary, then every tensor as (dims, name length, type, shape, name, data).

The network is one encoder and one decoder layer of width 64 with random
weights; the vocabulary has the multilingual size, so "--language auto" is
accepted. Nothing it hears is recognised. So that a transcription is short and
the same on every machine, the decoder's choice is steered by position alone:
the positional embeddings are large, one direction per step, and the (tied)
token embeddings score the wanted token of each step high. Language detection
answers English, a segment is <|0.00|> " Triple" " kill" "," " let" "'s"
" go" "!" <|2.00|>, then the end of text. The tokens of the sentence are ids
256..262 of the vocabulary; "'s" continues the word before it, as the tokens
of a real model do.

Usage: make_whisper_model.py OUTPUT.bin [SEED]   (needs Debian's python3-numpy)
"""
import struct
import sys

import numpy as np

N_VOCAB = 51865          # multilingual: ids past the text tokens are specials
N_TEXT_TOKENS = 50257    # the file's vocabulary; the loader adds the specials
N_AUDIO_CTX = 1500       # 30 s of 10 ms frames after the stride-2 convolution
N_TEXT_CTX = 448
N_STATE = 64
N_HEAD = 1
N_LAYER = 1
N_MELS = 80
N_FFT_BINS = 201         # 400-point FFT
SAMPLE_RATE = 16000
FTYPE_F16 = 1


def mel_filters():
    """Triangular filters on the mel scale over 0..8 kHz (Slaney style)."""
    def hz_to_mel(hz):
        return 2595.0 * np.log10(1.0 + hz / 700.0)

    def mel_to_hz(mel):
        return 700.0 * (10.0 ** (mel / 2595.0) - 1.0)

    fft_hz = np.linspace(0, SAMPLE_RATE / 2, N_FFT_BINS)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    filters = np.zeros((N_MELS, N_FFT_BINS), dtype=np.float32)
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        rising = (fft_hz - lo) / (mid - lo)
        falling = (hi - fft_hz) / (hi - mid)
        filters[m] = np.maximum(0.0, np.minimum(rising, falling)) * (2.0 / (hi - lo))
    return filters


SENTENCE = [b" Triple", b" kill", b",", b" let", b"'s", b" go", b"!"]

# Special ids of a multilingual vocabulary of this size (whisper.cpp derives
# them from the size).
TOKEN_EOT = 50257
TOKEN_SOT = 50258
TOKEN_EN = TOKEN_SOT + 1
TOKEN_BEG = 50364            # <|0.00|>; each step after it is 20 ms
TOKEN_END_TS = TOKEN_BEG + 100


def vocabulary():
    """Byte tokens first (as the real vocabulary has), the sentence's tokens,
    then numbered syllables with and without a leading blank."""
    tokens = [bytes([b]) for b in range(256)] + SENTENCE
    consonants = "bcdfghjklmnprstvwz"
    vowels = "aeiou"
    syllables = [c + v + e for c in consonants for v in vowels for e in ("", "n", "r", "s", "t")]
    i = 0
    while len(tokens) < N_TEXT_TOKENS:
        lead = " " if i % 2 == 0 else ""
        tokens.append(f"{lead}{syllables[i % len(syllables)]}{i // len(syllables) or ''}".encode())
        i += 1
    return tokens


def decoder_steps():
    """Which token each decoder position asks for: position p's output is the
    token at p + 1 ([SOT, <|en|>, <|transcribe|>] are positions 0..2)."""
    wanted = [TOKEN_EN, TOKEN_EOT, TOKEN_BEG] + list(range(256, 256 + len(SENTENCE))) + [TOKEN_END_TS]
    return wanted  # every later position asks for the end of text


def decoder_embeddings(rng):
    """Positional embeddings: a large value in the dimension of the position's
    step. Token embeddings: small random values, and in each step's dimension
    a high score for the token that step wants (after the layer norm the step's
    dimension reads about 8, so 2.0 there is a logit of about 16)."""
    steps = decoder_steps()
    n_steps = len(steps) + 1                  # the last one: end of text
    positional = np.zeros((N_TEXT_CTX, N_STATE), dtype=np.float32)
    for p in range(N_TEXT_CTX):
        positional[p, min(p, n_steps - 1)] = 30.0
    tokens = (rng.standard_normal((N_VOCAB, N_STATE)) * 0.02).astype(np.float32)
    tokens[:, :n_steps] = 0.0
    for step, token in enumerate(steps):
        tokens[token, step] = 2.0
    tokens[TOKEN_EOT, n_steps - 1] = 2.0
    return positional, tokens


def tensors(rng):
    def w(*shape, scale=0.05):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    def ones(n):
        return np.ones(n, dtype=np.float32)

    def zeros(*shape):
        return np.zeros(shape, dtype=np.float32)

    s, ff = N_STATE, 4 * N_STATE
    positional, token_embedding = decoder_embeddings(rng)
    out = {
        "encoder.positional_embedding": w(N_AUDIO_CTX, s),
        "encoder.conv1.weight": w(s, N_MELS, 3),
        "encoder.conv1.bias": zeros(s, 1),
        "encoder.conv2.weight": w(s, s, 3),
        "encoder.conv2.bias": zeros(s, 1),
        "encoder.ln_post.weight": ones(s),
        "encoder.ln_post.bias": zeros(s),
        "decoder.positional_embedding": positional,
        "decoder.token_embedding.weight": token_embedding,
        "decoder.ln.weight": ones(s),
        "decoder.ln.bias": zeros(s),
    }

    def block(prefix, attentions):
        out[prefix + "mlp_ln.weight"] = ones(s)
        out[prefix + "mlp_ln.bias"] = zeros(s)
        out[prefix + "mlp.0.weight"] = w(ff, s)
        out[prefix + "mlp.0.bias"] = zeros(ff)
        out[prefix + "mlp.2.weight"] = w(s, ff)
        out[prefix + "mlp.2.bias"] = zeros(s)
        for attn in attentions:
            out[prefix + attn + "_ln.weight"] = ones(s)
            out[prefix + attn + "_ln.bias"] = zeros(s)
            out[prefix + attn + ".query.weight"] = w(s, s)
            out[prefix + attn + ".query.bias"] = zeros(s)
            out[prefix + attn + ".key.weight"] = w(s, s)
            out[prefix + attn + ".value.weight"] = w(s, s)
            out[prefix + attn + ".value.bias"] = zeros(s)
            out[prefix + attn + ".out.weight"] = w(s, s)
            out[prefix + attn + ".out.bias"] = zeros(s)

    for i in range(N_LAYER):
        block(f"encoder.blocks.{i}.", ["attn"])
        block(f"decoder.blocks.{i}.", ["attn", "cross_attn"])
    return out


def stays_f32(name, data):
    return data.ndim < 2 or name.endswith("conv1.bias") or name.endswith("conv2.bias") or \
        name.endswith("positional_embedding")


def write(path, seed):
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(struct.pack("i", 0x67676D6C))
        f.write(struct.pack("11i", N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, N_LAYER, N_TEXT_CTX, N_STATE, N_HEAD,
                            N_LAYER, N_MELS, FTYPE_F16))
        filters = mel_filters()
        f.write(struct.pack("ii", *filters.shape))
        f.write(filters.tobytes())
        tokens = vocabulary()
        f.write(struct.pack("i", len(tokens)))
        for token in tokens:
            f.write(struct.pack("i", len(token)))
            f.write(token)
        for name, data in tensors(rng).items():
            f32 = stays_f32(name, data)
            data = data.astype(np.float32 if f32 else np.float16)
            encoded = name.encode()
            f.write(struct.pack("iii", data.ndim, len(encoded), 0 if f32 else 1))
            f.write(struct.pack(f"{data.ndim}i", *reversed(data.shape)))
            f.write(encoded)
            f.write(data.tobytes())


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    write(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 1)
