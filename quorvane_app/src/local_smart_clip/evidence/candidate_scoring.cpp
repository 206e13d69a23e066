/*
 * Turns one window and the measures already taken for it into a highlight candidate, or into
 * nothing when the evidence is too weak. score_candidate_window drives the work: it collects the
 * transcript text, lets add_text_signals set three signals, reads the other three from vectors
 * indexed by window number, and weights them. The reason, the signals object and the evidence
 * frames are built only once the floor is passed. A timeline hint can then raise the score of a
 * rolling-window session, but cannot lower it. The signal and reason helpers are shared with the
 * anchor path, so seconds and windows are weighed alike.
 */
#include "local_smart_clip/evidence/candidate_scoring.h"

#include <algorithm>
#include <array>
#include <utility>

#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/evidence/candidate_keywords.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/evidence/window_evidence.h"
#include "local_smart_clip/game/game_verification.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

constexpr double kMinimumWeightedScore = 0.05;

// A null vector or one too short reads as 0, so a measure that was not taken adds nothing to the
// weighted sum.
double feature(const std::vector<double>* values, std::size_t index) {
  return values != nullptr && index < values->size() ? (*values)[index] : 0.0;
}

// A strategy that is not a JSON object is treated as none at all, which is the null the text
// signals and the template lookup accept. The pointer refers into the session and is valid only as
// long as it.
const Json* strategy_object(const GameSession& session) {
  return session.highlight_strategy_json.is_object() ? &session.highlight_strategy_json : nullptr;
}

// Entries that are not objects are passed over, so the result may come from a later position than
// the first. Without a strategy, an array or an object in it, the result is null and the reason
// text gets no template part.
const Json* first_template(const Json* strategy) {
  if (strategy == nullptr) return nullptr;
  const Json* templates = json_at(*strategy, {"clip_templates"});
  if (templates == nullptr || !templates->is_array()) return nullptr;
  for (const auto& item : *templates) {
    if (item.is_object()) return &item;
  }
  return nullptr;
}

// A member of another type than string counts as missing: a numeric summary, for example, gives
// the fallback.
std::string text_or(const Json& value, std::string_view key, std::string fallback) {
  const Json* member = json_at(value, {key});
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::move(fallback);
}

struct TimelineHint {
  double overlap = 0.0;
  double potential = 0.0;
  std::string type;
  std::string reason;
};

// The hints of one timeline window entry: its candidate_hints, then its own
// potential as a synthetic "window" hint.
std::vector<Json> window_hints(const Json& window, double js, double je) {
  std::vector<Json> hints;
  const Json* listed = json_at(window, {"candidate_hints"});
  if (listed != nullptr && listed->is_array()) hints.assign(listed->begin(), listed->end());
  const Json* potential = json_at(window, {"highlight_potential"});
  // A potential that is zero, negative or not a number makes no synthetic hint. The synthetic hint
  // goes last on purpose of ties: best_timeline_hint keeps the first of equal overlaps, so a
  // listed hint covering the same span wins over it.
  if (potential != nullptr && potential->is_number() && potential->get<double>() > 0.0) {
    hints.push_back(Json{{"start_sec", js},
                         {"end_sec", je},
                         {"potential", *potential},
                         {"type", "window"},
                         {"reason", text_or(window, "summary", "timeline window potential")}});
  }
  return hints;
}

// The first hint with the largest positive overlap with the window, searched
// in the first summary entry of the session only.
std::optional<TimelineHint> best_timeline_hint(const Json* summary, std::size_t session, double start, double end) {
  const Json* sessions = summary != nullptr ? json_at(*summary, {"sessions"}) : nullptr;
  if (sessions == nullptr || !sessions->is_array()) return std::nullopt;
  // A session_index that is missing, or written as a float such as 1.0, matches no session.
  const auto entry = std::ranges::find_if(*sessions, [&](const Json& e) {
    const Json* index = json_at(e, {"session_index"});
    return index != nullptr && non_negative_integer(*index) == std::optional<std::uint64_t>(session);
  });
  if (entry == sessions->end()) return std::nullopt;
  const Json* windows = json_at(*entry, {"windows"});
  if (windows == nullptr || !windows->is_array()) return std::nullopt;
  std::optional<TimelineHint> best;
  for (const auto& window : *windows) {
    const auto [js, je] = time_range_of(window);
    for (const auto& hint : window_hints(window, js, je)) {
      // The timeline window's own range is handed over as the fallback for the hint's times.
      const auto [hs, he] = time_range_or(hint, {js, je});
      const double overlap = std::max(std::min(end, he) - std::max(start, hs), 0.0);
      // Only a strictly larger overlap replaces the best. For a window of 30 to 60, a hint of 20
      // to 40 overlaps by 10; a later hint of 45 to 55 also overlaps by 10 and is skipped, even if
      // its potential is higher.
      if (!(overlap > 0.0) || (best && !(overlap > best->overlap))) continue;
      // The clamp keeps the potential on the 0 to 1 scale of the weighted score, with which it is
      // later compared.
      best = TimelineHint{overlap, std::clamp(number_or(hint, "potential", 0.0), 0.0, 1.0), text_or(hint, "type", ""),
                          text_or(hint, "reason", "candidate hint")};
    }
  }
  return best;
}

}  // namespace

void add_text_signals(CandidateSignals& signals, const std::string& text, const Json* strategy) {
  const std::string lowered = lower_text(text);
  const auto builtin = count_prepared_hits(lowered, default_highlight_keywords());
  // Three different built-in keywords saturate the signal: one hit gives 0.33, two give 0.67,
  // three or more give 1.
  signals.asr_keyword = std::min(static_cast<double>(builtin) / 3.0, 1.0);
  std::vector<std::string> profile;
  // Without a strategy the profile list stays empty and strategy_keyword becomes 0; the negative
  // signal is still computed.
  if (strategy != nullptr) {
    profile = remove_stop_keywords(strategy_rule_list({json_at(*strategy, {"candidate_rules", "asr_keywords"})}));
  }
  const auto profile_hits = count_prepared_hits(lowered, prepare_keywords(profile));
  // Two profile keywords are enough for the full value, since each hit is worth 0.5.
  signals.strategy_keyword = std::min(0.5 * static_cast<double>(profile_hits), 1.0);
  signals.negative_signal = window_negative_signal(text, strategy);
}

// The positive weights add up to 1, so signals within 0 to 1 cannot exceed the range; the negative
// term can push the sum below 0, which the clamp lifts back. With asr_keyword 0.5, audio_energy
// 0.5, visual_change 0.4 and negative_signal 1, the sum is 0.1 + 0.1 + 0.12 - 0.15 = 0.17.
double weighted_signal_score(const CandidateSignals& s) {
  const double w = 0.2 * s.asr_keyword + 0.2 * s.audio_energy + 0.2 * s.emotion_change + 0.3 * s.visual_change +
                   0.1 * s.strategy_keyword - 0.15 * s.negative_signal;
  return std::clamp(w, 0.0, 1.0);
}

// The values are stored unrounded, unlike the scores that callers add to the same object.
Json signals_json(const CandidateSignals& s) {
  return Json{{"asr_keyword", s.asr_keyword},       {"audio_energy", s.audio_energy},
              {"emotion_change", s.emotion_change}, {"visual_change", s.visual_change},
              {"strategy_keyword", s.strategy_keyword}, {"negative_signal", s.negative_signal}};
}

// With audio_energy 0.6, visual_change 0.3, the rest at 0, no template and strategy
// "rolling_window", the text is "generic highlight signals: audio_energy, visual_change; strategy:
// rolling_window". When no signal is above 0.1 the list is simply empty.
std::string candidate_reason_text(const CandidateSignals& s, std::string_view strategy, const Json* template_object) {
  const std::array<std::pair<const char*, double>, 6> named = {{{"asr_keyword", s.asr_keyword},
                                                                {"audio_energy", s.audio_energy},
                                                                {"emotion_change", s.emotion_change},
                                                                {"visual_change", s.visual_change},
                                                                {"strategy_keyword", s.strategy_keyword},
                                                                {"negative_signal", s.negative_signal}}};
  std::string text = "generic highlight signals: ";
  bool first = true;
  for (const auto& [name, value] : named) {
    if (!(value > 0.1)) continue;
    if (!first) text += ", ";
    text += name;
    first = false;
  }
  if (template_object != nullptr) {
    const Json* name = json_at(*template_object, {"name"});
    // Trimming only decides whether the name is blank; a name that counts is appended with its own
    // white space.
    if (name != nullptr && name->is_string() && !trim_unicode_white_space(name->get<std::string>()).empty()) {
      text += "; template: " + name->get<std::string>();
    }
  }
  text += "; strategy: ";
  text += strategy;
  return text;
}

// The index is the window's position in the list the measure vectors were made from, counted
// across all sessions and not within one, so a wrong index silently pairs the window with another
// one's audio and visual values.
std::optional<HighlightCandidate> score_candidate_window(const ScoringContext& context, std::size_t index,
                                                         std::size_t session, double start_sec, double end_sec) {
  if (context.sessions == nullptr || session >= context.sessions->size()) return std::nullopt;
  // A session without a strategy entry is scored as "sliding_window" and so never consults the
  // timeline hints.
  const std::string strategy = context.strategies != nullptr && session < context.strategies->size()
                                   ? (*context.strategies)[session]
                                   : std::string("sliding_window");
  const GameSession& game_session = (*context.sessions)[session];
  const std::string text = context.transcript != nullptr ? window_asr_text(*context.transcript, start_sec, end_sec) : "";
  const Json* strategy_json = strategy_object(game_session);
  CandidateSignals signals;
  add_text_signals(signals, text, strategy_json);
  signals.audio_energy = feature(context.energies, index);
  signals.emotion_change = feature(context.spikes, index);
  signals.visual_change = feature(context.visual_changes, index);
  const double weighted = weighted_signal_score(signals);
  // The floor is tested on the unrounded sum and before any hint is looked up: a window at 0.04 is
  // dropped even if a hint of potential 0.9 covers it.
  if (weighted < kMinimumWeightedScore) return std::nullopt;
  std::string reason = candidate_reason_text(signals, strategy, first_template(strategy_json));
  Json signal_values = signals_json(signals);
  signal_values["window_seconds"] = context.window_sec;
  signal_values["window_step_seconds"] = context.step_sec;
  // This stays the score before the hint, so a reader can tell how much of the final score the
  // local signals gave.
  signal_values["weighted_score"] = round_to_4_decimals(weighted);
  double score = weighted;
  if (strategy == "rolling_window") {
    if (const auto hint = best_timeline_hint(context.timeline_summary, session, start_sec, end_sec)) {
      signal_values["timeline_potential"] = hint->potential;
      // Only the presence of a type is recorded, as the number 1; its text is not kept.
      if (!hint->type.empty()) signal_values["timeline_hint_type"] = 1.0;
      reason += "; timeline_hint: " + hint->reason;
      // A weighted score of 0.22 with potential 0.8 gives 0.8; with potential 0.1 it stays 0.22,
      // though the potential and the hint's reason are recorded in both cases.
      score = std::max(weighted, hint->potential);
    }
  }
  HighlightCandidate candidate{.start_sec = start_sec,
                               .end_sec = end_sec,
                               .score = round_to_4_decimals(score),
                               .session_index = session,
                               .reason = std::move(reason),
                               .signals = std::move(signal_values),
                               .evidence_asr_text = text};
  if (context.frames != nullptr) {
    for (const auto& frame :
         select_window_frames(*context.frames, start_sec, end_sec, llm_frame_budget(), context.thumbnails)) {
      candidate.evidence_frame_timestamps_sec.push_back(frame.time_sec);
    }
  }
  copy_session_game_fields(candidate, game_session);
  return candidate;
}

}  // namespace qv::smart_clip
