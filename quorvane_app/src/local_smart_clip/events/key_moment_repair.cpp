/*
 * Decides which localized events need a second look at their decisive instant and gathers the
 * pictures for it. Raw events are normalised first, and from then on a target is known by its
 * position in the normalised list, which also names its frame files. Frames are cut from the
 * source video over each target's focus span, with analysis frames as the fallback, and then go to
 * the model exchange. Without targets or without pictures the normalised events are returned as
 * they are.
 */
#include "local_smart_clip/events/key_moment_repair.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "local_analysis/core_binding.h"
#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/events/event_vocabulary.h"
#include "local_smart_clip/events/key_moment_repair_request.h"
#include "local_smart_clip/events/localized_events.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "quorvane/os_error.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

// Lower-case pieces searched as substrings in lowered evidence text; the stem "eliminat" covers
// both "eliminated" and "elimination".
constexpr std::string_view kDecisiveWords[] = {"kill",      "eliminat", "knock", "finish", "squad wipe",
                                               "team wipe", "death",    "died",  "downed"};

std::string text_or_empty(const Json& event, std::string_view key) {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The focused frames of the targets, or nothing when a cut failed.
std::optional<std::vector<AnalysisFrame>> focused_frames(const RepairInputs& in, const fs::path& folder,
                                                         const std::vector<std::size_t>& targets,
                                                         const std::vector<Json>& events, const TimeRange& window) {
  std::vector<AnalysisFrame> frames;
  std::vector<FrameFileShot> missing;
  for (std::size_t target : targets) {
    const TimeRange span = focus_span(events[target], window);
    // Both ends count, so a full span from 18 to 30 gives 25 frames. The cap is shared by the
    // targets: after one full span, 23 frames remain for those that follow.
    for (double t = span.start_sec; !(t > span.end_sec) && frames.size() < kMaxFocusedFrames; t += kFocusStepSec) {
      const fs::path path = folder / focused_frame_name(target, t);
      std::error_code ec;
      // A frame cut by an earlier run is reused. It still joins the frame list below, while only
      // absent files are queued for cutting.
      if (!fs::is_regular_file(path, ec)) {
        fs::path partial = path;
        partial += ".partial.jpg";
        missing.push_back({t, path, partial});
      }
      frames.push_back({t, path});
    }
  }
  if (!make_frame_files(in.source_video, missing, kFocusedFrameSize, 0, in.extract)) return std::nullopt;
  return frames;
}

}  // namespace

ThumbnailExtractor core_thumbnail_extractor() {
  return [](const fs::path& video, const fs::path& output, double time_sec, std::uint32_t size) {
    return app::core_extract_thumbnail(video, output, time_sec, size);
  };
}

bool needs_key_moment_repair(const Json& event) {
  const std::string type = text_or_empty(event, "event_type");
  bool candidate = is_decisive_event_type(type);
  // The vague types "other" and "combat" qualify only if their evidence mentions a decisive
  // outcome. Remaining types, such as "setup" or "movement", are passed over whatever their
  // evidence says.
  if (!candidate && (type == "other" || type == "combat")) {
    const std::string evidence =
        ascii_lower(text_or_empty(event, "visual_evidence") + " " + text_or_empty(event, "asr_evidence"));
    candidate = std::ranges::any_of(kDecisiveWords,
                                    [&](std::string_view word) { return evidence.find(word) != std::string::npos; });
  }
  if (!candidate) return false;
  const auto km = event.find("key_moment");
  if (km == event.end() || !km->is_object()) return true;
  const auto time = number_field(*km, "time_sec");
  const double start = number_field(event, "start_sec").value_or(0.0);
  const double end = number_field(event, "end_sec").value_or(0.0);
  const auto confidence = number_field(*km, "confidence");
  // Written as the negation of everything a good key moment must satisfy, so an absent number also
  // leads to repair. For an event from 10 to 20, a moment at 20 is accepted and one at 20.5 is
  // not. Accepted repairs meet the same confidence limit and range, so they would not be picked
  // again.
  return !(time && start <= *time && *time <= end && confidence && *confidence >= kMinimumRepairConfidence);
}

std::vector<std::size_t> select_repair_targets(const std::vector<Json>& events) {
  std::vector<std::size_t> targets;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (needs_key_moment_repair(events[i])) targets.push_back(i);
  }
  return targets;
}

TimeRange focus_span(const Json& event, const TimeRange& window) {
  const double s = number_field(event, "start_sec").value_or(0.0);
  const double e = number_field(event, "end_sec").value_or(s);
  // Only events longer than 12 s are shortened, from the front, as the outcome is looked for near
  // the end: 10 to 30 becomes 18 to 30, while 20 to 28 keeps its start.
  const double from = e - s > kFocusSpanSec ? std::max(e - kFocusSpanSec, window.start_sec) : s;
  return {from, std::min(e, window.end_sec)};
}

std::vector<AnalysisFrame> frames_in_focus_spans(const std::vector<AnalysisFrame>& frames,
                                                 const std::vector<std::size_t>& targets,
                                                 const std::vector<Json>& events, const TimeRange& window) {
  std::vector<TimeRange> spans;
  for (std::size_t target : targets) spans.push_back(focus_span(events[target], window));
  std::vector<AnalysisFrame> out;
  for (const auto& frame : frames) {
    // Testing each frame against all spans, rather than collecting per span, takes a frame once
    // even where two targets overlap.
    const bool inside = std::ranges::any_of(
        spans, [&](const TimeRange& s) { return s.start_sec <= frame.time_sec && frame.time_sec <= s.end_sec; });
    if (inside) out.push_back(frame);
  }
  return out;
}

std::string candidate_folder_name(std::size_t number) { return numbered_id("candidate-", number); }

std::string focused_frame_name(std::size_t event_index, double time_sec) {
  char name[96];
  // The zero padding to a fixed width makes the file names of one event sort in time order.
  std::snprintf(name, sizeof name, "event-%03zu-%012.3f.jpg", event_index, time_sec);
  return name;
}

Result<std::vector<Json>> repair_key_moments(const RepairInputs& in, const TimeRange& window,
                                             const std::vector<Json>& raw_events) {
  std::vector<Json> events;
  for (const auto& raw : raw_events) {
    // Events that cannot be normalised are dropped, which shifts the later ones: if the second of
    // three goes, the third has index 1 from here on.
    if (auto event = normalize_localized_event(raw, window.start_sec, window.end_sec))
      events.push_back(localized_event_json(*event));
  }
  const auto targets = select_repair_targets(events);
  // Leaving here spares the folder, the frame cuts and the model request when nothing is in doubt.
  if (targets.empty()) return events;
  const fs::path folder = in.frames_root / "event-timeline-repair" / candidate_folder_name(in.candidate_number + 1);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  auto chosen = focused_frames(in, folder, targets, events, window);
  if (!chosen || chosen->empty()) {
    static const std::vector<AnalysisFrame> none;
    chosen = subsample_frames(frames_in_focus_spans(in.frames ? *in.frames : none, targets, events, window),
                              kMaxStandInFrames);
    if (chosen->empty()) return events;
  }
  // The candidate number is handed on 0-based; one is added only where a folder name or request id
  // is formed.
  return request_key_moment_repairs({in.endpoint, in.candidate_number, in.candidate_folder, window}, *chosen, targets,
                                    std::move(events));
}

}  // namespace qv::smart_clip
