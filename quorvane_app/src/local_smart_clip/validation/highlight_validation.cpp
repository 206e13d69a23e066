/*
 * Checks a scored highlight against the first candidate of its context and repairs it, or answers
 * nothing when it cannot be kept. The span starts from the highlight's own range and grows through
 * its beats, the recorded events and the transcript passages it quotes, then is brought towards a
 * minimum length within limits set by the candidate. Events touching that span are attached,
 * quotes are checked against the speech inside it, and the result is normalised. A final test
 * drops a highlight that overlaps the candidate too little. The order matters, since later steps
 * read the bounds and lists left by earlier ones.
 */
#include "local_smart_clip/validation/highlight_validation.h"

#include <algorithm>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/validation/highlight_evidence.h"
#include "local_smart_clip/validation/highlight_normalization.h"
#include "local_smart_clip/validation/highlight_timeline.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

constexpr double kEventReachSec = 30.0;
constexpr double kQuoteReachSec = 12.0;
constexpr double kMinLengthSec = 8.0;
constexpr double kSecondsPerBeat = 20.0 / 3.0;
// Compared with text from normalize_match_text, so a new phrase must be lower-case ASCII with
// single spaces and no punctuation, or it can never match.
constexpr std::string_view kVisualClaims[] = {"visual evidence", "local frames", "frames show", "visible", "shoots",
                                              "shooting", "tracks", "engaging", "engages", "eliminating", "opponent",
                                              "enemy", "crosshair", "gameplay"};

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : " ") + t;
  return out;
}

// The result refers into value or to a shared empty array, so it must not outlive value or be
// relied on after the list is replaced.
const Json& list_or_empty(const Json& value, std::string_view key) {
  static const Json kEmpty = Json::array();
  if (!value.is_object()) return kEmpty;
  const auto it = value.find(key);
  return it != value.end() && it->is_array() ? *it : kEmpty;
}

struct Bounds {
  double start = 0.0;
  double end = 0.0;
};

// Each bound is used on its own, so a beat with only one still counts. With candidate 100-160 and
// bounds 120-130, a beat of 110-170 gives 110-160. The clamp needs cs to be no greater than ce.
void widen_by_beats(Bounds& b, const Json& timeline, double cs, double ce) {
  for (const Json& item : timeline) {
    const auto [s, e] = entry_bounds(item);
    if (s) b.start = std::min(b.start, std::clamp(*s, cs, ce));
    if (e) b.end = std::max(b.end, std::clamp(*e, cs, ce));
  }
}

void widen_by_events(Bounds& b, const std::vector<Json>& events, double cs, double ce) {
  for (const Json& event : events) {
    const auto [es, ee] = time_range_of(event, cs);
    // The reach is measured from the bounds as widened so far, so events can chain and their order
    // matters: inside a long candidate, from 100-110, an event at 135-140 moves the end to 140,
    // which brings one at 165-170 within 30 s.
    if (ee >= cs && es <= ce && es <= b.end + kEventReachSec && ee >= b.start - kEventReachSec) {
      b.start = std::min(b.start, es);
      b.end = std::max(b.end, ee);
    }
  }
}

void widen_by_quotes(Bounds& b, const Json& highlight, const Json& transcript, double cs, double ce) {
  const std::vector<std::string> passages = normalize_quotes(
      extract_quoted_passages(joined(collect_text_fields(highlight, {"reason", "evidence_summary", "description"}))));
  if (passages.empty()) return;
  for (const Json& segment : load_transcript_segments(transcript, {TimeRange{cs, ce}})) {
    const std::string text = normalize_match_text(text_of(segment, "text").value_or(""));
    const bool hit = std::any_of(passages.begin(), passages.end(),
                                 [&](const std::string& p) { return text.find(p) != std::string::npos; });
    if (!hit) continue;
    const auto [ss, se] = time_range_or(segment, {b.start, b.end});
    // One matching segment moves a bound by at most 12 s: from 100-110, a segment at 85-95 moves
    // the start to 88 and leaves the end.
    b.start = std::min(b.start, std::max(ss, b.start - kQuoteReachSec));
    b.end = std::max(b.end, std::min(se, b.end + kQuoteReachSec));
  }
}

// Counts only beats of positive length: three ask for 20 s, while one or none asks for the 8 s
// floor.
double minimum_length(const Json& timeline) {
  std::size_t beats = 0;
  for (const Json& item : timeline) {
    const TimeRange beat = time_range_of(item);
    if (beat.start_sec < beat.end_sec) ++beats;
  }
  return std::max(kMinLengthSec, static_cast<double>(beats) * kSecondsPerBeat);
}

// Stretches the span towards r seconds, forward first, then around its middle, then from either
// end, within [lo, ce]. For candidate 100-130, r 20 and bounds 120-125, the end goes to 130,
// centring gives 115-130 and the last step 110-130. If lo to ce is shorter than r, the result
// stays shorter too.
Bounds final_bounds(Bounds b, double r, double cs, double ce) {
  const double lo = std::max(cs - kEventReachSec, 0.0);
  double end = std::min(std::max(b.end, b.start + r), ce);
  double start = std::max(b.start, lo);
  if (end - start < r) {
    const double mid = (start + end) / 2.0;
    start = std::max(mid - r / 2.0, lo);
    end = std::min(mid + r / 2.0, ce);
  }
  if (end - start < r) end = std::min(start + r, ce);
  if (end - start < r) start = std::max(end - r, lo);
  end = std::min(std::max(end, start + 1.0), ce);
  return {start, end};
}

bool holds_item(const Json& list, double s, double e, std::string_view text_key, const std::string& text) {
  return std::any_of(list.begin(), list.end(), [&](const Json& item) {
    const auto [is, ie] = entry_bounds(item);
    const auto it = text_of(item, text_key);
    return is == s && ie == e && it == text;
  });
}

// Appends the events inside [start, end]; returns how many beats were added.
std::size_t attach_events(Json& highlight, const std::vector<Json>& events, Bounds final) {
  Json timeline = list_or_empty(highlight, "timeline");
  Json sources = list_or_empty(highlight, "source_events");
  std::size_t added = 0;
  for (const Json& event : events) {
    const auto [es, ee] = time_range_of(event);
    if (es > final.end || ee < final.start) continue;
    const std::string type = text_of(event, "event_type").value_or("event");
    // Items added in this loop are searched too, so a repeated event goes in once.
    if (!holds_item(timeline, es, ee, "event", type)) {
      timeline.push_back(highlight_beat_json({.start_sec = es, .end_sec = ee, .event = type}));
      ++added;
    }
    // The event is stored whole, so a key_moment in it can reach normalize_highlight.
    if (!holds_item(sources, es, ee, "event_type", type)) sources.push_back(event);
  }
  std::vector<Json> sorted = timeline.get<std::vector<Json>>();
  sort_by_start_sec(sorted);
  set_time_range(highlight, {round_decimals(final.start, 3), round_decimals(final.end, 3)});
  highlight["timeline"] = sorted;
  highlight["source_events"] = std::move(sources);
  return added;
}

void check_quotes(Json& highlight, const Json& transcript, double threshold) {
  const std::string text = joined(collect_text_fields(highlight, {"reason", "evidence_summary"}));
  const std::vector<std::string> passages = extract_quoted_passages(text);
  if (passages.empty()) return;
  const auto [s, e] = time_range_of(highlight);
  // The segments are joined before the search, so a quote that runs across two of them is still
  // found, unlike in widen_by_quotes, which looks at one segment at a time.
  const std::string window = normalize_match_text(transcript_text_in_windows(transcript, {TimeRange{s, e}}));
  const bool all_found = !window.empty() && std::all_of(passages.begin(), passages.end(), [&](const std::string& p) {
    return window.find(normalize_match_text(p)) != std::string::npos;
  });
  if (all_found) return;
  const std::string claim = normalize_match_text(text);
  const bool visual = std::any_of(std::begin(kVisualClaims), std::end(kVisualClaims),
                                  [&](std::string_view p) { return claim.find(p) != std::string::npos; });
  // Without visual support the score ends just under the threshold: 0.9 at a threshold of 0.7
  // becomes 0.69. With it the score stays and only the confidence is capped.
  if (!visual)  // the score is read before the confidence it may fall back on is capped
    highlight["highlight_score"] =
        std::min(highlight_score_value(highlight), std::max(threshold - 0.01, 0.0));
  if (highlight.contains("confidence")) {
    const Json& c = highlight["confidence"];
    highlight["confidence"] = std::min(c.is_number() ? c.get<double>() : 0.0, visual ? 0.6 : 0.4);
  }
  highlight["asr_validation"] = visual ? "warning: quoted ASR not found in output highlight window"
                                       : "downgraded: quoted ASR not found in output highlight window";
}

}  // namespace

std::vector<std::string> extract_quoted_passages(std::string_view text) {
  std::vector<std::string> passages;
  // Double-quoted passages all come before single-quoted ones, and a mark left open at the end
  // yields nothing.
  for (const char mark : {'"', '\''}) {
    std::optional<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != mark) continue;
      // An apostrophe between two word characters, as in "don't", opens or closes nothing.
      if (mark == '\'' && i > 0 && i + 1 < text.size() && is_word_char(text[i - 1]) && is_word_char(text[i + 1]))
        continue;
      if (!open) {
        open = i;
        continue;
      }
      const std::string_view inner = trim_unicode_white_space(text.substr(*open + 1, i - *open - 1));
      if (!inner.empty()) passages.emplace_back(inner);
      open.reset();
    }
  }
  return passages;
}

std::string transcript_text_in_windows(const Json& transcript, const std::vector<TimeRange>& windows) {
  std::string out;
  for (const std::string& text : segment_texts(load_transcript_segments(transcript, windows)))
    if (!trim_unicode_white_space(text).empty()) out += (out.empty() ? "" : " ") + text;
  return out;
}

double highlight_score_value(const Json& highlight) { return highlight_rank_score(highlight); }

std::optional<Json> validate_highlight(const HighlightValidationContext& context, Json highlight) {
  if (context.candidates == nullptr || context.candidates->empty()) return std::nullopt;
  // An answer that is no object goes on as an empty one and so takes the candidate's own range.
  if (!highlight.is_object()) highlight = Json::object();
  const Json& candidate = context.candidates->front();
  const auto [cs, candidate_end] = time_range_of(candidate);
  const double ce = std::max(candidate_end, cs);  // a reversed window reads as empty
  const TimeRange answered = time_range_or(highlight, {cs, ce});
  Bounds b{answered.start_sec, answered.end_sec};
  // Refers into highlight, so it must be used up before attach_events replaces the list; that way
  // minimum_length counts the model's own beats and not the added ones.
  const Json& model_timeline = list_or_empty(highlight, "timeline");
  widen_by_beats(b, model_timeline, cs, ce);

  static const Json kNull;
  const Json& timeline_candidates = list_or_empty(context.event_timeline ? *context.event_timeline : kNull, "candidates");
  const std::vector<Json> events = collect_candidate_events(
      Json(overlapping_candidate_timelines(&timeline_candidates, {candidate})));
  widen_by_events(b, events, cs, ce);
  const Json& transcript = context.transcript ? *context.transcript : kNull;
  widen_by_quotes(b, highlight, transcript, cs, ce);

  const Bounds final = final_bounds(b, minimum_length(model_timeline), cs, ce);
  if (attach_events(highlight, events, final) > 0) {
    const Json& timeline = highlight["timeline"];
    const std::string description = [&] {
      std::string out;
      for (const std::string& t : first_event_texts(&timeline, 5)) out += (out.empty() ? "" : "; ") + t;
      return out;
    }();
    if (!description.empty()) highlight["description"] = description;
  }
  highlight.erase("asr_validation");
  check_quotes(highlight, transcript, context.score_threshold);
  highlight = normalize_highlight(std::move(highlight));

  const auto [ns, ne] = time_range_of(highlight);
  const auto [cs2, ce2] = time_range_of(candidate);
  if (!(ns < ne)) return std::nullopt;
  const double overlap = std::max(0.0, std::min(ne, ce2) - std::max(ns, cs2));
  // At least half of the shorter span must be shared: 80-110 against candidate 100-160 shares 10
  // of 30 s and is dropped, while 80-130 shares 30 of 50 s and stays. The 1e-9 keeps an empty span
  // from dividing by zero.
  if (overlap / std::max(std::min(ne - ns, ce2 - cs2), 1e-9) < 0.5) return std::nullopt;
  highlight["session_index"] = context.session_position;
  return highlight;
}

}  // namespace qv::smart_clip
