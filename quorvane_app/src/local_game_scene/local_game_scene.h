// The game-scene classifier: decides which stretches of a task's video show
// gameplay from its analysis frames (one per second).
//
// Owns: the choice of backend (GPU provider when the runtime has one, else
// CPU, and a CPU retry when a GPU run fails), classification of every third
// frame in batches of 16 through the embedded network, one checkpoint file per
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
// Thread rules: runs on the task's worker thread; nothing is shared between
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
  // ("EfficientNet inference failed: ...", ...).
  [[nodiscard]] virtual Result<std::vector<float>> run(std::vector<float> batch) = 0;
};

using SessionFactory = std::function<Result<std::unique_ptr<ClassifierSession>>()>;

// Session options with full graph optimisation. Errors: "Cannot create ONNX
// Runtime session: ...", "Cannot optimize EfficientNet model: ...".
[[nodiscard]] Result<onnx::SessionOptions> new_classifier_session_builder();

// A session on the runtime's CPU provider ("Cannot initialize EfficientNet on
// CPU: ..." when the network can't be loaded).
[[nodiscard]] Result<std::unique_ptr<ClassifierSession>> create_cpu_classifier_session();

// The GPU session, or the reason there is none ("DirectML is not included in
// the ONNX Runtime build" with the Linux runtime).
[[nodiscard]] Result<std::unique_ptr<ClassifierSession>> create_gpu_classifier_session();

// Where sessions come from; tests replace them.
struct ClassifierBackends {
  SessionFactory create_gpu_session = create_gpu_classifier_session;
  SessionFactory create_cpu_session = create_cpu_classifier_session;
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
// objects, and reporting progress 0.33 + 0.02 * k / B after batch k.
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
