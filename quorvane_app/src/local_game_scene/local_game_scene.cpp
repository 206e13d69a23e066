#include "local_game_scene/local_game_scene.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <system_error>

#include "local_game_scene/frame_input.h"
#include "local_game_scene/scene_sessions.h"
#include "logger.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/record_json.h"
#include "quorvane/runtime.h"

extern "C" const unsigned char qv_game_scene_model[];
extern "C" const unsigned char qv_game_scene_model_end[];

namespace qv::game_scene {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = log_target::game_scene;
constexpr double kProgressStart = 0.33;
constexpr double kProgressSpan = 0.02;

// Several sessions over the same network, each taking one run at a time: a
// run waits for a free one.
class OnnxClassifierSession final : public ClassifierSession {
 public:
  struct Network {
    onnx::Session session;
    std::string input;
    std::string outputs[1];
  };

  explicit OnnxClassifierSession(std::vector<Network> networks) : networks_(std::move(networks)) {
    for (std::size_t i = 0; i < networks_.size(); ++i) free_.push_back(i);
  }

  Result<std::vector<float>> run(std::vector<float> batch) override {
    auto tensor = onnx::Tensor::from_floats(std::move(batch), {static_cast<std::int64_t>(kBatchSize), 3, 224, 224});
    if (!tensor) return fail("Cannot create EfficientNet input tensor: " + tensor.error());
    const struct Slot {
      OnnxClassifierSession& owner;
      std::size_t index;
      ~Slot() { owner.release(index); }
    } slot{*this, acquire()};
    Network& network = networks_[slot.index];
    const onnx::NamedInput inputs[] = {{network.input, &*tensor}};
    auto outputs = network.session.run(inputs, network.outputs);
    if (!outputs) return fail("EfficientNet inference failed: " + outputs.error());
    auto logits = (*outputs)[0].float_data();
    if (!logits) return fail("EfficientNet returned invalid logits: " + logits.error());
    return std::vector<float>(logits->begin(), logits->end());
  }

  std::size_t parallel_runs() const override { return networks_.size(); }

 private:
  std::size_t acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty(); });
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }

  void release(std::size_t slot) {
    {
      const std::lock_guard lock(mutex_);
      free_.push_back(slot);
    }
    freed_.notify_one();
  }

  std::vector<Network> networks_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::size_t> free_;
};

// `count` sessions over the embedded network; `prefix` starts every error text.
Result<std::unique_ptr<ClassifierSession>> open_sessions(const onnx::SessionOptions& options, std::size_t count,
                                                         const std::string& prefix) {
  std::vector<OnnxClassifierSession::Network> networks;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    auto session = onnx::Session::create(options, classifier_model_bytes());
    if (!session) return fail(prefix + session.error());
    // Inputs and outputs are bound by position: the first of each.
    auto input = session->input_name(0);
    if (!input) return fail(prefix + input.error());
    auto output = session->output_name(0);
    if (!output) return fail(prefix + output.error());
    networks.push_back({std::move(*session), std::move(*input), {std::move(*output)}});
  }
  return std::make_unique<OnnxClassifierSession>(std::move(networks));
}

// The path as text; bytes that are not UTF-8 become U+FFFD so the result can
// always be written as JSON.
std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(raw.data());
  const auto length = static_cast<std::int32_t>(raw.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(raw, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
    }
  }
  return out;
}

// A checkpoint's results when it holds exactly `count` objects; anything else
// (missing, unreadable, not JSON, another count, non-objects) means the batch
// is classified again.
std::optional<std::vector<Json>> read_checkpoint(const fs::path& file, std::size_t count) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_array() || parsed.size() != count) return std::nullopt;
  if (!std::ranges::all_of(parsed, [](const Json& e) { return e.is_object(); })) return std::nullopt;
  return std::vector<Json>(parsed.begin(), parsed.end());
}

Result<void> write_checkpoint(const fs::path& file, const std::vector<Json>& results) {
  std::string text;
  json::Writer writer{text, true, 0};
  json::write_value(writer, Json(results));
  fs::path temporary = file;
  temporary += ".tmp";
  QV_TRY(platform::write_file_atomically(temporary, text));
  std::error_code ec;
  if (fs::exists(file, ec)) {
    fs::remove(file, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  fs::rename(temporary, file, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

// A batch's frames are decoded in this many groups side by side: decoding
// them takes longer than the network's run, and only a few batches are out.
constexpr std::size_t kDecodeGroups = 4;

Result<std::vector<float>> batch_input(std::span<const SceneFrame> batch) {
  std::vector<float> values(kBatchSize * kImageValues);
  std::vector<Result<void>> decoded(batch.size());
  const auto decode_group = [&](std::size_t group) {
    for (std::size_t i = group; i < batch.size(); i += kDecodeGroups) {
      auto image = load_frame_input(batch[i].path);
      if (!image) {
        decoded[i] = fail(image.error());
        continue;
      }
      std::copy(image->begin(), image->end(), values.begin() + static_cast<std::ptrdiff_t>(i * kImageValues));
    }
  };
  std::vector<JobHandle<void>> groups;
  for (std::size_t g = 1; g < std::min(kDecodeGroups, batch.size()); ++g) {
    groups.push_back(Runtime::global().spawn_blocking([&decode_group, g] { decode_group(g); }));
  }
  decode_group(0);
  std::optional<std::string> failure;
  for (auto& group : groups) {
    if (auto done = group.wait("EfficientNet frame decoding failed: "); !done && !failure) failure = done.error();
  }
  // The first frame that did not decode, as one after the other would meet it.
  for (const auto& d : decoded) {
    if (!d) return fail(d.error());
  }
  if (failure) return fail(std::move(*failure));
  // The tensor always holds 16 images: the last one repeats.
  const auto last = values.begin() + static_cast<std::ptrdiff_t>((batch.size() - 1) * kImageValues);
  for (std::size_t i = batch.size(); i < kBatchSize; ++i) {
    std::copy(last, last + static_cast<std::ptrdiff_t>(kImageValues),
              values.begin() + static_cast<std::ptrdiff_t>(i * kImageValues));
  }
  return values;
}

// Lets the batches at the network in their order, at most `lanes` at a time,
// so a run that fails is the last one started, as it would be one batch after
// the other; later batches only learn that the pass has stopped.
class RunGate {
 public:
  explicit RunGate(std::size_t lanes) : lanes_(lanes) {}

  // Batch k's turn without the network (taken from its checkpoint).
  Result<void> pass(std::size_t k) {
    std::unique_lock lock(mutex_);
    QV_TRY(wait_turn(lock, k, false));
    ++next_;
    changed_.notify_all();
    return {};
  }

  // Batch k's turn at the network; `failure` (its frames did not decode)
  // stops the pass and is answered instead. Call leave() after a run.
  Result<void> enter(std::size_t k, std::optional<std::string> failure) {
    std::unique_lock lock(mutex_);
    QV_TRY(wait_turn(lock, k, true));
    ++next_;
    if (failure) {
      stopped_ = true;
    } else {
      ++running_;
    }
    changed_.notify_all();
    if (failure) return fail(std::move(*failure));
    return {};
  }

  void leave(bool succeeded) {
    const std::lock_guard lock(mutex_);
    --running_;
    if (!succeeded) stopped_ = true;
    changed_.notify_all();
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  Result<void> wait_turn(std::unique_lock<std::mutex>& lock, std::size_t k, bool needs_lane) {
    changed_.wait(lock, [&] { return stopped_ || (next_ == k && (!needs_lane || running_ < lanes_)); });
    if (stopped_) return fail("the classification has stopped");
    return {};
  }

  const std::size_t lanes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 1;  // the batch whose turn it is
  std::size_t running_ = 0;
  bool stopped_ = false;
};

struct BatchOutcome {
  std::vector<Json> results;
  bool from_checkpoint = false;
};

Result<std::vector<Json>> classify_batch(ClassifierSession& session, std::span<const SceneFrame> batch,
                                         std::size_t first_index, std::vector<float> input) {
  QV_TRY_ASSIGN(std::vector<float> logits, session.run(std::move(input)));
  std::vector<Json> results;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (logits.size() <= 2 * i) return fail("EfficientNet returned no logits");
    if (logits.size() <= 2 * i + 1) return fail("EfficientNet returned fewer than two logits");
    const float a = logits[2 * i];
    const float b = logits[2 * i + 1];
    const float m = b > a ? b : a;
    const float score = std::exp(b - m) / (std::exp(a - m) + std::exp(b - m));
    results.push_back(Json{{"index", first_index + i},
                           {"frame_path", path_text(batch[i].path)},
                           {"timestamp_sec", batch[i].time_sec},
                           {"score", static_cast<double>(score)},
                           {"is_game_scene", score >= kScoreThreshold},
                           {"reason", kFrameReason},
                           {"classifier", kClassifierName},
                           {"threshold", static_cast<double>(kScoreThreshold)}});
  }
  return results;
}

}  // namespace

std::string checkpoint_file_name(std::size_t batch_number) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "batch-%04zu.json", batch_number);
  return buffer;
}

Result<void> report_game_scene_stage(const GameSceneStage& stage, double fraction, std::string_view backend) {
  if (stage.is_cancelled && stage.is_cancelled()) return fail("cancelled");
  const double progress = kProgressStart + kProgressSpan * std::clamp(fraction, 0.0, 1.0);
  if (!stage.update_stage) return {};
  return stage.update_stage(progress, "Detecting gameplay sessions with " + std::string(backend));
}

Result<onnx::SessionOptions> new_classifier_session_builder() {
  auto options = onnx::SessionOptions::create();
  if (!options) return fail("Cannot create ONNX Runtime session: " + options.error());
  if (auto r = options->set_graph_optimization_all(); !r) return fail("Cannot optimize EfficientNet model: " + r.error());
  return std::move(*options);
}

CpuSplit default_cpu_split() {
  return {.sessions = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxCpuSessions), .threads = 1};
}

Result<std::unique_ptr<ClassifierSession>> create_cpu_classifier_session(CpuSplit split) {
  const std::string prefix = "Cannot initialize EfficientNet on CPU: ";
  QV_TRY_ASSIGN(auto options, new_classifier_session_builder());
  if (split.threads > 0) {
    if (auto r = options.set_intra_op_threads(split.threads); !r) return fail(prefix + r.error());
  }
  return open_sessions(options, split.sessions, prefix);
}

void warm_classifier_session(ClassifierSession& session) {
  std::vector<JobHandle<void>> runs;
  for (std::size_t i = 1; i < std::max<std::size_t>(session.parallel_runs(), 1); ++i) {
    runs.push_back(Runtime::global().spawn_blocking([&session] {
      (void)session.run(std::vector<float>(kBatchSize * kImageValues, 0.0F));
    }));
  }
  (void)session.run(std::vector<float>(kBatchSize * kImageValues, 0.0F));
  for (auto& run : runs) (void)run.wait();
}

Result<std::unique_ptr<ClassifierSession>> create_gpu_classifier_session() {
  auto providers = onnx::available_providers();
  if (!providers) return fail("Cannot inspect DirectML availability: " + providers.error());
  if (std::ranges::find(*providers, "DmlExecutionProvider") == providers->end()) {
    return fail("DirectML is not included in the ONNX Runtime build");
  }
  // A runtime that lists the GPU provider: set up the options it needs. Our
  // runtime layer has no way to append that provider, which is reported as a
  // registration failure rather than silently running on the CPU.
  QV_TRY_ASSIGN(auto options, new_classifier_session_builder());
  if (auto r = options.set_sequential_execution(); !r) return fail("Cannot configure DirectML execution: " + r.error());
  if (auto r = options.disable_mem_pattern(); !r) return fail("Cannot configure DirectML memory: " + r.error());
  return fail("Cannot register DirectML: the provider interface is not available in this build");
}

Result<std::vector<Json>> classify_frame_batches(ClassifierSession& session, std::span<const SceneFrame> frames,
                                                 std::string_view backend, const fs::path& checkpoint_dir,
                                                 const GameSceneStage& stage) {
  const std::size_t batches = (frames.size() + kBatchSize - 1) / kBatchSize;
  const auto batch_at = [&](std::size_t k) {
    return frames.subspan((k - 1) * kBatchSize, std::min(kBatchSize, frames.size() - (k - 1) * kBatchSize));
  };
  const std::size_t lanes = std::max<std::size_t>(session.parallel_runs(), 1);
  RunGate gate(lanes);
  // One job per batch: its checkpoint when that holds the batch, else the
  // frames decoded, the network run in its turn and the checkpoint written.
  const auto job = [&](std::size_t k) -> Result<BatchOutcome> {
    const auto batch = batch_at(k);
    const fs::path file = checkpoint_dir / checkpoint_file_name(k);
    if (auto saved = read_checkpoint(file, batch.size())) {
      QV_TRY(gate.pass(k));
      return BatchOutcome{std::move(*saved), true};
    }
    Result<std::vector<float>> input = batch_input(batch);
    QV_TRY(gate.enter(k, input ? std::optional<std::string>() : input.error()));
    auto results = classify_batch(session, batch, (k - 1) * kBatchSize, std::move(*input));
    gate.leave(results.has_value());
    QV_TRY(results);
    QV_TRY(write_checkpoint(file, *results));
    return BatchOutcome{std::move(*results), false};
  };
  // Two jobs more than the networks take at once are out, so that a lane
  // coming free mostly finds its next batch decoded: a batch's decoding takes
  // about as long as its run. Each job out more holds its 9.6 MB of input
  // values and its decoders' memory (some 35 MiB at the analysis's peak), so
  // not one per lane.
  const std::size_t in_flight = lanes + 2;
  std::deque<JobHandle<BatchOutcome>> started;
  // Every started job ends before the frames and the session it uses go away,
  // whichever way the call ends.
  const struct Drain {
    RunGate& gate;
    std::deque<JobHandle<BatchOutcome>>& jobs;
    ~Drain() {
      gate.stop();
      for (auto& handle : jobs) (void)handle.wait();
    }
  } drain{gate, started};
  std::size_t next = 1;
  std::vector<Json> results;
  for (std::size_t k = 1; k <= batches; ++k) {
    for (; next <= batches && next < k + in_flight; ++next) {
      started.push_back(Runtime::global().spawn_blocking([&job, n = next] { return job(n); }));
    }
    Result<BatchOutcome> outcome = started.front().wait("EfficientNet batch failed: ");
    started.pop_front();
    QV_TRY(outcome);
    results.insert(results.end(), std::make_move_iterator(outcome->results.begin()),
                   std::make_move_iterator(outcome->results.end()));
    const double fraction = static_cast<double>(k) / static_cast<double>(batches);
    QV_TRY(report_game_scene_stage(stage, fraction, outcome->from_checkpoint ? kCheckpointBackendText : backend));
  }
  return results;
}

Result<GameSceneOutput> classify_game_scenes(std::span<const SceneFrame> frames, double duration_sec,
                                             const fs::path& checkpoint_dir, const GameSceneStage& stage,
                                             const ClassifierBackends& backends) {
  if (frames.empty()) return fail(kNoFramesText);
  std::vector<SceneFrame> classified;
  for (std::size_t i = 0; i < frames.size(); i += kFrameStep) classified.push_back(frames[i]);
  std::error_code ec;
  fs::create_directories(checkpoint_dir, ec);
  if (ec) return fail(os_error_text(ec.value()));

  std::string backend = kBackendGpu;
  auto session = backends.create_gpu_session();
  if (!session) {
    write_log(log_level::warn, kLogTarget, "EfficientNet GPU backend unavailable; using CPU: " + session.error());
    backend = kBackendCpu;
    session = backends.create_cpu_session();
    QV_TRY(session);
  }
  QV_TRY(report_game_scene_stage(stage, 0.0, backend));
  auto results = classify_frame_batches(**session, classified, backend, checkpoint_dir, stage);
  if (!results && backend == kBackendGpu) {
    write_log(log_level::warn, kLogTarget, "EfficientNet DirectML GPU inference failed; retrying on CPU: " + results.error());
    backend = kBackendCpu;
    session = backends.create_cpu_session();  // the GPU session is dropped here
    QV_TRY(session);
    QV_TRY(report_game_scene_stage(stage, 0.0, backend));
    results = classify_frame_batches(**session, classified, backend, checkpoint_dir, stage);
  }
  QV_TRY(results);
  if (backends.retire_session) backends.retire_session(std::move(*session));
  write_log(log_level::info, kLogTarget,
            "EfficientNet classification complete backend=" + backend + " frames=" + std::to_string(classified.size()));

  std::vector<Json> classifications = std::move(*results);
  smooth_labels(classifications);
  const double step = estimate_frame_step(classifications, duration_sec);
  auto sessions = clamp_merge_filter(vote_sessions(classifications, step), duration_sec);
  return GameSceneOutput{std::move(classifications), std::move(sessions), backend};
}

std::span<const std::uint8_t> classifier_model_bytes() {
  return {qv_game_scene_model, static_cast<std::size_t>(qv_game_scene_model_end - qv_game_scene_model)};
}

bool classifier_is_builtin() { return QV_GAME_SCENE_BUILTIN != 0; }

}  // namespace qv::game_scene
