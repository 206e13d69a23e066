// The game-scene classifier: decides which stretches of a task's video show
// gameplay from its analysis frames (one per second).
//
// Owns: the choice of backend (GPU provider when the runtime has one, else
// CPU, and a CPU retry when a GPU run fails), classification of every third
// frame in batches of 16 through the embedded network (on the CPU several
// batches at once, each on a single-threaded session), one checkpoint file per
// finished batch (game-scene-checkpoints/batch-NNNN.json, written through
// ".json.tmp"), the stage reports, and — through scene_sessions.h — the
// smoothing, voting and session rules. The network is held in the program's
// read-only data (classifier_model_bytes); which one a build carries is said
// by classifier_is_builtin().
// Does not own: extracting the frames, storing game-scene-output.json or
// deciding when an earlier one is reused (the analysis pipeline), the task
// store and cancel registry (reached through GameSceneStage).
//
// Usage (the pipeline's step "session_segmentation"):
//   GameSceneStage stage{.is_cancelled = [&] { return is_task_cancelled(id); },
//                        .update_stage = [&](double p, const std::string& m) {
//                          return update_task_stage(app, store, id, "running", p, m, std::nullopt); }};
//   QV_TRY_ASSIGN(GameSceneOutput out, classify_game_scenes(frames, duration_sec, task_dir /
//                                                           "game-scene-checkpoints", stage));
//   then write_game_scene_output(out) into game-scene-output.json.
//
// Thread rules: runs on the task's worker thread, with batch jobs on the run
// time's blocking pool that end before it returns; nothing is shared between
// calls but the runtime's process-wide environment, so two tasks may classify
// at once. Cancellation is seen at the stage reports (after each batch).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local_game_scene/game_scene_output.h"
#include "onnx_runtime.h"
#include "quorvane/result.h"

namespace qv::game_scene {

inline constexpr std::size_t kFrameStep = 3;
inline constexpr std::size_t kBatchSize = 16;
inline constexpr float kScoreThreshold = 0.5F;

inline constexpr const char* kNoFramesText = "No frames are available for EfficientNet classification";
inline constexpr const char* kCheckpointBackendText = "checkpoint";

// The two fields of the pipeline's AnalysisFrame that the classifier reads.
struct SceneFrame {
  double time_sec = 0.0;
  std::filesystem::path path;
};

// What the stage report needs of the task: its cancel flag and the stage
// update (status "running", the given progress and message, no server job id).
struct GameSceneStage {
  std::function<bool()> is_cancelled;
  std::function<Result<void>(double progress, const std::string& message)> update_stage;
};

// One inference session over the network: 16 images in, their 32 logits out.
class ClassifierSession {
 public:
  virtual ~ClassifierSession() = default;
  // `batch` holds kBatchSize * 150,528 values. Errors carry their full text
  // ("EfficientNet inference failed: ...", ...). Up to parallel_runs() calls
  // may be made at once from different threads.
  [[nodiscard]] virtual Result<std::vector<float>> run(std::vector<float> batch) = 0;
  [[nodiscard]] virtual std::size_t parallel_runs() const { return 1; }
};

using SessionFactory = std::function<Result<std::unique_ptr<ClassifierSession>>()>;

// Session options with full graph optimisation. Errors: "Cannot create ONNX
// Runtime session: ...", "Cannot optimize EfficientNet model: ...".
[[nodiscard]] Result<onnx::SessionOptions> new_classifier_session_builder();

// How the CPU work is spread: `sessions` networks run batches side by side,
// each on `threads` intra-op threads of its own (0: the runtime's default).
struct CpuSplit {
  std::size_t sessions = 1;
  int threads = 0;
};

// The split for this machine: one single-threaded network per processor, at
// most kMaxCpuSessions. The network's layers are too cheap to share out
// across threads: one session's intra-op threads mostly spin waiting for each
// other, while whole batches side by side keep the cores working. Each
// session keeps a memory arena of about 250 MiB for its batch's intermediate
// images (without it every run maps and faults in that memory afresh, twice
// the CPU time), so the number side by side is what bounds the analysis's
// peak memory.
inline constexpr std::size_t kMaxCpuSessions = 3;
[[nodiscard]] CpuSplit default_cpu_split();

// A session on the runtime's CPU provider, taking split.sessions runs at once
// ("Cannot initialize EfficientNet on CPU: ..." when the network can't be
// loaded or the threads can't be set).
[[nodiscard]] Result<std::unique_ptr<ClassifierSession>> create_cpu_classifier_session(
    CpuSplit split = default_cpu_split());

// Makes one run on every network of `session` at once, with a batch of
// zeros, so that each one's memory arena is in place before real batches
// come. A failed run is left for the real batches to meet.
void warm_classifier_session(ClassifierSession& session);

// The GPU session, or the reason there is none ("DirectML is not included in
// the ONNX Runtime build" with the Linux runtime).
[[nodiscard]] Result<std::unique_ptr<ClassifierSession>> create_gpu_classifier_session();

// Where sessions come from; tests replace them. retire_session takes the
// session that classified once its work is done (null: it is destroyed
// there): the CPU sessions give back hundreds of MiB of memory arenas, which
// takes the kernel a noticeable time, so a caller may let that happen while
// it goes on.
struct ClassifierBackends {
  SessionFactory create_gpu_session = create_gpu_classifier_session;
  SessionFactory create_cpu_session = [] { return create_cpu_classifier_session(); };
  std::function<void(std::unique_ptr<ClassifierSession>)> retire_session;
};

// The whole classification (see the module comment). Errors: kNoFramesText,
// the OS text when the checkpoint folder can't be made, a decoding or
// inference error of the CPU path, "cancelled", or the stage update's error.
// Checkpoint files stay whatever the outcome.
[[nodiscard]] Result<GameSceneOutput> classify_game_scenes(std::span<const SceneFrame> frames, double duration_sec,
                                                           const std::filesystem::path& checkpoint_dir,
                                                           const GameSceneStage& stage,
                                                           const ClassifierBackends& backends = {});

// Classifies `frames` (already every third one) batch by batch, taking a batch
// from its checkpoint file when that holds exactly the batch's number of
// objects, and reporting progress 0.33 + 0.02 * k / B after batch k. Up to
// session.parallel_runs() batches run at once, and two more are decoded
// meanwhile, on the run time's blocking pool; results, files and reports are
// those of one batch after the other, and every batch job has ended when the
// call returns. A failure or a cancel stops new batches; those already
// started finish and keep their checkpoint files.
[[nodiscard]] Result<std::vector<Json>> classify_frame_batches(ClassifierSession& session,
                                                               std::span<const SceneFrame> frames,
                                                               std::string_view backend,
                                                               const std::filesystem::path& checkpoint_dir,
                                                               const GameSceneStage& stage);

// "cancelled" when the task is cancelled, else the stage update with progress
// 0.33 + 0.02 * clamp(fraction, 0, 1) and "Detecting gameplay sessions with <backend>".
[[nodiscard]] Result<void> report_game_scene_stage(const GameSceneStage& stage, double fraction,
                                                   std::string_view backend);

// "batch-0001.json" for batch 1 (at least four digits).
[[nodiscard]] std::string checkpoint_file_name(std::size_t batch_number);

// The embedded network, and whether it is the built-in detail classifier
// (false when the build embedded trained weights instead).
[[nodiscard]] std::span<const std::uint8_t> classifier_model_bytes();
[[nodiscard]] bool classifier_is_builtin();

}  // namespace qv::game_scene
