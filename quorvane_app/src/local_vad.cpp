#include "local_vad.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "onnx_runtime.h"
#include "quorvane/platform/files.h"

extern "C" const unsigned char qv_silero_vad_model[];
extern "C" const unsigned char qv_silero_vad_model_end[];

namespace qv::vad {

namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::size_t kWindow = 512;
constexpr std::size_t kContext = 64;
constexpr std::size_t kInput = kContext + kWindow;
constexpr std::size_t kStateValues = 2 * 1 * 128;
constexpr float kSpeechThreshold = 0.5F;
constexpr float kSilenceThreshold = 0.35F;
constexpr std::uint64_t kMinSilence = 8000;
constexpr std::uint64_t kMinSpeech = 4000;
constexpr std::uint64_t kMaxSegment = 960000;
constexpr std::uint64_t kPadding = 6400;
constexpr std::uint64_t kMergeGap = 32000;
constexpr std::uint64_t kMaxMerged = 960000;

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// One network session with the options voice activity detection asks for.
Result<onnx::Session> build_session() {
  auto options = onnx::SessionOptions::create();
  if (!options) return fail("Cannot create Silero VAD session: " + options.error());
  if (auto r = options->set_graph_optimization_all(); !r) return fail("Cannot optimize Silero VAD model: " + r.error());
  if (auto r = options->set_intra_op_threads(1); !r) return fail("Cannot configure Silero VAD threads: " + r.error());
  auto session = onnx::Session::create(*options, silero_model_bytes());
  if (!session) return fail("Cannot initialize Silero VAD: " + session.error());
  return std::move(*session);
}

// Runs one window; updates `state` and returns the window's probability.
Result<float> run_window(onnx::Session& session, std::vector<float> buffer, std::vector<float>& state) {
  static const std::string kOutputs[] = {"output", "stateN"};
  auto input = onnx::Tensor::from_floats(std::move(buffer), {1, static_cast<std::int64_t>(kInput)});
  if (!input) return fail("Cannot create Silero VAD input: " + input.error());
  auto state_tensor = onnx::Tensor::from_floats(state, {2, 1, 128});
  if (!state_tensor) return fail("Cannot create Silero VAD state: " + state_tensor.error());
  auto rate = onnx::Tensor::from_int64s({kSampleRate}, {});
  if (!rate) return fail("Cannot create Silero VAD sample rate: " + rate.error());
  const onnx::NamedInput inputs[] = {{"input", &*input}, {"state", &*state_tensor}, {"sr", &*rate}};
  auto outputs = session.run(inputs, kOutputs);
  if (!outputs) return fail("Silero VAD inference failed: " + outputs.error());
  auto probability = (*outputs)[0].float_data();
  if (!probability) return fail("Silero VAD returned invalid probabilities: " + probability.error());
  auto next_state = (*outputs)[1].float_data();
  if (!next_state) return fail("Silero VAD returned invalid state: " + next_state.error());
  if (next_state->size() != kStateValues) {
    return fail("Silero VAD returned invalid state: expected 256 values, got " +
                std::to_string(next_state->size()));
  }
  state.assign(next_state->begin(), next_state->end());
  return probability->empty() ? 0.0F : (*probability)[0];
}

}  // namespace

std::span<const std::uint8_t> silero_model_bytes() {
  return {qv_silero_vad_model, static_cast<std::size_t>(qv_silero_vad_model_end - qv_silero_vad_model)};
}

Result<std::vector<float>> decode_wav(std::span<const std::uint8_t> bytes) {
  const auto tag = [&](std::size_t at, std::string_view text) {
    return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
  };
  if (bytes.size() < 44 || !tag(0, "RIFF") || !tag(8, "WAVE") || le16(bytes, 22) != 1 ||
      le32(bytes, 24) != kSampleRate || le16(bytes, 34) != 16) {
    return fail(kWrongFormatText);
  }
  // Only the fields above are checked; samples run from byte 44 to the end.
  const std::size_t count = (bytes.size() - 44) / 2;
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = static_cast<std::int16_t>(le16(bytes, 44 + 2 * i));
    samples[i] = static_cast<float>(value) * (1.0F / 32768.0F);
  }
  return samples;
}

Result<std::vector<float>> window_probabilities(std::span<const float> samples) {
  QV_TRY_ASSIGN(auto session, build_session());
  std::vector<float> probabilities;
  probabilities.reserve((samples.size() + kWindow - 1) / kWindow);
  std::vector<float> state(kStateValues, 0.0F);
  std::vector<float> context(kContext, 0.0F);
  for (std::size_t at = 0; at < samples.size(); at += kWindow) {
    const std::size_t take = std::min(kWindow, samples.size() - at);
    std::vector<float> buffer(kInput, 0.0F);
    std::copy(context.begin(), context.end(), buffer.begin());
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), take, buffer.begin() + kContext);
    std::copy(buffer.end() - kContext, buffer.end(), context.begin());
    QV_TRY_ASSIGN(float p, run_window(session, std::move(buffer), state));
    probabilities.push_back(p);
  }
  return probabilities;
}

std::vector<SampleSpan> segment_probabilities(std::span<const float> probabilities, std::uint64_t sample_count) {
  std::vector<SampleSpan> out;
  bool triggered = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> silence_start;
  const auto reset = [&] {
    triggered = false;
    silence_start.reset();
  };
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const float p = probabilities[i];
    const std::uint64_t window_start = kWindow * i;
    const std::uint64_t window_end = std::min<std::uint64_t>(kWindow * (i + 1), sample_count);
    if (p >= kSpeechThreshold) {
      if (!triggered) start = window_start;
      end = window_end;
      silence_start.reset();
      triggered = true;
    } else if (p >= kSilenceThreshold || std::isnan(p)) {
      if (!triggered) continue;
      end = window_end;
    } else {
      if (!triggered) continue;
      end = window_end;
      if (!silence_start) silence_start = window_start;
      if (saturating_sub(end, start) > kMaxSegment - 1) {
        out.push_back({start, end});
        reset();
      } else if (saturating_sub(end, *silence_start) > kMinSilence - 1) {
        if (saturating_sub(*silence_start, start) >= kMinSpeech) out.push_back({start, *silence_start});
        reset();
      }
      continue;
    }
    if (saturating_sub(end, start) > kMaxSegment - 1) {
      out.push_back({start, end});
      reset();
    }
  }
  if (triggered && saturating_sub(sample_count, start) >= kMinSpeech) out.push_back({start, sample_count});
  return out;
}

std::vector<SampleSpan> pad_and_merge(std::span<const SampleSpan> segments, std::uint64_t sample_count) {
  const std::size_t m = segments.size();
  std::vector<SampleSpan> padded(m);
  for (std::size_t k = 0; k < m; ++k) {
    const auto& s = segments[k];
    std::uint64_t start = saturating_sub(s.start, kPadding);
    if (k > 0) start = std::max(start, (segments[k - 1].end + s.start) / 2);
    std::uint64_t end = std::min(sample_count, s.end + kPadding);
    if (k + 1 < m) end = std::min(end, (s.end + segments[k + 1].start) / 2);
    padded[k] = {start, end};
  }
  std::vector<SampleSpan> merged;
  for (const auto& s : padded) {
    if (!merged.empty() && s.start <= merged.back().end + kMergeGap &&
        saturating_sub(s.end, merged.back().start) <= kMaxMerged) {
      merged.back().end = s.end;
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

Result<std::vector<SpeechSegment>> detect_speech_segments(const std::filesystem::path& wav_path) {
  QV_TRY_ASSIGN(std::string bytes, platform::read_file(wav_path));
  QV_TRY_ASSIGN(std::vector<float> samples,
                decode_wav({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  if (samples.empty()) return std::vector<SpeechSegment>{};
  QV_TRY_ASSIGN(std::vector<float> probabilities, window_probabilities(samples));
  const auto raw = segment_probabilities(probabilities, samples.size());
  std::vector<SpeechSegment> out;
  for (const auto& s : pad_and_merge(raw, samples.size())) {
    out.push_back({static_cast<double>(s.start) / kSampleRate, static_cast<double>(s.end - s.start) / kSampleRate});
  }
  return out;
}

}  // namespace qv::vad
