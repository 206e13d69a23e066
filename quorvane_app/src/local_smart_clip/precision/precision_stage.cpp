/*
 * Decides which evidence of the clips in an understanding record is still weak, and asks the model
 * to fill it. Work comes in two passes: the clips are all planned first, then handled in order
 * while background workers extract frames for later ones. A clip that does not fail ends in one of
 * four ways: a stored analysis is merged again, reliable evidence is left alone, a lack of frames
 * is noted, or an answer is fitted, merged and recorded. Checkpoints and per-clip folders let a
 * repeated run reuse finished work.
 */
#include "local_smart_clip/precision/precision_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "local_analysis/analysis_json.h"
#include "local_analysis/core_binding.h"
#include "local_analysis/pipeline_input.h"
#include "local_analysis/step_runner.h"
#include "local_progress_store/local_progress_store.h"
#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/frame_files.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/precision/precision_clip.h"
#include "local_smart_clip/precision/precision_fitting.h"
#include "local_smart_clip/precision/precision_items.h"
#include "local_smart_clip/precision/precision_merge.h"
#include "local_smart_clip/precision/precision_request.h"
#include "quorvane/os_error.h"
#include "quorvane/runtime.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

// The bound is inclusive: 0.7 passes and 0.69 leaves a gap. A missing confidence does not pass.
constexpr double kConfident = 0.7;
constexpr std::size_t kMaxFrames = 30;
constexpr std::uint32_t kFocusedFrameSize = 1280;
constexpr const char* kDefaultModel = "gemma-4-e4b";

bool confident(const std::optional<double>& confidence) { return confidence && *confidence >= kConfident; }
bool has_interval(const EvidenceItem& item) { return item.source_end_ms > item.source_start_ms; }
bool reliable_region(const ClipEvidence& evidence, const std::string& group) {
  const auto it = evidence.regions.find(group);
  return it != evidence.regions.end() && std::any_of(it->second.begin(), it->second.end(), [](const EvidenceItem& item) {
           return item.is_object && item.has_box && confident(item.confidence);
         });
}

bool is_time_based(const std::string& gap) {
  return gap == "key_moment" || gap == "beats" || gap == "motion_profile" || gap == "reaction_windows";
}

// Restores the thread's previous language-model settings on every way out.
class SettingsScope {
 public:
  explicit SettingsScope(LlmRequestSettings previous) : previous_(std::move(previous)) {}
  ~SettingsScope() { restore_llm_settings(previous_); }
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;

 private:
  LlmRequestSettings previous_;
};

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

struct FrameSupply {
  std::vector<AnalysisFrame> frames;
  std::string source;
};

// The focused frames of the window, each extracted to a temporary name and
// renamed in time order, an existing frame used as it is; nothing when one
// extraction fails (the frames before it are kept).
std::optional<std::vector<AnalysisFrame>> focused_frames(const PrecisionStageInputs& in, const fs::path& dir,
                                                         double start, double end, int threads) {
  std::vector<AnalysisFrame> frames;
  std::vector<FrameFileShot> missing;
  for (const double t : focused_frame_times(start, end)) {
    const std::string name = focused_frame_name(t);
    const fs::path path = dir / name;
    // The final name appears after the extraction, so its existence is enough to reuse the
    // picture. A stopped run leaves the .partial.jpg name, which is not looked for here.
    if (!fs::exists(path)) missing.push_back({t, path, dir / (name.substr(0, name.size() - 4) + ".partial.jpg")});
    frames.push_back({t, path});
  }
  if (!make_frame_files(in.source_video, missing, kFocusedFrameSize, threads, in.extract_frame)) return std::nullopt;
  return frames;
}

struct FocusedPlan {
  fs::path dir;
  double start = 0.0;
  double end = 0.0;
};

// The focused frames of the clips that need them, extracted a few clips at a
// time on the run time's blocking pool while the earlier clips are asked.
class FramePrefetch {
 public:
  // plans_ is declared ahead of slots_, so it is filled by the time its size is read here; keep
  // that order.
  FramePrefetch(const PrecisionStageInputs& in, std::vector<std::optional<FocusedPlan>> plans)
      : in_(in), plans_(std::move(plans)), slots_(plans_.size()) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::count_if(plans_.begin(), plans_.end(), [](const auto& p) { return p.has_value(); }));
    if (wanted == 0) return;
    // Many clips under way on few threads each: a clip's key-frame intervals
    // are decoded side by side by the media core, and a decoder's threads
    // wait while it seeks or writes a picture, when the other clips' go on.
    const unsigned cpus = std::max(1U, std::thread::hardware_concurrency());
    // With 16 processors and 10 clips to extract, 16 / 3 gives 5 workers, and (16 + 4) / 5 gives 4
    // threads for each. The clamp keeps one worker on a machine with fewer than three processors.
    const std::size_t workers = std::min<std::size_t>(wanted, std::clamp(cpus / 3, 1U, 8U));
    threads_ = static_cast<int>((cpus + workers - 1) / workers);
    for (std::size_t w = 0; w < workers; ++w) {
      workers_.push_back(Runtime::global().spawn_blocking([this] { drain(); }));
    }
  }
  // The workers use this object, so they must be finished before its members go. The wait covers
  // extractions already begun; clips not yet started are skipped through stop_.
  ~FramePrefetch() {
    stop_ = true;
    for (auto& worker : workers_) (void)worker.wait();
  }
  FramePrefetch(const FramePrefetch&) = delete;
  FramePrefetch& operator=(const FramePrefetch&) = delete;

  // The clip's frames once extracted (nothing when one extraction failed);
  // a clip without a plan is extracted here.
  std::optional<std::vector<AnalysisFrame>> take(std::size_t i, const FocusedPlan& plan) {
    // Reached when a plan counted as reusable but its analysis.json could no longer be read in
    // run_clip, so no worker was given the clip.
    if (!plans_[i]) return focused_frames(in_, plan.dir, plan.start, plan.end, 0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return slots_[i].done; });
    if (slots_[i].error) std::rethrow_exception(slots_[i].error);
    // The frames are moved out, so take can serve a clip once.
    return std::move(slots_[i].frames);
  }

 private:
  struct Slot {
    bool done = false;
    std::optional<std::vector<AnalysisFrame>> frames;
    std::exception_ptr error;
  };

  // The atomic counter hands an index to one worker, in clip order, so the clips asked first are
  // begun first. stop_ is read between clips, not during one.
  void drain() {
    for (std::size_t i = next_++; i < plans_.size() && !stop_; i = next_++) {
      if (!plans_[i]) continue;
      Slot slot;
      try {
        std::error_code ec;
        fs::create_directories(plans_[i]->dir, ec);
        slot.frames = focused_frames(in_, plans_[i]->dir, plans_[i]->start, plans_[i]->end, threads_);
      } catch (...) {
        // Without this the slot would stay unfinished and take would wait on it without end; the
        // exception is thrown again there, on the asking thread.
        slot.error = std::current_exception();
      }
      slot.done = true;
      const std::lock_guard lock(mutex_);
      slots_[i] = std::move(slot);
      done_.notify_all();
    }
  }

  const PrecisionStageInputs& in_;
  const std::vector<std::optional<FocusedPlan>> plans_;
  std::vector<Slot> slots_;
  std::vector<JobHandle<void>> workers_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  int threads_ = 1;
  std::mutex mutex_;
  std::condition_variable done_;
};


void append_note(Json& clip, const char* note) {
  Json diagnostics = clip.contains("diagnostics") && clip["diagnostics"].is_array() ? clip["diagnostics"] : Json::array();
  diagnostics.push_back(note);
  clip["diagnostics"] = std::move(diagnostics);
}

struct ClipRun {
  const PrecisionStageInputs* in = nullptr;
  const app::LocalProgressStore* store = nullptr;
  fs::path root;
  std::string model;
};

// The raw answer has a checkpoint of its own under key + "/request". If a run stops after
// response.json was recorded but before the analysis was, the next run with the same fingerprint
// fits the stored answer without asking the model again. A stored value that is no object is
// passed over and the request is made.
Result<Json> clip_answer(const ClipRun& run, const Json& clip, const std::string& clip_id, const std::string& key,
                         const std::string& fingerprint, const fs::path& response, const FrameSupply& supply,
                         const std::vector<std::string>& gaps) {
  const std::string request_key = key + "/request";
  if (app::load_step_checkpoint(*run.store, request_key, fingerprint, {response}))
    if (auto stored = read_json_if_present(response); stored && stored->is_object()) return std::move(*stored);
  const LlmRequestServices& services = run.in->llm_services ? *run.in->llm_services : default_llm_request_services();
  return app::run_clip_precision_step(*run.store, request_key, fingerprint, clip_id, response,
                                      [&](const std::string& request_id) {
                                        return request_clip_precision(run.in->base_url, request_id, supply.frames,
                                                                      run.in->game_name, clip, gaps, services);
                                      });
}

// The request, fitting, merge and record of one clip that has gaps and frames.
Result<void> analyse_clip(const ClipRun& run, Json& clip, const std::string& clip_id, const std::string& key,
                          const std::string& fingerprint, const fs::path& clip_dir, const FrameSupply& supply,
                          const std::vector<std::string>& gaps) {
  QV_TRY_ASSIGN(Json analysis,
                clip_answer(run, clip, clip_id, key, fingerprint, clip_dir / "response.json", supply, gaps));
  fit_precision_answer_to_clip(analysis, clip);
  // The merge reads the requested fields and the status from the analysis, so the outcome is
  // written into it first. The status starts as complete and is corrected below, once the merged
  // clip shows what is still open.
  set_record_members(analysis, PrecisionOutcome{gaps, "complete"});
  set_record_members(analysis, PrecisionFrames{supply.source, supply.frames.size(), frame_interval_ms(supply.frames),
                                               run.model});
  merge_precision_into_clip(clip, analysis);

  // The gaps are judged again on the merged clip and narrowed to those asked for. If beats and
  // facecam were asked for and the clip then holds a single beat, beats stays open: the status
  // turns to incomplete_response and beats_unavailable joins the diagnostics.
  std::vector<std::string> unresolved;
  for (const std::string& gap : clip_evidence_gaps(clip))
    if (std::find(gaps.begin(), gaps.end(), gap) != gaps.end()) unresolved.push_back(gap);
  if (!unresolved.empty()) {
    analysis["status"] = "incomplete_response";
    analysis["unresolved_fields"] = unresolved;
    Json diagnostics = clip["diagnostics"].is_array() ? clip["diagnostics"] : Json::array();
    diagnostics.push_back("precision_incomplete_response");
    for (const std::string& field : unresolved) diagnostics.push_back(field + "_unavailable");
    sort_unique_text_list(diagnostics);
    clip["diagnostics"] = std::move(diagnostics);
  }
  // Replaces the copy stored by the merge, which was taken before the status could change.
  clip["precision"] = analysis;
  const fs::path analysis_path = clip_dir / "analysis.json";
  // The file is written before its checkpoint is recorded, so a failed write leaves no new
  // checkpoint behind.
  QV_TRY(app::write_pretty_json_file(analysis_path, analysis));
  return app::adopt_existing_step_outputs(*run.store, key, fingerprint, {analysis_path});
}

// What a clip needs, decided before any clip is asked.
struct ClipPlan {
  std::string clip_id;
  std::string key;
  std::string fingerprint;
  fs::path clip_dir;
  std::vector<std::string> gaps;
  bool reusable = false;
  double start = 0.0;
  double end = 0.0;

  bool wants_focused_frames() const {
    return !reusable && std::any_of(gaps.begin(), gaps.end(), is_time_based);
  }
};

// The source records where the pictures came from: focused_extract, preprocess when no time-based
// gap called for an extraction, or preprocess_fallback when one failed. The last two take the
// input frames inside the window, thinned to kMaxFrames.
Result<FrameSupply> supply_frames(const PrecisionStageInputs& in, const ClipPlan& plan, FramePrefetch& prefetch,
                                  std::size_t i) {
  std::string fallback = "preprocess";
  if (std::any_of(plan.gaps.begin(), plan.gaps.end(), is_time_based)) {
    QV_TRY(make_dirs(plan.clip_dir / "frames"));
    if (auto focused = prefetch.take(i, {plan.clip_dir / "frames", plan.start, plan.end}))
      return FrameSupply{std::move(*focused), "focused_extract"};
    fallback = "preprocess_fallback";
  }
  return FrameSupply{subsample_frames(frames_in_window(in.frames, plan.start, plan.end), kMaxFrames), fallback};
}

// Must see the clip before it is merged into, as the fingerprint covers the whole clip; planned
// afterwards, an unchanged input would no longer match its checkpoint. Clips are planned in order,
// so the first one with an id keeps the plain slug and a repeat gets its position added.
ClipPlan plan_clip(const ClipRun& run, const Json& clip, std::size_t i, std::set<std::string>& slugs) {
  const PrecisionStageInputs& in = *run.in;
  ClipPlan plan;
  const PrecisionClip bounds = read_precision_clip(clip);
  plan.clip_id = bounds.clip_id;
  std::string slug = app::clip_step_slug(plan.clip_id);
  if (!slugs.insert(slug).second) {  // a repeated id must not share another clip's folder and rows
    slug += "-" + numbered_id("", i + 1);
    slugs.insert(slug);
  }
  plan.clip_dir = run.root / slug;
  plan.gaps = clip_evidence_gaps(clip);
  // A change in these values makes stored work stale. The prompt and schema are not among them, so
  // rewording those leaves stored answers in use.
  plan.fingerprint = app::fingerprint_hex(
      Json{{"clip", clip},
           {"context_tokens", in.context_tokens ? Json(*in.context_tokens) : Json(nullptr)},
           {"game_name", in.game_name},
           {"gaps", plan.gaps},
           {"model", run.model}});
  plan.key = "single_clip_precision/" + slug;
  const fs::path analysis_path = plan.clip_dir / "analysis.json";
  plan.reusable = fs::is_regular_file(plan.clip_dir / "response.json") &&
                  read_json_if_present(analysis_path).has_value() &&
                  app::load_step_checkpoint(*run.store, plan.key, plan.fingerprint, {analysis_path});
  plan.start = static_cast<double>(bounds.source_start_ms) / 1000.0;
  plan.end = static_cast<double>(bounds.source_end_ms.value_or(0)) / 1000.0;
  return plan;
}

Result<void> run_clip(const ClipRun& run, Json& clip, const ClipPlan& plan, std::size_t i, std::size_t n,
                      FramePrefetch& prefetch) {
  const PrecisionStageInputs& in = *run.in;
  // Looked at once for a clip, before its work starts. Clips handled earlier keep their changes.
  if (in.is_cancelled && in.is_cancelled()) return std::unexpected(std::string("cancelled"));
  QV_TRY(make_dirs(plan.clip_dir));
  // The stored analysis already holds its final status, so the merge alone brings back the notes
  // of an incomplete answer. If the file can no longer be read, the clip goes on to the steps
  // below.
  if (plan.reusable) {
    if (auto stored = read_json_if_present(plan.clip_dir / "analysis.json")) {
      merge_precision_into_clip(clip, *stored);
      return {};
    }
  }
  if (plan.gaps.empty()) {
    // Coverage gets precision_analysis false here, the opposite of what a merge writes, so a
    // skipped clip can be told from an analysed one.
    clip["precision"] = record_value(PrecisionOutcome{{}, "skipped_reliable_evidence"});
    if (!clip.contains("evidence_coverage") || !clip["evidence_coverage"].is_object())
      clip["evidence_coverage"] = Json::object();
    clip["evidence_coverage"]["precision_analysis"] = false;
    return app::adopt_existing_step_outputs(*run.store, plan.key, plan.fingerprint, {});
  }
  // The fraction starts at 0.95 and stays under 0.985: the second of four clips reports 0.95 +
  // 0.035 / 4 = 0.95875.
  if (in.progress != nullptr)
    QV_TRY(report_stage_progress(*in.progress,
                                 0.95 + 0.035 * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(n, 1)),
                                 "Refining clip evidence " + std::to_string(i + 1) + "/" + std::to_string(n)));
  QV_TRY_ASSIGN(const FrameSupply supply, supply_frames(in, plan, prefetch, i));
  if (supply.frames.empty()) {
    clip["precision"] = record_value(PrecisionOutcome{plan.gaps, "skipped_no_frames"});
    append_note(clip, "precision_frames_unavailable");
    return app::adopt_existing_step_outputs(*run.store, plan.key, plan.fingerprint, {});
  }
  return analyse_clip(run, clip, plan.clip_id, plan.key, plan.fingerprint, plan.clip_dir, supply, plan.gaps);
}

// A path ending in a separator has an empty last part and gives no id: /work/t7 gives t7, while
// /work/t7/ gives nothing.
std::optional<std::string> task_id_of(const fs::path& work_dir) {
  const std::string last = work_dir.filename().string();
  if (last.empty() || !is_valid_utf8(last)) return std::nullopt;
  return last;
}

}  // namespace

// The order of the gaps is fixed and enters the fingerprint, so reordering them makes stored
// analyses stale. A check flag excuses a missing key moment, region or reaction window, but not
// missing beats or motion. A key moment at 0.65 without key_moment_checked is a gap.
std::vector<std::string> clip_evidence_gaps(const Json& clip) {
  const ClipEvidence evidence = read_clip_evidence(clip);
  const auto checked = [&](const std::string& flag) { return evidence.coverage.contains(flag); };
  std::vector<std::string> gaps;
  if (!(evidence.has_key_moment && confident(evidence.key_moment_confidence)) && !checked("key_moment_checked"))
    gaps.push_back("key_moment");
  const auto& beats = evidence.beats;
  // One weak or empty beat reopens the whole list, unlike regions, where one good box is enough.
  if (!(beats && beats->size() >= 2 && std::all_of(beats->begin(), beats->end(), [](const EvidenceItem& b) {
          return has_interval(b) && confident(b.confidence);
        })))
    gaps.push_back("beats");
  const std::pair<const char*, const char*> regions[] = {{"facecam", "facecam"}, {"gameplay", "gameplay_region"},
                                                         {"map", "map_region"}, {"target", "target_roi"}};
  for (const auto& [region, gap] : regions)
    if (!reliable_region(evidence, region) && !checked(std::string(region) + "_checked")) gaps.push_back(gap);
  const auto& motion = evidence.motion_profile;
  if (!(motion && !motion->empty() && std::all_of(motion->begin(), motion->end(), [](const EvidenceItem& m) {
          return has_interval(m) && m.is_object && m.intensity.has_value();
        })))
    gaps.push_back("motion_profile");
  const auto& reactions = evidence.reaction_windows;
  if (!(reactions && !reactions->empty()) && !checked("reaction_checked")) gaps.push_back("reaction_windows");
  return gaps;
}

std::vector<AnalysisFrame> frames_in_window(const std::vector<AnalysisFrame>& frames, double start_sec,
                                            double end_sec) {
  std::vector<AnalysisFrame> out;
  for (const AnalysisFrame& frame : frames)
    if (start_sec <= frame.time_sec && frame.time_sec <= end_sec) out.push_back(frame);
  return out;
}

// Zero padding to twelve characters makes the names sort in time order: 12.5 gives
// frame-00000012.500.jpg. focused_frames cuts the last four characters, so the ending must keep
// that length.
std::string focused_frame_name(double time_sec) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "frame-%012.3f.jpg", time_sec);
  return buffer;
}

std::vector<double> focused_frame_times(double start_sec, double end_sec) {
  const double raw = std::ceil((end_sec - start_sec) * 4.0);
  const std::uint64_t steps = raw > 0.0 ? static_cast<std::uint64_t>(raw) : 0;
  const std::uint64_t count = std::clamp<std::uint64_t>(steps, 1, kMaxFrames);
  std::vector<double> times;
  for (std::uint64_t k = 0; k < count; ++k) {
    // From two steps up, count is at least 2 as well, so the divisor is not zero; a single step
    // takes the other branch.
    const double offset = steps >= 2 ? 0.25 * static_cast<double>(k * (steps - 1) / (count - 1)) : 0.0;
    times.push_back(std::min(start_sec + offset, end_sec));
  }
  return times;
}

// Takes the median distance, so one long pause among many even gaps does not shift it. Gaps of 250
// and 500 ms give (250 + 500 + 1) / 2 = 375, with halves rounded up. Frames with an equal or
// falling time add no gap, and without a gap there is no interval.
std::optional<std::uint64_t> frame_interval_ms(const std::vector<AnalysisFrame>& frames) {
  std::vector<std::uint64_t> gaps;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double gap = std::round((frames[i].time_sec - frames[i - 1].time_sec) * 1000.0);
    if (gap > 0.0) gaps.push_back(static_cast<std::uint64_t>(gap));
  }
  if (gaps.empty()) return std::nullopt;
  std::sort(gaps.begin(), gaps.end());
  const std::size_t mid = gaps.size() / 2;
  return gaps.size() % 2 == 1 ? gaps[mid] : (gaps[mid - 1] + gaps[mid] + 1) / 2;
}

Result<void> run_single_clip_precision(const PrecisionStageInputs& inputs, Json& understanding) {
  // Declared first so that it is destroyed last, after the workers are joined. A timeout of 5 is
  // raised to 10, and one of 9000 is cut to 7200.
  const SettingsScope scope(install_llm_settings(inputs.api_key, inputs.model, task_id_of(inputs.work_dir),
                                                 inputs.context_tokens, std::clamp<std::uint64_t>(inputs.timeout_sec, 10, 7200),
                                                 std::min<std::uint32_t>(inputs.retries, 10)));
  const fs::path root = inputs.work_dir / "single-clip-precision";
  QV_TRY(make_dirs(root));
  QV_TRY_ASSIGN(const app::LocalProgressStore store, app::open_progress_store(inputs.work_dir / "smart-clip.sqlite3"));
  if (!understanding.is_object() || !understanding.contains("clips") || !understanding["clips"].is_array()) return {};
  Json& clips = understanding["clips"];
  const std::string model = inputs.model && !inputs.model->empty() ? *inputs.model : kDefaultModel;
  const ClipRun run{&inputs, &store, root, model};
  std::set<std::string> slugs;
  std::vector<ClipPlan> plans;
  std::vector<std::optional<FocusedPlan>> focused;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    plans.push_back(plan_clip(run, clips[i], i, slugs));
    const ClipPlan& p = plans.back();
    focused.push_back(p.wants_focused_frames() ? std::optional(FocusedPlan{p.clip_dir / "frames", p.start, p.end})
                                               : std::nullopt);
  }
  // Built once the plans are complete. An early return from the loop below also destroys it, which
  // waits for the running extractions.
  FramePrefetch prefetch(inputs, std::move(focused));
  // The first clip to fail ends the stage with its error; changes made to the clips before it stay
  // in the record.
  for (std::size_t i = 0; i < clips.size(); ++i) QV_TRY(run_clip(run, clips[i], plans[i], i, clips.size(), prefetch));
  return {};
}

}  // namespace qv::smart_clip
