#include "local_vad.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "onnx_runtime.h"
#include "quorvane/platform/files.h"
#include "quorvane/runtime.h"

extern "C" const unsigned char qv_silero_vad_model[];
extern "C" const unsigned char qv_silero_vad_model_end[];
extern "C" const unsigned char qv_silero_vad_front[];
extern "C" const unsigned char qv_silero_vad_front_end[];
extern "C" const unsigned char qv_silero_vad_recurrent[];
extern "C" const unsigned char qv_silero_vad_recurrent_end[];

namespace qv::vad {

namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::size_t kWindow = 512;
constexpr std::size_t kContext = 64;
constexpr std::size_t kInput = kContext + kWindow;
constexpr std::size_t kFeatures = 128;
constexpr std::size_t kStateValues = 2 * 1 * kFeatures;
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

std::span<const std::uint8_t> embedded(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The network's halves, cut from it at build time by tools/vad_model/split_model.py.
std::span<const std::uint8_t> silero_front_bytes() { return embedded(qv_silero_vad_front, qv_silero_vad_front_end); }

std::span<const std::uint8_t> silero_recurrent_bytes() {
  return embedded(qv_silero_vad_recurrent, qv_silero_vad_recurrent_end);
}

// One session over `model` with the options voice activity detection asks for.
Result<onnx::Session> build_session(std::span<const std::uint8_t> model) {
  auto options = onnx::SessionOptions::create();
  if (!options) return fail("Cannot create Silero VAD session: " + options.error());
  if (auto r = options->set_graph_optimization_all(); !r) return fail("Cannot optimize Silero VAD model: " + r.error());
  if (auto r = options->set_intra_op_threads(1); !r) return fail("Cannot configure Silero VAD threads: " + r.error());
  auto session = onnx::Session::create(*options, model);
  if (!session) return fail("Cannot initialize Silero VAD: " + session.error());
  return std::move(*session);
}

// The network's next recurrent state from its "stateN" output.
Result<void> take_state(const onnx::Tensor& output, std::vector<float>& state) {
  auto next_state = output.float_data();
  if (!next_state) return fail("Silero VAD returned invalid state: " + next_state.error());
  if (next_state->size() != kStateValues) {
    return fail("Silero VAD returned invalid state: expected 256 values, got " +
                std::to_string(next_state->size()));
  }
  state.assign(next_state->begin(), next_state->end());
  return {};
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
  QV_TRY(take_state((*outputs)[1], state));
  return probability->empty() ? 0.0F : (*probability)[0];
}

}  // namespace

std::span<const std::uint8_t> silero_model_bytes() { return embedded(qv_silero_vad_model, qv_silero_vad_model_end); }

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
  QV_TRY_ASSIGN(auto session, build_session(silero_model_bytes()));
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

namespace {

// The front's features of windows [first, first + count): each row is the
// window's 512 samples after the 64 before it, zeros outside the audio, the
// same 576 values the sequential pass hands the whole network.
Result<std::vector<float>> front_features(onnx::Session& front, std::span<const float> samples, std::size_t first,
                                          std::size_t count) {
  static const std::string kOutputs[] = {"features"};
  std::vector<float> rows(count * kInput, 0.0F);
  for (std::size_t w = 0; w < count; ++w) {
    const std::size_t window_start = (first + w) * kWindow;
    const std::size_t from = window_start > kContext ? window_start - kContext : 0;
    const std::size_t to = std::min(samples.size(), window_start + kWindow);
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(to),
              rows.begin() + static_cast<std::ptrdiff_t>(w * kInput + (from + kContext - window_start)));
  }
  auto input = onnx::Tensor::from_floats(std::move(rows),
                                         {static_cast<std::int64_t>(count), static_cast<std::int64_t>(kInput)});
  if (!input) return fail("Cannot create Silero VAD input: " + input.error());
  const onnx::NamedInput inputs[] = {{"input", &*input}};
  auto outputs = front.run(inputs, kOutputs);
  if (!outputs) return fail("Silero VAD inference failed: " + outputs.error());
  auto features = (*outputs)[0].float_data();
  if (!features) return fail("Silero VAD returned invalid features: " + features.error());
  if (features->size() != count * kFeatures) {
    return fail("Silero VAD returned invalid features: expected " + std::to_string(count * kFeatures) +
                " values, got " + std::to_string(features->size()));
  }
  return std::vector<float>(features->begin(), features->end());
}

// Runs the recurrent half over `steps` windows' features from `state`;
// appends their probabilities and leaves the state after the last one.
Result<void> run_recurrent(onnx::Session& recurrent, std::vector<float> features, std::size_t steps,
                           std::vector<float>& state, std::vector<float>& probabilities) {
  static const std::string kOutputs[] = {"probabilities", "stateN"};
  auto input = onnx::Tensor::from_floats(std::move(features),
                                         {static_cast<std::int64_t>(steps), static_cast<std::int64_t>(kFeatures)});
  if (!input) return fail("Cannot create Silero VAD input: " + input.error());
  auto state_tensor = onnx::Tensor::from_floats(state, {2, 1, 128});
  if (!state_tensor) return fail("Cannot create Silero VAD state: " + state_tensor.error());
  const onnx::NamedInput inputs[] = {{"features", &*input}, {"state", &*state_tensor}};
  auto outputs = recurrent.run(inputs, kOutputs);
  if (!outputs) return fail("Silero VAD inference failed: " + outputs.error());
  auto p = (*outputs)[0].float_data();
  if (!p || p->size() != steps) {
    return fail("Silero VAD returned invalid probabilities: " +
                (p ? "expected " + std::to_string(steps) + " values, got " + std::to_string(p->size()) : p.error()));
  }
  QV_TRY(take_state((*outputs)[1], state));
  probabilities.insert(probabilities.end(), p->begin(), p->end());
  return {};
}

// The front's batches, shared by the caller and its helper jobs on the
// blocking pool. Anyone claims the next batch; the caller consumes them in
// order. Helpers may start before the audio is at hand: they build their
// sessions meanwhile and wait in claim() until start() gives them the samples.
// The caller closes the work and waits for the helpers that have started
// before it returns, so none is inside the runtime or reading the samples
// afterwards; a helper that starts later finds the work closed and ends at
// once, and the caller never waits for one the pool has not started.
struct FrontWork {
  explicit FrontWork(std::size_t batch) : batch_windows(batch) {}

  std::mutex mutex;
  std::condition_variable changed;
  std::span<const float> samples;
  std::size_t batch_windows = 0;
  std::size_t windows = 0;
  std::size_t batches = 0;
  std::size_t next = 0;     // next batch to claim
  std::size_t helpers = 0;  // helpers between enter() and leave()
  bool started = false;
  bool closed = false;
  std::vector<std::optional<Result<std::vector<float>>>> done;

  void start(std::span<const float> audio) {
    const std::lock_guard lock(mutex);
    samples = audio;
    windows = (audio.size() + kWindow - 1) / kWindow;
    batches = (windows + batch_windows - 1) / batch_windows;
    done.resize(batches);
    started = true;
    changed.notify_all();
  }

  bool enter() {
    const std::lock_guard lock(mutex);
    if (closed || (started && next >= batches)) return false;
    ++helpers;
    return true;
  }

  void leave() {
    const std::lock_guard lock(mutex);
    --helpers;
    changed.notify_all();
  }

  std::optional<std::size_t> claim() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started || closed; });
    if (closed || next >= batches) return std::nullopt;
    return next++;
  }

  std::size_t windows_in(std::size_t batch) const {
    return std::min(batch_windows, windows - batch * batch_windows);
  }

  // Computes a claimed batch and stores it.
  void compute(onnx::Session& front, std::size_t batch) {
    std::optional<Result<std::vector<float>>> result;
    try {
      result.emplace(front_features(front, samples, batch * batch_windows, windows_in(batch)));
    } catch (...) {
      result.emplace(fail("Silero VAD inference failed: " + describe_exception(std::current_exception())));
    }
    const std::lock_guard lock(mutex);
    done[batch] = std::move(result);
    changed.notify_all();
  }

  void close() {
    std::unique_lock lock(mutex);
    closed = true;
    changed.notify_all();
    changed.wait(lock, [&] { return helpers == 0; });
  }
};

void help_with_front(FrontWork& work) {
  if (!work.enter()) return;
  struct Leave {
    FrontWork& work;
    ~Leave() { work.leave(); }
  } leave{work};
  // A helper that cannot build its session leaves the batches to the caller,
  // which builds its own and reports the failure.
  auto front = build_session(silero_front_bytes());
  if (!front) return;
  while (auto batch = work.claim()) work.compute(*front, *batch);
}

// One parallel pass: the helpers and the recurrent half's session are started
// at construction, for audio of about `expected_windows` windows, so that
// their sessions are built while the caller still reads the audio; run() then
// takes the samples. The samples must outlive the pass.
class FrontPass {
 public:
  FrontPass(std::size_t expected_windows, ParallelOptions options)
      : work_(std::make_shared<FrontWork>(std::max<std::size_t>(1, options.batch_windows))) {
    const std::size_t threads =
        options.threads != 0 ? options.threads : std::max(1U, std::thread::hardware_concurrency());
    const std::size_t batches = (expected_windows + work_->batch_windows - 1) / work_->batch_windows;
    const std::size_t helpers = std::min(threads - 1, std::max<std::size_t>(batches, 1) - 1);
    // On the blocking pool: it grows for them, where a second of the front on
    // every worker thread would hold up the commands the worker pool answers.
    for (std::size_t i = 0; i < helpers; ++i) {
      (void)Runtime::global().spawn_blocking([work = work_] { help_with_front(*work); });
    }
    recurrent_.emplace(Runtime::global().spawn_blocking([] { return build_session(silero_recurrent_bytes()); }));
  }

  ~FrontPass() {
    work_->close();
    if (recurrent_) (void)recurrent_->wait();
  }

  FrontPass(const FrontPass&) = delete;
  FrontPass& operator=(const FrontPass&) = delete;

  Result<std::vector<float>> run(std::span<const float> samples) {
    FrontWork& work = *work_;
    work.start(samples);
    struct Closer {
      FrontWork& work;
      ~Closer() { work.close(); }
    } closer{work};
    Result<onnx::Session> built = recurrent_->wait("Cannot initialize Silero VAD: ");
    recurrent_.reset();
    QV_TRY_ASSIGN(auto recurrent, std::move(built));
    std::vector<float> probabilities;
    std::optional<onnx::Session> front;
    probabilities.reserve(work.windows);
    std::vector<float> state(kStateValues, 0.0F);
    for (std::size_t k = 0; k < work.batches; ++k) {
      std::optional<Result<std::vector<float>>> features;
      while (!features) {
        {
          std::unique_lock lock(work.mutex);
          // Wait while batch k is being computed by a helper; take it when stored.
          work.changed.wait(lock, [&] { return work.done[k] || work.next <= k; });
          if (work.done[k]) {
            features = std::move(work.done[k]);
            work.done[k].reset();
            break;
          }
        }
        // Nobody has taken batch k: compute it here.
        auto batch = work.claim();
        if (!batch) continue;
        if (!front) {
          QV_TRY_ASSIGN(auto session, build_session(silero_front_bytes()));
          front.emplace(std::move(session));
        }
        work.compute(*front, *batch);
      }
      if (!*features) return fail(features->error());
      QV_TRY(run_recurrent(recurrent, std::move(**features), work.windows_in(k), state, probabilities));
    }
    return probabilities;
  }

 private:
  std::shared_ptr<FrontWork> work_;
  std::optional<JobHandle<onnx::Session>> recurrent_;
};

}  // namespace

Result<std::vector<float>> parallel_window_probabilities(std::span<const float> samples, ParallelOptions options) {
  if (samples.empty()) return std::vector<float>{};
  FrontPass pass((samples.size() + kWindow - 1) / kWindow, options);
  return pass.run(samples);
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
  // The samples outlive the pass, whose helpers read them.
  std::vector<float> samples;
  // The sessions are built while the file is read and decoded, for as many
  // windows as its size promises.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(wav_path, ec);
  const std::size_t promised = !ec && size > 44 ? static_cast<std::size_t>((size - 44) / 2) : 0;
  std::optional<FrontPass> pass;
  if (promised > 0) pass.emplace((promised + kWindow - 1) / kWindow, ParallelOptions{});
  QV_TRY_ASSIGN(std::string bytes, platform::read_file(wav_path));
  QV_TRY_ASSIGN(samples, decode_wav({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  if (samples.empty()) return std::vector<SpeechSegment>{};
  if (!pass) pass.emplace((samples.size() + kWindow - 1) / kWindow, ParallelOptions{});
  QV_TRY_ASSIGN(std::vector<float> probabilities, pass->run(samples));
  const auto raw = segment_probabilities(probabilities, samples.size());
  std::vector<SpeechSegment> out;
  for (const auto& s : pad_and_merge(raw, samples.size())) {
    out.push_back({static_cast<double>(s.start) / kSampleRate, static_cast<double>(s.end - s.start) / kSampleRate});
  }
  return out;
}

}  // namespace qv::vad
