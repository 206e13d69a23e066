// Voice activity detection: finds the stretches of speech in a 16 kHz mono
// 16-bit WAV file with the Silero v5 network that the program carries in its
// read-only data, so speech recognition is sent speech only, chunk by chunk.
//
// Owns: the WAV header check, the window loop over the network (512-sample
// windows with a 64-sample context and the recurrent state), the segmentation
// of the per-window probabilities, padding and merging, and the embedded
// model bytes with the network's two halves cut from it at build time
// (tools/vad_model/split_model.py): the state-free front, which runs over
// batches of windows on every processor, and the recurrent part, which runs
// over them in order and so gives the probabilities of one sequential pass. Does not own: producing the WAV (the media core), cutting audio
// chunks or talking to the recognition server (the analysis pipeline), the
// runtime library (onnx_runtime.h).
//
// Usage (the speech-recognition step):
//   QV_TRY_ASSIGN(std::vector<SpeechSegment> speech, detect_speech_segments(wav_path));
//   for (const SpeechSegment& s : speech) send_chunk(s.start_s, s.duration_s);
//
// Thread rules: a pure function of the file's bytes; logs nothing, keeps
// nothing. The caller's thread runs the recurrent part and front batches;
// helper jobs on the run time's blocking pool build the sessions (while the
// caller reads the file) and run the other front batches, and are done with
// the audio before the call returns. Calls on several threads
// run at once, each with its own sessions (one intra-op thread each). Not
// cancellable and reports no progress: an hour of audio takes about two
// seconds. Memory: the samples as floats and 512 bytes of front features per
// window not yet through the recurrent part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "quorvane/result.h"

namespace qv::vad {

// One stretch of speech, in seconds (sample index / 16000).
struct SpeechSegment {
  double start_s = 0.0;
  double duration_s = 0.0;
  friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

inline constexpr const char* kWrongFormatText = "Silero VAD requires 16 kHz mono PCM16 WAV audio";

// The speech segments of the WAV file at `wav_path`, in time order, never
// overlapping. Errors: the OS error text when the file cannot be read,
// kWrongFormatText when the header is not 16 kHz mono 16-bit, else the
// runtime's failures behind "Cannot initialize Silero VAD: ", "Silero VAD
// inference failed: " and the other texts of vad.cpp. A file without samples
// gives no segments and builds no session.
[[nodiscard]] Result<std::vector<SpeechSegment>> detect_speech_segments(const std::filesystem::path& wav_path);

// The pieces below are exposed for the tests and the benchmark.

// Samples as floats (value / 32768) when the header passes, else kWrongFormatText.
[[nodiscard]] Result<std::vector<float>> decode_wav(std::span<const std::uint8_t> bytes);

// The speech probability of every 512-sample window of `samples`: one
// sequential pass of the whole network, window after window.
[[nodiscard]] Result<std::vector<float>> window_probabilities(std::span<const float> samples);

struct ParallelOptions {
  std::size_t batch_windows = 256;  // windows per call of the front half
  unsigned threads = 0;             // the caller and its helpers; 0: the machine's processors
};

// The same probabilities from the network's two halves: the state-free front
// (spectrum and encoder of each window) runs over batches of windows on the
// caller's thread and helper jobs on the run time's blocking pool, while the
// caller feeds the batches in order through the recurrent half. The caller
// computes any batch no helper has taken, so it never waits on a busy pool.
[[nodiscard]] Result<std::vector<float>> parallel_window_probabilities(std::span<const float> samples,
                                                                       ParallelOptions options = {});

// A segment as half-open sample indices [start, end).
struct SampleSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SampleSpan&, const SampleSpan&) = default;
};

// Hysteresis segmentation of window probabilities over `sample_count` samples
// (speech at 0.5, silence below 0.35, 500 ms of silence closes, 250 ms
// minimum, 60 s maximum), before padding.
[[nodiscard]] std::vector<SampleSpan> segment_probabilities(std::span<const float> probabilities,
                                                            std::uint64_t sample_count);

// 400 ms padding that never crosses a gap's midpoint, then joining across gaps
// of at most 2 s while the joined span stays within 60 s.
[[nodiscard]] std::vector<SampleSpan> pad_and_merge(std::span<const SampleSpan> segments,
                                                    std::uint64_t sample_count);

// The embedded network's bytes.
[[nodiscard]] std::span<const std::uint8_t> silero_model_bytes();

}  // namespace qv::vad
