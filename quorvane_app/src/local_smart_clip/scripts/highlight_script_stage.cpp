/*
 * Turns each session's candidates into scored highlights, reusing batch answers stored by an
 * earlier run and asking the scorer for the rest. Answers are paired with their batches by index,
 * so their order has to hold from the workers to the validation. Each session's list is then
 * filtered by threshold, sorted by start, merged, extended past cut words, sorted by score and
 * cut. That order matters: merging and extending compare neighbours in time, while the cut keeps
 * the front of a score-sorted list.
 */
#include "local_smart_clip/scripts/highlight_script_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/evidence/highlight_candidates.h"
#include "local_smart_clip/game/guidance_texts.h"
#include "local_smart_clip/scripts/highlight_collectors.h"
#include "local_smart_clip/validation/highlight_timeline.h"
#include "local_smart_clip/validation/highlight_validation.h"
#include "quorvane/os_error.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

namespace fs = std::filesystem;

constexpr double kStrongScore = 0.65;
constexpr std::size_t kKeptAtLeast = 10;
// A word that seems to last longer than this past the cut is a timing fault
// of the transcript, not speech the clip must keep.
constexpr double kWordTailReachSec = 2.0;

std::string padded(std::size_t n) { return numbered_id("", n); }

// One session's shared, read-only context of its batches.
struct SessionRun {
  // Both pointers borrow the arguments of generate_highlight_script, which sets them for every
  // session, so the batch functions use them without a null check.
  const HighlightScriptInputs* inputs = nullptr;
  const HighlightBatchScorer* scorer = nullptr;
  fs::path batch_dir;
  std::size_t number = 1;  // position + 1
  GameSession session;
  std::string game_name;
  std::string strategy;
  std::string guidance;
};

fs::path batch_file(const SessionRun& run, std::size_t batch_number) {
  // The name holds only the session and batch positions. A stored answer is therefore found again
  // by position, and a work folder must keep the same sessions and candidates for its files to
  // fit.
  return run.batch_dir / ("session-" + padded(run.number) + "-batch-" + padded(batch_number) + ".json");
}

std::optional<Json> stored_batch_answer(const SessionRun& run, std::size_t batch_number) {
  auto stored = read_json_if_present(batch_file(run, batch_number));
  // A stored answer of the wrong shape counts as absent, so the batch is asked again and written
  // to the same file.
  if (stored && is_usable_batch_answer(*stored)) return stored;
  return std::nullopt;
}

// The frame images of a batch's candidates, made while the one before is
// asked (see FrameImagePrefetch); none for a batch whose answer is stored.
std::vector<std::unique_ptr<FrameImagePrefetch>> prefetch_batch_images(const SessionRun& run,
                                                                       const HighlightBatch& batch,
                                                                       std::size_t batch_number) {
  std::vector<std::unique_ptr<FrameImagePrefetch>> made;
  if (stored_batch_answer(run, batch_number)) return made;
  const std::size_t budget = llm_frame_budget();
  for (const HighlightCandidate& candidate : batch) {
    // The frames are captured by reference, which holds because the prefetches live in
    // answer_batches and end before the inputs do. The times and the budget are copied.
    made.push_back(std::make_unique<FrameImagePrefetch>([&frames = run.inputs->frames, start = candidate.start_sec,
                                                         end = candidate.end_sec, budget] {
      return select_window_frames(frames, start, end, budget);
    }));
  }
  return made;
}

Result<Json> answer_batch(const SessionRun& run, const HighlightBatch& batch, std::size_t batch_number) {
  if (auto stored = stored_batch_answer(run, batch_number)) return std::move(*stored);
  const fs::path file = batch_file(run, batch_number);
  const HighlightScriptInputs& in = *run.inputs;
  // The fields are filled by position, so this list must follow the declaration order of
  // HighlightBatchRequest.
  HighlightBatchRequest request{in.endpoint,
                                "highlight_script_session_" + padded(run.number) + "_batch_" + padded(batch_number),
                                run.game_name,
                                {run.session},
                                batch,
                                &in.frames,
                                &in.transcript,
                                &in.event_timeline,
                                run.strategy,
                                in.source_duration_sec,
                                run.guidance};
  // A failed request returns here before anything is written, so a later run finds no new answer
  // file for this batch and asks again.
  QV_TRY_ASSIGN(Json answer, (*run.scorer)(request));
  // Each answer is stored as soon as it arrives, so a later batch that fails does not lose it.
  QV_TRY(write_stage_json(file, answer));
  return answer;
}

Result<std::vector<Json>> answer_batches(const SessionRun& run, const std::vector<HighlightBatch>& batches,
                                         ScriptBatchContext progress) {
  std::vector<Json> answers;
  // A parallelism of 0 counts as 1; a step of 0 would keep the chunk loop from ever advancing.
  const std::size_t p = std::max<std::size_t>(run.inputs->parallelism, 1);
  std::vector<std::unique_ptr<FrameImagePrefetch>> next;
  for (std::size_t chunk = 0; chunk < batches.size(); chunk += p) {
    // With 5 batches and p = 2 the chunks are [0, 2), [2, 4) and [4, 5).
    const std::size_t chunk_end = std::min(chunk + p, batches.size());
    if (p == 1) {
      // Replacing the prefetch waits for this batch's images.
      next = chunk + 1 < batches.size() ? prefetch_batch_images(run, batches[chunk + 1], chunk + 2)
                                        : std::vector<std::unique_ptr<FrameImagePrefetch>>{};
      QV_TRY_ASSIGN(Json answer, answer_batch(run, batches[chunk], chunk + 1));
      answers.push_back(std::move(answer));
    } else {
      StageWorkers workers;
      // The index is captured by value because the loop changes it while workers run. Joining
      // inside the loop body keeps at most p batches in flight.
      for (std::size_t i = chunk; i < chunk_end; ++i)
        workers.start([&run, &batches, i] { return answer_batch(run, batches[i], i + 1); });
      QV_TRY_ASSIGN(std::vector<Json> chunk_answers, workers.join_all());
      // The caller reads answers[b] as the answer to batches[b], so the joined answers are
      // appended in the order they are handed back.
      for (Json& answer : chunk_answers) answers.push_back(std::move(answer));
    }
    QV_TRY(report_script_batch_progress(progress, answers.size()));
  }
  return answers;
}

std::string batch_summary(const Json& answer) {
  // A blank summary becomes an empty string, which the caller skips; any other text is returned
  // untrimmed.
  const auto summary = text_of(answer, "summary");
  return summary && !trim_unicode_white_space(*summary).empty() ? *summary : std::string();
}

// The winner's text comes first and the loser's is added only if it says something new: "triple
// kill" and "kill" give "triple kill", while "ace" and "clutch" give "ace; clutch".
std::string merged_text(const Json& winner, const Json& loser, std::string_view key) {
  const std::string w(trim_unicode_white_space(text_of(winner, key).value_or("")));
  const std::string l(trim_unicode_white_space(text_of(loser, key).value_or("")));
  if (w.empty()) return l;
  if (l.empty() || w.find(l) != std::string::npos) return w;
  return w + "; " + l;
}

Json merged_pair(const Json& last, const Json& h) {
  // The strict comparison lets the earlier highlight win a tie. Merging 10-20 s at 0.5 with 18-30
  // s at 0.8 gives 10-30 s with the second one's other fields.
  const bool h_wins = highlight_score_value(last) < highlight_score_value(h);
  const Json& winner = h_wins ? h : last;
  const Json& loser = h_wins ? last : h;
  Json merged = winner;
  const TimeRange a = time_range_or(last, {});
  const TimeRange b = time_range_or(h, {});
  const double start = std::min(a.start_sec, b.start_sec);
  const double end = std::max(a.end_sec, b.end_sec);
  set_time_range(merged, {start, end});
  merged["time_range"] = clock_label(start) + "-" + clock_label(end);
  // A score key found in neither highlight stays absent; one found in just one of them is kept
  // even if that one lost.
  for (const char* key : {"highlight_score", "score", "confidence"})
    if (last.contains(key) || h.contains(key))
      merged[key] = std::max(number_or(last, key, 0.0), number_or(h, key, 0.0));
  for (const char* key : {"reason", "evidence_summary"}) merged[key] = merged_text(winner, loser, key);
  return merged;
}

}  // namespace

double highlight_score_threshold(std::string_view task_strategy) {
  const std::string strategy = ascii_lower(trim_unicode_white_space(task_strategy));
  const bool generic =
      strategy.empty() || strategy == "sliding_window" || strategy == "legacy_generic" || strategy == "auto";
  return generic ? 0.4 : 0.65;
}

std::vector<Json> merge_overlapping_highlights(const std::vector<Json>& sorted_by_start) {
  std::vector<Json> out;
  for (const Json& h : sorted_by_start) {
    // The comparison uses the merged end so far, which is how chains join: 0-10, 8-15 and 14-20
    // become one 0-20. Highlights that only touch, such as 0-10 and 10-15, stay apart.
    if (!out.empty() && time_range_or(h, {}).start_sec < time_range_or(out.back(), {}).end_sec)
      out.back() = merged_pair(out.back(), h);
    else
      out.push_back(h);
  }
  return out;
}

void end_after_cut_words(std::vector<Json>& sorted_by_start, const Json& transcript, double source_duration_sec) {
  // Gives null for a non-object, a missing key or a value that is not an array, so malformed parts
  // of the transcript are passed over.
  const auto list = [](const Json& object, const char* key) -> const Json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
  };
  const Json* segments = list(transcript, "segments");
  if (segments == nullptr) return;
  for (std::size_t i = 0; i < sorted_by_start.size(); ++i) {
    Json& h = sorted_by_start[i];
    const auto [start, end] = time_range_of(h);
    double limit = std::numeric_limits<double>::infinity();
    // If the next start is not a number the limit falls back to this highlight's own end, which
    // rules out an extension.
    if (i + 1 < sorted_by_start.size()) limit = number_or(sorted_by_start[i + 1], "start_sec", end);
    if (source_duration_sec > 0.0) limit = std::min(limit, source_duration_sec);
    double new_end = end;
    for (const Json& segment : *segments) {
      const Json* words = list(segment, "words");
      if (words == nullptr) continue;
      for (const Json& word : *words) {
        // A missing time becomes NaN, which makes the comparisons below false, so that word is
        // ignored.
        const double word_start = number_or(word, "start", NAN);
        const double word_end = number_or(word, "end", NAN);
        // For an end of 20.0 and a word from 19.7 to 20.4 the new end is 20.4, or 20.3 if the
        // limit is 20.3. A word ending at 22.5 is ignored, being 2.5 s past the cut.
        if (word_start < end && word_end > end && word_end - end <= kWordTailReachSec)
          new_end = std::max(new_end, std::min(word_end, limit));
      }
    }
    // A limit lying before the end leaves new_end unchanged, so a highlight is never shortened
    // here.
    if (!(new_end > end)) continue;
    h["end_sec"] = round_decimals(new_end, 3);
    if (h.contains("time_range")) h["time_range"] = clock_label(start) + "-" + clock_label(new_end);
  }
}

void cut_session_highlights(std::vector<Json>& sorted_by_score) {
  if (sorted_by_score.size() < kKeptAtLeast) return;
  const auto strong = static_cast<std::size_t>(std::count_if(
      sorted_by_score.begin(), sorted_by_score.end(),
      [](const Json& h) { return highlight_score_value(h) >= kStrongScore; }));
  // Fourteen highlights with twelve strong ones are cut to 12, and with four strong ones to 10.
  // Resizing drops the tail, which is why the list must be sorted by score.
  sorted_by_score.resize(std::min(sorted_by_score.size(), std::max(kKeptAtLeast, strong)));
}

bool is_usable_batch_answer(const Json& answer) {
  // An empty array is a usable answer too: it means nothing was found, and the batch is not asked
  // again.
  if (answer.is_array()) return true;
  if (!answer.is_object()) return false;
  for (const char* key : {"highlights", "highlighted_candidates"})
    if (const auto it = answer.find(key); it != answer.end() && it->is_array()) return true;
  return false;
}

Result<Json> generate_highlight_script(const HighlightScriptInputs& inputs, const HighlightBatchScorer& scorer) {
  const fs::path batch_dir = inputs.work_dir / "highlight-script-batches";
  std::error_code ec;
  fs::create_directories(batch_dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  const double threshold = highlight_score_threshold(inputs.task_strategy);
  // Stands in for a missing reporter, so the batch loop can report without a null check. It is
  // static because the context keeps only its address.
  static const ProgressReporter kSilent{[](std::string_view, double, std::string_view) -> Result<void> { return {}; }};
  ScriptBatchContext progress{inputs.progress != nullptr ? inputs.progress : &kSilent, 0,
                              std::max<std::size_t>(inputs.candidates.size(), 1)};

  std::vector<Json> all_highlights;
  Json session_entries = Json::array();
  std::string summary;
  for (std::size_t i = 0; i < inputs.sessions.size(); ++i) {
    const GameSession& session = inputs.sessions[i];
    // A session without a game name is asked about as "generic", and one beyond the end of the
    // strategy list as "sliding_window".
    SessionRun run{&inputs, &scorer, batch_dir, i + 1, session,
                   string_value(session.game_name).value_or("generic"),
                   i < inputs.session_strategies.size() ? inputs.session_strategies[i] : "sliding_window",
                   resolve_session_guidance(session).highlight};
    const std::vector<HighlightBatch> batches = batch_per_candidate(candidates_of_session(inputs.candidates, i));
    QV_TRY_ASSIGN(std::vector<Json> answers, answer_batches(run, batches, progress));

    std::vector<Json> highlights;
    // answer_batches returns either an error or one answer for each batch, so b indexes both
    // lists.
    for (std::size_t b = 0; b < batches.size(); ++b) {
      if (std::string text = batch_summary(answers[b]); !text.empty()) summary += (summary.empty() ? "" : " ") + text;
      const std::vector<Json> batch = candidate_values(batches[b]);
      // The context points at the local batch values, so both must live until the collection below
      // is done.
      const HighlightValidationContext context{&batch, &inputs.event_timeline, &inputs.transcript, threshold, i};
      collect_validated_highlights([&context](Json h) { return validate_highlight(context, std::move(h)); },
                                   collect_highlight_objects(answers[b]), highlights);
    }
    // Filtering comes before merging, so a highlight below the threshold cannot stretch a kept
    // one.
    retain_highlights_at_threshold(highlights, threshold);
    sort_by_start_sec(highlights);
    highlights = merge_overlapping_highlights(highlights);
    // Runs after the merge because each highlight's limit is the start of the next one left in the
    // list.
    end_after_cut_words(highlights, inputs.transcript, inputs.source_duration_sec);
    sort_by_rank_score_desc(highlights);
    cut_session_highlights(highlights);

    append_session_highlights(all_highlights, highlights);
    // The session index is written counting from 1, while the validation context gets it from 0.
    // The answers are stored beside the highlights as they were before validation.
    session_entries.push_back(
        Json{{"session_index", i + 1}, {"script", Json{{"highlights", highlights}, {"raw_batches", answers}}}});
    // Moves the progress base for the next session: after a first session of 3 batches, the second
    // one's counts are added to 3.
    progress.finished_before += batches.size();
  }
  return Json{{"highlights", all_highlights}, {"raw", Json{{"sessions", session_entries}}}, {"summary", summary}};
}

}  // namespace qv::smart_clip
