/*
 * Brings one highlight with settled bounds into its final written form. The timeline and source
 * events are clipped first, as the key moments are then gathered from what is left of them along
 * with the highlight's own. Merging those moments gives a list in time order, from which the
 * highest ranked becomes the main one; when none is left, wording that claims a decisive result
 * may be replaced. The title is picked last, so that it sees any replaced wording. A highlight
 * that is no object or has no positive span comes back unchanged.
 */
#include "local_smart_clip/validation/highlight_normalization.h"

#include <cmath>
#include <optional>
#include <vector>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/validation/highlight_evidence.h"
#include "local_smart_clip/validation/highlight_timeline.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

constexpr std::string_view kDowngradedReason =
    "Combat is visible, but the decisive outcome could not be localized reliably.";
constexpr std::string_view kDowngradedEvidence = "The available evidence confirms combat, not a precise decisive result.";

std::string trimmed_text(const Json& highlight, std::string_view key) {
  const auto text = text_of(highlight, key);
  return text ? std::string(trim_unicode_white_space(*text)) : std::string();
}

double number_or_zero(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }
double confidence_of(const Json& moment) { return number_or(moment, "confidence", 0.0); }

std::string title_for_type(const Json& highlight) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"ace", "ACE Moment"},         {"kill", "Kill Moment"},          {"setup", "Setup"},
      {"combat", "Combat Highlight"}, {"combat_payoff", "Combat Highlight"}, {"clutch", "Clutch Moment"},
      {"gameplay", "Gameplay Highlight"}, {"objective", "Objective Highlight"}, {"team_fight", "Team Fight Highlight"}};
  if (const auto type = text_of(highlight, "highlight_type"))
    for (const auto& [name, title] : kTitles)
      if (*type == name) return std::string(title);
  return "Highlight";
}

// Rewrites both lists to the entries that survive clipping to [start, end]. The timeline is not
// left empty: without a usable beat it gets one that spans the whole highlight and carries the
// summary. An empty source_events is removed instead, which leaves downgrade_unsupported_claim no
// event to act on.
void clip_lists(Json& highlight, double start, double end, const std::string& time_range, const std::string& summary) {
  const std::vector<Json> beats = normalize_window_entries(highlight, "timeline", start, end);
  highlight["timeline"] = beats.empty() ? Json::array({highlight_beat_json({.start_sec = round_decimals(start, 3),
                                                                            .end_sec = round_decimals(end, 3),
                                                                            .event = summary,
                                                                            .time_range = time_range})})
                                        : Json(beats);
  const std::vector<Json> events = normalize_window_entries(highlight, "source_events", start, end);
  if (events.empty())
    highlight.erase("source_events");
  else
    highlight["source_events"] = events;
}

// Moments of the highlight, its key_moments list, its source events and its beats.
std::vector<Json> gathered_key_moments(const Json& highlight) {
  // The order matters later: merged_key_moments keeps the earlier of two equally confident
  // moments, so the highlight's own key_moment wins over a copy found in an event or beat.
  std::vector<Json> moments;
  if (const auto it = highlight.find("key_moment"); it != highlight.end() && it->is_object()) moments.push_back(*it);
  if (const auto it = highlight.find("key_moments"); it != highlight.end() && it->is_array())
    for (const Json& item : *it)
      if (item.is_object()) moments.push_back(item);
  for (const char* list : {"source_events", "timeline"})
    if (const auto it = highlight.find(list); it != highlight.end()) append_key_moment_objects(moments, &*it);
  return moments;
}

bool same_type(const Json& a, const Json& b) {
  const auto ta = text_of(a, "type");
  const auto tb = text_of(b, "type");
  return ta == tb;  // equal strings, or neither a string
}

// Takes the moments in gathering order, drops those without a numeric time and folds those of the
// same type within 0.5 s into one, the more confident winning and a tie keeping the first. A kill
// at 12.0 with confidence 0.6 and one at 12.4 with 0.9 leave only the kill at 12.4.
std::vector<Json> merged_key_moments(std::vector<Json> moments, double start, double end) {
  std::vector<Json> kept;
  for (Json& moment : moments) {
    const auto time = moment.find("time_sec");
    if (time == moment.end() || !time->is_number()) continue;
    // A moment outside the highlight is moved to the nearer bound, not dropped: with bounds 10 to
    // 20, one at 23.5 becomes 20.
    moment["time_sec"] = round_decimals(std::min(std::max(time->get<double>(), start), end), 3);
    if (!moment.contains("type")) moment["type"] = "key_moment";
    if (!moment.contains("label")) moment["label"] = "Key moment";
    if (const auto c = moment.find("confidence"); c != moment.end() && c->is_number())
      *c = std::clamp(c->get<double>(), 0.0, 1.0);
    const double t = moment["time_sec"].get<double>();
    bool merged = false;
    for (Json& other : kept) {
      if (!same_type(other, moment) || std::abs(number_or(other, "time_sec", 0.0) - t) > 0.5) continue;
      if (confidence_of(moment) > confidence_of(other)) other = std::move(moment);
      merged = true;
      break;
    }
    if (!merged) kept.push_back(std::move(moment));
  }
  sort_by_time_sec(kept);
  return kept;
}

// Ranks by type first and confidence second, so a kill at 0.3 beats a knock at 0.9. On a full tie
// the later moment wins, since an equal confidence is enough to replace. The list must not be
// empty, and the result refers into it.
const Json& chosen_key_moment(const std::vector<Json>& sorted) {
  const Json* best = &sorted.front();
  for (const Json& moment : sorted) {
    if (&moment == best) continue;
    const int p = key_moment_priority(moment), bp = key_moment_priority(*best);
    if (p > bp || (p == bp && confidence_of(moment) >= confidence_of(*best))) best = &moment;
  }
  return *best;
}

// A combat or other source event without a key moment while the texts claim a
// decisive result: the claim is taken back.
void downgrade_unsupported_claim(Json& highlight) {
  bool unsupported = false;
  if (const auto events = highlight.find("source_events"); events != highlight.end() && events->is_array())
    for (const Json& event : *events) {
      const auto type = text_of(event, "event_type");
      const auto moment = event.is_object() ? event.find("key_moment") : event.end();
      if (type && (*type == "combat" || *type == "other") && (moment == event.end() || !moment->is_object()))
        unsupported = true;
    }
  if (!unsupported) return;
  std::string claim;
  for (const std::string& text :
       collect_text_fields(highlight, {"highlight_type", "title", "reason", "evidence_summary", "description"}))
    claim += (claim.empty() ? "" : " ") + text;
  // Lower-casing lets the words below match "Kill" too; the search is by substring, so "killed"
  // counts as well.
  claim = ascii_lower(claim);
  static constexpr std::string_view kDecisive[] = {"kill", "elimination", "eliminated", "finish", "knock",
                                                   "wipe", "death",       "击杀",       "淘汰"};
  for (std::string_view word : kDecisive) {
    if (claim.find(word) == std::string::npos) continue;
    // Caps but does not raise: 0.9 becomes 0.6 and 0.4 stays, while a missing or non-numeric
    // confidence becomes 0.
    highlight["confidence"] = std::min(number_or_zero(highlight.value("confidence", Json())), 0.6);
    highlight["key_moment_validation"] = "warning: decisive outcome could not be localized reliably";
    highlight["title"] = "Combat Encounter";
    highlight["reason"] = kDowngradedReason;
    highlight["evidence_summary"] = kDowngradedEvidence;
    return;
  }
}

// Prefers the given title, then the reason, then the summary, each only if it says more than a
// type word. Reason and summary are also passed over when they start with "strategy:". The summary
// was built before any downgrade, while the reason is read as it stands now.
std::string chosen_title(const Json& highlight, const std::string& summary) {
  if (const auto title = text_of(highlight, "title")) {
    const std::string_view t = trim_unicode_white_space(*title);
    if (!t.empty() && !is_generic_title(t)) return std::string(t);
  }
  std::vector<std::string> texts;
  if (const auto reason = text_of(highlight, "reason")) texts.push_back(*reason);
  texts.push_back(summary);
  for (const std::string& text : texts) {
    const std::string_view t = trim_unicode_white_space(text);
    if (!t.empty() && !t.starts_with("strategy:") && !is_generic_title(t)) return std::string(t);
  }
  return title_for_type(highlight);
}

}  // namespace

int key_moment_priority(const Json& key_moment) {
  const auto type = text_of(key_moment, "type");
  if (!type) return 0;
  if (*type == "squad_wipe" || *type == "team_wipe") return 5;
  if (*type == "kill" || *type == "elimination") return 4;
  if (*type == "finish") return 3;
  if (*type == "knock") return 2;
  if (*type == "death") return 1;
  return 0;
}

bool is_generic_title(std::string_view text) {
  std::string key = ascii_lower(trim_unicode_white_space(text));
  for (char& c : key)
    if (c == ' ' || c == '-') c = '_';
  static constexpr std::string_view kTypeWords[] = {"ace",      "kill",      "setup",      "other",        "combat",
                                                    "clutch",   "gameplay",  "objective",  "team_fight",   "combat_payoff"};
  for (std::string_view word : kTypeWords)
    if (key == word) return true;
  return false;
}

// A reason of "Ace" with the evidence "Ace on the left side" gives the evidence alone, as it
// already opens with the reason; with the evidence "four opponents down" it gives "Ace: four
// opponents down".
std::string highlight_summary_text(const Json& highlight) {
  const std::string r = trimmed_text(highlight, "reason");
  const std::string v = trimmed_text(highlight, "evidence_summary");
  if (!r.empty()) {
    if (v.empty()) return r;
    if (v.starts_with(r)) return v;
    return r + ": " + v;
  }
  if (!v.empty()) return v;
  // A description that is present but blank still takes this place, so the result is then
  // "Highlight" and not the type.
  const char* key = highlight.contains("description") ? "description" : "highlight_type";
  const std::string fallback = trimmed_text(highlight, key);
  return fallback.empty() ? "Highlight" : fallback;
}

Json normalize_highlight(Json highlight) {
  if (!highlight.is_object()) return highlight;
  const auto [start, end] = time_range_of(highlight);
  if (!(start < end)) return highlight;
  const std::string time_range = clock_label(start) + "-" + clock_label(end);
  highlight["time_range"] = time_range;
  const std::string summary = highlight_summary_text(highlight);
  if (trimmed_text(highlight, "description").empty()) highlight["description"] = summary;
  clip_lists(highlight, start, end, time_range, summary);

  const std::vector<Json> moments = merged_key_moments(gathered_key_moments(highlight), start, end);
  if (!moments.empty()) {
    highlight["key_moment"] = chosen_key_moment(moments);
    highlight["key_moments"] = moments;
    // A warning left by an earlier pass no longer holds once a key moment is placed.
    highlight.erase("key_moment_validation");
  } else {
    highlight.erase("key_moment");
    highlight.erase("key_moments");
    downgrade_unsupported_claim(highlight);
  }
  const std::string title = chosen_title(highlight, summary);
  // The length comes from utf8_prefix_bytes because a plain cut at a fixed byte could split a
  // multi-byte character.
  highlight["title"] = title.substr(0, utf8_prefix_bytes(title, 80));
  return highlight;
}

}  // namespace qv::smart_clip
