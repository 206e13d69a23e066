/*
 * Carries one analysis task from a source video to an editable project through a fixed chain:
 * audio, transcript, frames, game sessions, smart clip, caption refinement, precision, project.
 * The steps leave their results in the work folder and are tied to a progress store by a
 * fingerprint of the input document, so a repeated run can pick up what it finds instead of
 * computing it again. The Run object holds what the steps hand on, and later steps rely on earlier
 * ones having filled its members. Failures travel up as Results, cancellation is tested at set
 * points between steps, and the local speech and language-model servers are stopped once their
 * part is over.
 */
#include "local_analysis_run/local_analysis_run.h"

#include <cmath>
#include <system_error>

#include "asr_sanitizer.h"
#include "local_analysis/analysis_json.h"
#include "local_analysis/artifact_sets.h"
#include "local_analysis/asr_step.h"
#include "local_analysis/audio_step.h"
#include "local_analysis/caption_refinement.h"
#include "local_analysis/frame_step.h"
#include "local_analysis/llm_backend.h"
#include "local_analysis/pipeline_input.h"
#include "local_analysis/transcript.h"
#include "local_smart_clip/base/frame_memo.h"
#include "local_smart_clip/precision/precision_stage.h"
#include "logger.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/random.h"
#include "quorvane/runtime.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The run's entries of the work folder.
struct WorkPaths {
  // Only composes names and touches no disk; prepare() creates the folder.
  explicit WorkPaths(const fs::path& dir) : work(dir) {}
  fs::path work;
  fs::path at(std::string_view name) const { return work / name; }
  fs::path wav() const { return at("analysis-audio.wav"); }
  fs::path availability() const { return at("audio-availability.json"); }
  fs::path asr() const { return at("asr.json"); }
  fs::path frames() const { return at("analysis-frames"); }
  fs::path preprocess() const { return at("preprocess.json"); }
  fs::path scenes() const { return at("game-scene-output.json"); }
  fs::path understanding() const { return at("single-clip-understanding.json"); }
};

// Any other value, even an empty or unknown one, counts as local.
bool is_local_mode(std::string_view mode) { return mode != "tarnelcloud" && mode != "custom"; }

// The effective configuration as the input document and the back-end choice read it.
AppConfig run_config(const LocalAnalysisRequest& r) {
  // Starting from the defaults means that settings the request does not carry keep their default
  // values.
  AppConfig c = default_app_config();
  c.whisperModel = r.whisper_model;
  c.recognitionMode = r.recognition_mode;
  c.providerBaseUrl = r.provider_base_url;
  c.providerApiKey = r.provider_api_key;
  c.providerModel = r.provider_model;
  c.providerContextTokens = r.provider_context_tokens;
  c.tarnelCloudLlmBaseUrl = r.cloud.llmBaseUrl;
  c.tarnelCloudLlmApiKey = r.cloud.llmApiKey;
  c.tarnelCloudLlmModel = r.cloud.llmModel;
  c.tarnelCloudLlmContextTokens = r.cloud.llmContextTokens;
  c.tarnelCloudLlmTimeoutSeconds = r.cloud.llmTimeoutSeconds;
  c.tarnelCloudLlmRetryCount = r.cloud.llmRetryCount;
  c.tarnelCloudAsrBaseUrl = r.cloud.asrBaseUrl;
  c.tarnelCloudAsrApiKey = r.cloud.asrApiKey;
  c.tarnelCloudAsrModel = r.cloud.asrModel;
  c.tarnelCloudAsrTimeoutSeconds = r.cloud.asrTimeoutSeconds;
  c.tarnelCloudAsrRetryCount = r.cloud.asrRetryCount;
  c.tarnelCloudCandidateMaxPerHour = r.cloud.candidateMaxPerHour;
  c.localCandidateMaxPerHour = r.local_candidate_max_per_hour;
  c.enableHardwareDecode = r.enable_hardware_decode;
  return c;
}

Result<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error here, which lets a repeated run enter its old work
  // folder.
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

// Drops absent, infinite, NaN, zero and negative values, so the result can be compared with
// std::max without a NaN or infinity taking over the duration.
std::optional<double> positive(std::optional<double> v) {
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

// The older two-file form of the session result, read only for reuse.
std::optional<game_scene::GameSceneOutput> legacy_game_scene_output(const WorkPaths& p) {
  // Both files must be present and of the right shape, and the classifications must not be empty;
  // otherwise there is nothing to reuse and the sessions are detected anew.
  const auto classifications = read_json_file(p.at("game-scene-classifications.json"));
  if (!classifications || !classifications->is_array() || classifications->empty()) return std::nullopt;
  const auto detection = read_json_file(p.at("game-detection.json"));
  if (!detection || !detection->is_object()) return std::nullopt;
  const auto sessions = detection->find("sessions");
  if (sessions == detection->end()) return std::nullopt;
  // Unlike "sessions", this member may be missing or not a string; the fixed text "legacy
  // checkpoint" then takes its place as the third element of the array.
  const auto backend = detection->find("session_classifier_backend");
  // The record reader checks both lists' elements.
  auto output = game_scene::parse_game_scene_output(json::Value::array(
      {*classifications, *sessions,
       backend != detection->end() && backend->is_string() ? *backend : json::Value("legacy checkpoint")}));
  if (!output) return std::nullopt;
  return std::move(*output);
}

// The current file comes first. One that cannot be read or parsed is treated like a missing one,
// and the older form gets its chance.
std::optional<game_scene::GameSceneOutput> reuse_game_scene_output(const WorkPaths& p) {
  if (auto stored = read_json_file(p.scenes())) {
    if (auto parsed = game_scene::parse_game_scene_output(*stored)) return std::move(*parsed);
  }
  return legacy_game_scene_output(p);
}

// Decides in run() whether caption refinement and precision take place at all; an understanding of
// any unexpected shape counts as having no clips.
bool has_clips(const json::Value& understanding) {
  if (!understanding.is_object()) return false;
  const auto clips = understanding.find("clips");
  return clips != understanding.end() && clips->is_array() && !clips->empty();
}

// Serves a single run. It keeps references to the request, the task and the parts, so all three
// must outlive it. Callbacks given to the classifier and the precision step capture `this`, so a
// copied or moved object would leave them pointing at the old one.
class Run {
 public:
  Run(const LocalAnalysisRequest& r, const AnalysisTask& t, const AnalysisParts& parts)
      : r_(r), task_(t), parts_(parts), p_(r.work_dir), config_(run_config(r)),
        local_(is_local_mode(r.recognition_mode)) {}
  // The classifier's sessions are destroyed on the blocking pool while the
  // later steps run; the run is over once that is done too.
  ~Run() {
    // Still set when the run ended before classify() was asked for a CPU session, for example
    // after a failed frame extraction. The outcome of the job no longer matters, only that it has
    // finished.
    if (cpu_session_ahead_) (void)cpu_session_ahead_->wait();
    for (auto& job : retiring_) (void)job.wait();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The order is binding: prepare() opens the store that the steps dereference, transcript() needs
  // has_audio_, frames() needs duration_sec_, and sessions() needs frames_.
  Result<DerivedProjectFiles> run() {
    QV_TRY(prepare());
    if (parts_.servers.begin_analysis) parts_.servers.begin_analysis();
    // A missing server would end the run only after minutes of work.
    if (parts_.servers.check_programs) {
      // The two flags are the mode conditions under which stop_whisper() and stop_llm() act:
      // "tarnelcloud" gives false and false, "custom" true and false, any other mode true and
      // true.
      QV_TRY(parts_.servers.check_programs(r_.recognition_mode != "tarnelcloud", local_));
    }
    QV_TRY(audio());
    QV_TRY(cancel_test());
    QV_TRY(transcript());
    QV_TRY(cancel_test());
    QV_TRY(frames());
    QV_TRY(sessions());
    // From here on a local language-model server may be in use. smart_clip() stops it when it
    // fails or is cancelled, and both branches below stop it after a success.
    QV_TRY_ASSIGN(backend_, resolve_llm_backend(config_, task_.report, parts_.servers));
    QV_TRY(smart_clip());
    if (has_clips(outcome_.single_clip_understanding)) {
      // The language model is stopped ahead of the speech server's turn in caption refinement;
      // refine_precision() asks for it again through ensure_llm().
      stop_llm();
      // Without audio there is no speech to transcribe again, so the captions stay as they are and
      // precision follows directly.
      if (has_audio_) QV_TRY(caption_refinement());
      QV_TRY(precision());
    } else {
      stop_llm();
      // precision() ends with its own cancel test; this branch needs one too, because project()
      // does not test before it writes.
      QV_TRY(cancel_test());
    }
    return project();
  }

 private:
  // An empty callback means the run cannot be cancelled at this point. Cancellation travels as an
  // ordinary failure with the text kCancelled.
  Result<void> cancel_test() const {
    if (task_.is_cancelled && task_.is_cancelled()) return fail(std::string(kCancelled));
    return {};
  }
  // Does nothing for a remote model. A run with clips calls it before caption refinement and again
  // after precision, even if precision was reused and nothing was started in between, so the
  // callback must accept a stop with no server running.
  void stop_llm() const {
    if (local_ && parts_.servers.stop_llm) parts_.servers.stop_llm();
  }
  // The condition differs from stop_llm(): "custom" mode has no local language model here but
  // still stops the local speech server.
  void stop_whisper() const {
    if (r_.recognition_mode != "tarnelcloud" && parts_.servers.stop_whisper) parts_.servers.stop_whisper();
  }

  // Steps 1 to 11: the folder, the game configuration, the input document
  // and its fingerprint, the store.
  Result<void> prepare() {
    QV_TRY(cancel_test());
    QV_TRY(create_folder(p_.work));
    // Comes before the input document is written and the store is opened, so the reset cannot
    // touch what this run records.
    if (r_.reanalyze) QV_TRY(reset_analysis_artifacts(p_.work));
    // Made anew for each run, even when all steps are reused; project() passes it on as part of
    // the project's identity.
    execution_id_ = platform::uuid_v4();
    QV_TRY_ASSIGN(const fs::path shell_dir, parts_.shell_data_dir());
    // Has to precede build_pipeline_input(), which is given the configuration folder; in the other
    // order the document could be built from the state before the update.
    sync_game_config(shell_dir);
    game_config_root_ = shell_dir / "game-study-result";
    QV_TRY_ASSIGN(const json::Value input,
                  build_pipeline_input(config_, {.source_path = r_.source_video_path,
                                                 .candidate_strategy = r_.candidate_strategy,
                                                 .duration_hint_sec = 0.0,
                                                 .game_config_dir = game_config_root_}));
    // The later steps pass this fingerprint along with the store, so it must be set before the
    // first of them.
    QV_TRY_ASSIGN(fingerprint_, store_pipeline_input(p_.work, input));
    QV_TRY_ASSIGN(store_, open_progress_store(p_.at("smart-clip.sqlite3")));
    return {};
  }

  // An update failure is only logged and the run goes on with the configuration already there. A
  // success without a version, meaning no update to name, is passed over silently.
  void sync_game_config(const fs::path& shell_dir) const {
    auto synced = parts_.sync_game_config(shell_dir);
    if (!synced) {
      write_log(log_level::warn, log_target::game_config, "using existing game config after update failure error=" + synced.error());
    } else if (*synced) {
      write_log(log_level::info, log_target::game_config, "game config updated before analysis version=" + **synced);
    }
  }

  Result<void> audio() {
    const std::vector<fs::path> outputs{p_.wav(), p_.availability()};
    // A usable WAV whose availability record is missing was cut off between
    // its two files: extract again rather than fail every later run.
    if (is_usable_audio_file(p_.wav()) && artifact_exists(p_.availability())) {
      has_audio_ = true;
      return adopt_existing_step_outputs(*store_, "audio_extract", fingerprint_, outputs);
    }
    // A record that says there is no audio settles the step without any WAV. A record that claims
    // audio while the WAV is unusable falls through to the extraction.
    if (auto stored = read_json_file(p_.availability()); stored && read_has_audio(*stored) == false) {
      has_audio_ = false;
      return adopt_existing_step_outputs(*store_, "audio_extract", fingerprint_, outputs);
    }
    // A video without an audio track is a normal result here: has_audio_ becomes false and the run
    // continues.
    QV_TRY_ASSIGN(has_audio_, run_audio_extract_step(*store_, fingerprint_,
                                                     {.report = task_.report,
                                                      .source_video = r_.source_video_path,
                                                      .wav_path = p_.wav(),
                                                      .availability_path = p_.availability(),
                                                      .cancel = cancel_flag_address(r_.cancel)}));
    return {};
  }

  Result<json::Value> recognise_speech() const {
    AsrStepContext context{.recognition_mode = r_.recognition_mode,
                           .report = task_.report,
                           .cloud_base_url = r_.cloud.asrBaseUrl,
                           .cloud_api_key = r_.cloud.asrApiKey,
                           .cloud_model = r_.cloud.asrModel,
                           .cloud_timeout_sec = r_.cloud.asrTimeoutSeconds,
                           .cloud_retry_count = r_.cloud.asrRetryCount,
                           .audio = p_.wav(),
                           .work_dir = p_.work,
                           .workers = parallelism(),
                           .servers = parts_.servers,
                           .whisper_model = r_.whisper_model};
    return run_asr_step(*store_, fingerprint_, p_.asr(), context);
  }

  // Steps 14 to 16.
  Result<void> transcript() {
    json::Value transcript;
    if (!has_audio_) {
      transcript = transcript_without_audio();
      QV_TRY(write_pretty_json_file(p_.asr(), transcript));
    } else if (auto stored = read_json_file(p_.asr())) {
      transcript = std::move(*stored);
    } else {
      QV_TRY_ASSIGN(transcript, recognise_speech());
    }
    transcript_ = asr::sanitize_transcript(transcript);
    // Frames and later results are invalidated only when sanitizing changed something. A
    // transcript that comes through unchanged keeps them, so a resumed run does not repeat that
    // work.
    if (!json_equal_exact(transcript_, transcript)) {
      QV_TRY(write_pretty_json_file(p_.asr(), transcript_));
      QV_TRY(invalidate_media_outputs(p_.work));
    }
    // Follows the possible rewrite, so the store sees the sanitized file and not the raw one.
    QV_TRY(adopt_existing_step_outputs(*store_, "asr", fingerprint_, {p_.asr()}));
    // The result is the largest of 1.0 and the usable lengths: a transcript of 61.2 s and a WAV of
    // 63.5 s give 63.5. With neither, as for a task without audio, it stays at 1.0, so later steps
    // get a positive length.
    duration_sec_ = 1.0;
    for (auto d : {positive(transcript_duration_seconds(transcript_)), positive(wav_duration_seconds(p_.wav()))}) {
      if (d) duration_sec_ = std::max(duration_sec_, *d);
    }
    return {};
  }

  Result<void> frames() {
    // A readable frame record is enough to skip the extraction. transcript() runs earlier and may
    // have invalidated the media outputs, in which case new frames are made.
    if (auto stored = read_preprocessed_frames(p_.preprocess())) {
      frames_ = std::move(*stored);
    } else {
      // Results that rest on the former frames must go before new frames are written, or a later
      // step could reuse them.
      QV_TRY(invalidate_media_outputs(p_.work));
      QV_TRY(task_.report(0.18, "Extracting 1 FPS 360p frames from source video"));
      std::error_code ec;
      // symlink_status looks at the entry itself, so even a link with no target is found and
      // removed. Clearing the folder keeps frames of a broken extraction from mixing with the new
      // ones.
      if (fs::symlink_status(p_.frames(), ec).type() != fs::file_type::not_found && !ec) {
        fs::remove_all(p_.frames(), ec);
        if (ec) return fail(os_error_text(ec.value()));
      }
      QV_TRY(create_folder(p_.frames()));
      // Must start before the extraction, which blocks this thread until it is done; only then do
      // the two overlap.
      prepare_cpu_classifier();
      QV_TRY_ASSIGN(frames_, run_frame_extract_step(*store_, fingerprint_,
                                                    {.report = task_.report,
                                                     .source_video = r_.source_video_path,
                                                     .frames_dir = p_.frames(),
                                                     .hardware_decode = r_.enable_hardware_decode,
                                                     .cancel = cancel_flag_address(r_.cancel),
                                                     .preprocess_path = p_.preprocess(),
                                                     .duration_sec = duration_sec_,
                                                     .audio_path = p_.wav(),
                                                     .asr_path = p_.asr()}));
    }
    QV_TRY(adopt_existing_step_outputs(*store_, "frame_extract", fingerprint_, {p_.preprocess(), p_.frames()}));
    // Computed for reused frames as well, because the smart-clip request needs the count on either
    // path.
    sampled_count_ = sample_analysis_frames(frames_).size();
    return {};
  }

  // New frames mean a new classification: its CPU networks are loaded and
  // their first runs made (which fault in their memory arenas) on the
  // blocking pool while the media core extracts the frames.
  void prepare_cpu_classifier() {
    // Does nothing if a session is already being prepared or if there is no CPU factory to call.
    if (cpu_session_ahead_ || !parts_.classifier.create_cpu_session) return;
    cpu_session_ahead_.emplace(Runtime::global().spawn_blocking(
        [create = parts_.classifier.create_cpu_session]() -> Result<std::unique_ptr<game_scene::ClassifierSession>> {
          // The job works on its own copy of the factory and never touches the Run object from the
          // other thread.
          QV_TRY_ASSIGN(auto session, create());
          game_scene::warm_classifier_session(*session);
          return session;
        }));
  }

  // Runs on the thread of the session step, and only when that step has no stored result to use.
  Result<game_scene::GameSceneOutput> classify() {
    std::vector<game_scene::SceneFrame> scene_frames;
    scene_frames.reserve(frames_.size());
    for (const AnalysisFrame& f : frames_) scene_frames.push_back({f.time_sec, f.path});
    const game_scene::GameSceneStage stage{
        .is_cancelled = [this] { return task_.is_cancelled && task_.is_cancelled(); },
        .update_stage = [this](double p, const std::string& m) { return task_.report(p, m); }};
    // A copy, because the hooks replaced below belong to this run only and parts_ is shared and
    // const.
    game_scene::ClassifierBackends backends = parts_.classifier;
    if (cpu_session_ahead_) {
      // The prepared session serves the first CPU session asked for.
      backends.create_cpu_session = [this, create = backends.create_cpu_session]() {
        // Once the prepared session has been handed out, the handle is empty and further requests
        // go to the original factory. A failed preparation is returned as the error of the first
        // request and is not tried again here.
        if (!cpu_session_ahead_) return create();
        auto session = cpu_session_ahead_->wait("EfficientNet session setup failed: ");
        cpu_session_ahead_.reset();
        return session;
      };
    }
    // A hook supplied by the caller is left in place. Otherwise each retired session moves into a
    // background job, so its teardown does not hold up the next step, and the handle is kept for
    // the destructor to wait on.
    if (!backends.retire_session) {
      backends.retire_session = [this](std::unique_ptr<game_scene::ClassifierSession> session) {
        retiring_.push_back(
            Runtime::global().spawn_blocking([session = std::move(session)]() mutable { session.reset(); }));
      };
    }
    return game_scene::classify_game_scenes(scene_frames, duration_sec_, p_.at("game-scene-checkpoints"), stage,
                                            backends);
  }

  Result<void> sessions() {
    if (auto reused = reuse_game_scene_output(p_)) {
      scenes_ = std::move(*reused);
      std::error_code ec;
      // A result read from the older two files has no current file yet. It is written here because
      // the adoption below names that file as the step's output.
      if (!fs::is_regular_file(p_.scenes(), ec)) {
        QV_TRY_ASSIGN(const json::Value value, game_scene::write_game_scene_output(scenes_));
        QV_TRY(write_pretty_json_file(p_.scenes(), value));
      }
      QV_TRY(task_.report(0.35, "Game-session detection already complete; skipping"));
    } else {
      QV_TRY(task_.report(0.33, "Preparing local game-session detection"));
      // classify() is passed as a callable, so the step itself decides whether to run it, and the
      // writer gives the JSON form of its result.
      QV_TRY_ASSIGN(scenes_, run_session_segmentation_step<game_scene::GameSceneOutput>(
                                 *store_, fingerprint_, p_.scenes(), [this] { return classify(); },
                                 game_scene::write_game_scene_output));
    }
    QV_TRY(adopt_existing_step_outputs(*store_, "session_segmentation", fingerprint_, {p_.scenes()}));
    return cancel_test();
  }

  // Gathers what the earlier steps left in the members, so it is valid only after sessions() has
  // succeeded and backend_ is resolved.
  smart_clip::SmartClipRequest smart_clip_request() const {
    smart_clip::SmartClipRequest q;
    q.llm_endpoint = backend_.api_base;
    q.api_key = backend_.api_key;
    q.model_id = backend_.model;
    q.context_tokens = backend_.context_tokens;
    q.timeout_secs = backend_.timeout_seconds;
    q.retries = backend_.retry_count;
    q.candidate_max_per_hour = backend_.candidates_per_hour;
    q.llm_label = backend_.provider_label;
    q.game_scene = scenes_;
    q.source_video = r_.source_video_path;
    q.work_dir = p_.work;
    q.game_config_root = game_config_root_;
    q.frames = frames_;
    q.sampled_frame_count = sampled_count_;
    q.frames_dir = p_.frames();
    q.audio_path = p_.wav();
    q.transcript = transcript_;
    q.duration_sec = duration_sec_;
    q.candidate_strategy = r_.candidate_strategy;
    q.stage_parallelism = parallelism();
    q.progress = task_.report;
    q.is_cancelled = task_.is_cancelled;
    return q;
  }

  Result<void> smart_clip() {
    auto outcome = parts_.run_smart_clip(smart_clip_request());
    if (!outcome) {
      stop_llm();
      return fail(outcome.error());
    }
    outcome_ = std::move(*outcome);
    // Leaving run() from here skips its own stop_llm(), so the server has to be stopped on this
    // path too. After a plain success it is left to run().
    if (auto cancelled = cancel_test(); !cancelled) {
      stop_llm();
      return cancelled;
    }
    return {};
  }

  // A reusable checkpoint of a clip step: its stored document replaces the
  // outcome's understanding.
  Result<bool> reuse_clip_step(std::string_view step, std::string_view invalid_text) {
    // False means the step must be computed, true that the stored document is now in outcome_. A
    // checkpoint that loads while its document cannot be read is an error, not a reason to compute
    // again.
    if (!load_step_checkpoint(*store_, step, fingerprint_, {p_.understanding()})) return false;
    auto stored = read_json_file(p_.understanding());
    if (!stored) return fail(std::string(invalid_text));
    outcome_.single_clip_understanding = std::move(*stored);
    return true;
  }

  Result<void> refine_captions() {
    // Resolved only after caption_refinement() has found no checkpoint, so a reused step does not
    // bring up a speech server.
    QV_TRY_ASSIGN(const CaptionSpeechBackend speech,
                  resolve_caption_speech_backend(parts_.servers, r_.recognition_mode, r_.whisper_model,
                                                 r_.cloud.asrBaseUrl, r_.cloud.asrApiKey, r_.cloud.asrModel));
    const TranscriptionTransport transport = caption_transcription_transport(
        r_.recognition_mode, r_.cloud.asrTimeoutSeconds, r_.cloud.asrRetryCount);
    CaptionRefinementInput input{.endpoint = speech.api_base,
                                 .api_key = speech.api_key,
                                 .request_model = speech.model,
                                 .analysis_audio = p_.wav(),
                                 .work_dir = p_.work,
                                 .whisper_model = r_.whisper_model,
                                 .timeout_sec = transport.timeout_sec,
                                 .retry_count = transport.retry_count,
                                 .is_cancelled = task_.is_cancelled,
                                 .servers = parts_.servers};
    // The step starts from the understanding that smart_clip() left in outcome_, and the callback
    // changes that JSON document in place.
    return run_single_clip_caption_refine_step(
        *store_, fingerprint_, p_.understanding(), outcome_.single_clip_understanding,
        [&](json::Value& doc) { return refine_single_clip_captions(input, doc); });
  }

  Result<void> caption_refinement() {
    QV_TRY(task_.report(0.91, r_.recognition_mode == "tarnelcloud"
                                  ? "Refining final clip captions with Tarnel Cloud ASR"
                                  : "Refining final clip captions with local Whisper"));
    auto reused = reuse_clip_step("single_clip_caption_refine", kCaptionCheckpointInvalid);
    // Starts as a success, which is the right value for a reused step. Failures are collected here
    // instead of returned at once, so that stop_whisper() is reached on each path.
    Result<void> done;
    if (!reused) {
      done = fail(reused.error());
    } else if (!*reused) {
      done = refine_captions();
    }
    stop_whisper();  // whatever happened: the speech server may have started
    return done;
  }

  Result<void> refine_precision() {
    smart_clip::PrecisionStageInputs in;
    in.base_url = backend_.api_base;
    in.context_tokens = backend_.context_tokens;
    // run() stopped the local server before the captions, so the address stored in backend_ may no
    // longer hold. The context size is read after ensure_llm(), when the server is up.
    if (local_) {
      QV_TRY_ASSIGN(in.base_url, parts_.servers.ensure_llm());
      in.context_tokens = parts_.servers.llm_context_tokens();
    }
    // A local server gets neither key nor model name; both are passed only to a remote back end.
    in.api_key = backend_.remote ? backend_.api_key : std::nullopt;
    in.model = backend_.remote ? backend_.model : std::nullopt;
    in.timeout_sec = backend_.timeout_seconds;
    in.retries = backend_.retry_count;
    in.source_video = r_.source_video_path;
    in.work_dir = p_.work;
    in.frames = frames_;
    in.game_name = outcome_.game_name;
    // Adapts the task's two-argument report to the three-argument form by dropping the first
    // argument. in.progress points at this local object, which lives until the step has returned.
    const smart_clip::ProgressReporter progress{
        [this](std::string_view, double f, std::string_view m) { return task_.report(f, m); }};
    in.progress = &progress;
    if (task_.is_cancelled) in.is_cancelled = task_.is_cancelled;
    return run_single_clip_precision_step(
        *store_, fingerprint_, p_.understanding(), outcome_.single_clip_understanding,
        [&](json::Value& doc) { return smart_clip::run_single_clip_precision(in, doc); });
  }

  Result<void> precision() {
    auto reused = reuse_clip_step("single_clip_precision", kPrecisionCheckpointInvalid);
    // Same pattern as in caption_refinement(): the result is held back until the server has been
    // stopped.
    Result<void> done;
    if (!reused) {
      done = fail(reused.error());
    } else if (!*reused) {
      done = refine_precision();
    }
    stop_llm();
    // Must come after stop_llm(); a return before it would leave the local server running after a
    // failure.
    QV_TRY(done);
    // The last cancel test before project() writes its files.
    return cancel_test();
  }

  Result<DerivedProjectFiles> project() {
    QV_TRY(task_.report(0.99, "Building editable project"));
    std::vector<fs::path> outputs;
    for (std::string_view name : {"manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json",
                                  "single-clip-understanding.json", "sessions.json", "highlight-candidates.json",
                                  "event-timeline.json"}) {
      outputs.push_back(p_.at(name));
    }
    const ProjectIdentity identity{.work_dir = p_.work,
                                   .job_id = r_.local_id,
                                   .execution_id = execution_id_,
                                   .source_video = r_.source_video_path,
                                   .duration_sec = duration_sec_,
                                   .format = r_.production_preferences.reframe};
    // The writer sees outcome_ in its final state, whether the refined understanding was computed
    // in this run or read back from a checkpoint.
    return run_derived_artifacts_step(*store_, fingerprint_, outputs,
                                      [&] { return write_editable_project(identity, outcome_); });
  }

  // Sets both the number of speech workers and the stage parallelism of the smart clip. "custom"
  // also gets 1, since its speech recognition is local.
  std::size_t parallelism() const { return r_.recognition_mode == "tarnelcloud" ? 2 : 1; }

  const LocalAnalysisRequest& r_;
  const AnalysisTask& task_;
  const AnalysisParts& parts_;
  const WorkPaths p_;
  const AppConfig config_;
  const bool local_;
  std::string execution_id_;
  fs::path game_config_root_;
  std::string fingerprint_;
  // Empty until prepare() has opened it; the steps dereference it without a test.
  std::optional<LocalProgressStore> store_;
  bool has_audio_ = false;
  json::Value transcript_;
  double duration_sec_ = 1.0;
  std::vector<AnalysisFrame> frames_;
  std::size_t sampled_count_ = 0;
  game_scene::GameSceneOutput scenes_;
  LlmBackendChoice backend_;
  SmartClipOutcome outcome_;
  // Set by prepare_cpu_classifier() and emptied by the first request for a CPU session, so it
  // tells both classify() and the destructor whether a prepared session is still waiting.
  std::optional<JobHandle<std::unique_ptr<game_scene::ClassifierSession>>> cpu_session_ahead_;
  std::vector<JobHandle<void>> retiring_;
};

}  // namespace

Result<DerivedProjectFiles> run_local_analysis(const LocalAnalysisRequest& request, const AnalysisTask& task,
                                               const AnalysisParts& parts) {
  // The smart-clip stages and precision show the same frames many times.
  const smart_clip::FrameMemoScope frame_memo;
  // The temporary Run is destroyed before frame_memo, so the memo also covers the waits in its
  // destructor.
  return Run(request, task, parts).run();
}

}  // namespace qv::app
