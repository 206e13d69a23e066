/*
 * Builds the segment list of a video specification from loosely structured JSON records, and trims
 * session and candidate lists to a fixed set of members. For each record, build_segment looks up
 * the matching highlight, the source of its effect and caption, and the clip, then derives times,
 * texts, type, intensity and an optional reframe layout. Missing or mistyped members mostly lead
 * to a fallback instead of an error, so the lookups return null or a default. Many helpers hand
 * out pointers or references into their arguments, which must outlive the use. The functions share
 * no mutable state.
 */
#include "local_analysis/project_segments.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "local_analysis/transcript.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

using Value = json::Value;

// Null both for a missing member and for one that is not text, so callers can chain fallbacks. The
// pointer refers into the object and is valid only while that object is unchanged.
const std::string* string_member(const Value& object, std::string_view key) {
  const Value* v = json_member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Copies a present member whatever its type; the fallback only covers absence.
Value copy_or(const Value& object, std::string_view key, Value fallback) {
  const Value* v = json_member(object, key);
  return v != nullptr ? *v : std::move(fallback);
}

// Only a JSON number counts here: a time written as text gives 0, whereas read_number accepts
// numeric text.
std::uint64_t member_ms(const Value& object, std::string_view key) {
  const Value* v = json_member(object, key);
  return v != nullptr && v->is_number() ? seconds_to_ms(v->get<double>()) : 0;
}

// Pads to at least three digits: 7 gives "seg-007" and 1000 gives "seg-1000". The buffer has room
// for the prefix used here and the longest 64-bit number.
std::string padded(const char* prefix, std::size_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%03zu", prefix, n);
  return buf;
}

// Counted in characters, not bytes, and includes the ellipsis, so a shortened title keeps at most
// 35 characters of its own.
constexpr std::size_t kTitleChars = 36;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An opening quote whose closing one the cut took away reads as a stray mark.
void drop_unclosed_quote(std::string& text) {
  // Straight quotes look alike at both ends, so an odd count means one lacks its partner; the last
  // one is taken as the opener left behind by the cut.
  if (std::ranges::count(text, '"') % 2 == 1) {
    text.erase(text.rfind('"'), 1);
    return;
  }
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"\u201C", "\u201D"}, {"\u00AB", "\u00BB"}}) {
    const std::size_t at = text.rfind(open);
    const std::size_t closed = text.rfind(close);
    // An opener is unclosed when no closing mark follows it. The marks are several bytes long, so
    // the whole sequence is erased.
    if (at != std::string::npos && (closed == std::string::npos || closed < at)) text.erase(at, open.size());
  }
}

// Removes blanks and joining punctuation left at the cut, so "Ace round -" becomes "Ace round"
// before the ellipsis is added.
void trim_cut_end(std::string& text) {
  while (!text.empty() && (is_blank(text.back()) || std::string_view(",;:-").find(text.back()) != std::string_view::npos)) {
    text.pop_back();
  }
}

// A title that fits stays whole; a longer one ends at the last word boundary
// that leaves room for an ellipsis, without a quote left open, so no word is
// shown cut (a single word too long for the limit is cut where it must be).
std::string short_title(std::string_view title) {
  if (utf8_char_count(title) <= kTitleChars) return std::string(title);
  const std::size_t room = utf8_prefix_bytes(title, kTitleChars - 1);
  std::string_view kept = title.substr(0, room);
  // A title that gets here is longer than 35 characters, so this index is valid. A blank at the
  // cut means the last word is complete; otherwise the text goes back to the previous blank, as
  // "big win" cut after "big w" becomes "big".
  if (!is_blank(title[room])) {
    const std::size_t blank = kept.find_last_of(" \t\n\r");
    if (blank != std::string_view::npos) kept = kept.substr(0, blank);
  }
  std::string text(kept);
  drop_unclosed_quote(text);
  trim_cut_end(text);
  // Everything may have been trimmed away, for instance when the only blank is the first
  // character; the plain 35-character cut is used then.
  if (text.empty()) text = std::string(title.substr(0, room));
  return text + "\u2026";
}

// The first score present decides, even if it is not a number: a textual highlight score gives the
// middle value 3 without a look at the record. With numbers, 0.8 gives 4 and 0.5 gives 2.
std::uint64_t intensity_for(const Value& highlight, const Value& record) {
  const Value* score = json_member(highlight, "score");
  if (score == nullptr) score = json_member(highlight, "highlight_score");
  if (score == nullptr) score = json_member(record, "score");
  if (score == nullptr || !score->is_number()) return 3;
  const double s = score->get<double>();
  return s >= 0.9 ? 5 : s >= 0.75 ? 4 : s >= 0.55 ? 3 : 2;
}

// Falls back to the record itself, so callers can read highlight members without a null test. The
// result refers into one of the two arguments.
const Value& match_highlight(const Value& record, const Value& manifest) {
  const Value* highlights = json_member(manifest, "highlights");
  const std::string* key = string_member(record, "highlight_id");
  if (highlights != nullptr && highlights->is_array() && key != nullptr) {
    for (const Value& h : *highlights) {
      const std::string* id = string_member(h, "id");
      if (id != nullptr && *id == *key) return h;
    }
  }
  return record;
}

const Value* effect_source(const Value& record, const Value& highlight, const Value& editing_script) {
  // A record that names a highlight carries its own effect and caption. Past this line
  // match_highlight has found no key, so in build_segment the highlight is the record itself.
  if (json_member(record, "highlight_id") != nullptr) return &record;
  const Value* segments = json_member(editing_script, "segments");
  if (segments == nullptr || !segments->is_array()) return nullptr;
  const std::string* id = string_member(highlight, "id");
  for (const Value& e : *segments) {
    const std::string* hid = string_member(e, "highlight_id");
    // With an id, the script entry must name the same one; without an id, the first entry that has
    // no textual "highlight_id" is taken.
    if (id != nullptr ? (hid != nullptr && *hid == *id) : hid == nullptr) return &e;
  }
  return nullptr;
}

const Value* match_clip(const Value& record, const Value& highlight, const std::vector<Value>& clips, std::size_t i) {
  const std::string* key = string_member(highlight, "id");
  if (key == nullptr) key = string_member(record, "highlight_id");
  if (key != nullptr) {
    for (const Value& c : clips) {
      const std::string* id = string_member(c, "clip_id");
      if (id != nullptr && *id == *key) return &c;
    }
  }
  // Without a clip of that id, the clip at the record's own position is used, so the order of
  // clips matters; a list that is too short gives none.
  return i < clips.size() ? &clips[i] : nullptr;
}

// Picks the first pointer that is not null. An empty string still counts as found and stops the
// search.
const std::string* first_string(std::initializer_list<const std::string*> options) {
  for (const std::string* s : options) {
    if (s != nullptr) return s;
  }
  return nullptr;
}

Value palette() {
  return {{"accent", "#FACC15"}, {"danger", "#EF4444"}, {"primary", "#38BDF8"}, {"secondary", "#1D4ED8"}};
}

Value build_segment(const Value& record, std::size_t i, const Value& manifest, const Value& editing_script,
                    const std::vector<Value>& clips) {
  const Value& highlight = match_highlight(record, manifest);
  const std::uint64_t start = member_ms(record, "start_sec");
  const std::uint64_t end = member_ms(record, "end_sec");
  // An end before the start gives 0 instead of an unsigned wrap. From 12.5 s to 20 s the target is
  // 7500 ms.
  const std::uint64_t target = end >= start ? end - start : 0;

  const Value* source = effect_source(record, highlight, editing_script);
  const std::string* effect_text = source != nullptr ? string_member(*source, "effect") : nullptr;
  Value effects = Value::array();
  if (auto type = effect_type_for_text(effect_text != nullptr ? *effect_text : std::string())) {
    // Starts with the segment and lasts at most 900 ms, less when the segment is shorter: a 600 ms
    // segment gets a 600 ms effect.
    effects.push_back({{"durationMs", std::min<std::uint64_t>(target, 900)},
                       {"id", "effect-" + std::to_string(i + 1)},
                       {"priority", 50},
                       {"startMs", 0},
                       {"type", *type}});
  }
  const std::string* id = first_string({string_member(highlight, "id"), string_member(record, "highlight_id")});
  const std::string* title = first_string(
      {string_member(record, "title"), string_member(highlight, "title"), string_member(highlight, "description")});
  const std::string* caption = source != nullptr ? string_member(*source, "caption") : nullptr;
  const std::string* subtitle =
      first_string({caption, string_member(record, "reason"), string_member(highlight, "reason")});

  Value seg = Value::object();
  seg["effects"] = std::move(effects);
  // The generated id counts from one, so the first record without an id becomes "seg-001".
  seg["id"] = id != nullptr ? *id : padded("seg-", i + 1);
  seg["intensity"] = intensity_for(highlight, record);
  seg["markers"] = Value::array();
  seg["palette"] = palette();
  seg["sourceEndMs"] = end;
  seg["sourceMediaId"] = "main";
  seg["sourceStartMs"] = start;
  seg["subtitle"] = utf8_prefix(subtitle != nullptr ? *subtitle : std::string(), 48);
  seg["targetDurationMs"] = target;
  seg["title"] = short_title(title != nullptr ? *title : std::string("Highlight"));
  seg["type"] = moment_type_for(highlight, record);
  if (const Value* clip = match_clip(record, highlight, clips, i)) {
    // The reframe member is left out altogether when the clip has no usable region.
    if (auto layout = build_clip_reframe_layout(*clip)) seg["reframe"] = std::move(*layout);
  }
  return seg;
}

// A number from a JSON number or from a string that is one whole number.
std::optional<double> read_number(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  // strtod skips leading white space by itself, so such text has to be refused beforehand.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // The whole text must be used up: "0.8" is read, "0.8x" is not.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

// Values are fractions of the picture, so 0, 0, 1, 1 covers all of it.
Value rect(double x, double y, double w, double h) { return {{"height", h}, {"width", w}, {"x", x}, {"y", y}}; }

// The name serves as both id and role. A higher z value is meant to lie above a lower one, as the
// facecam's 2 over the gameplay's 1.
Value layout_frame(const std::string& name, Value source, Value output, int z) {
  return {{"borderRadius", 0}, {"borderWidth", 0},         {"fit", "cover"},          {"id", name},
          {"mask", "rect"},    {"outputRect", std::move(output)}, {"role", name}, {"sourceRegion", std::move(source)},
          {"zIndex", z}};
}

}  // namespace

std::vector<Value> summarize_sessions(const std::vector<Value>& sessions) {
  std::vector<Value> out;
  for (const Value& s : sessions) {
    out.push_back({{"end_sec", copy_or(s, "end_sec", 0.0)},
                   {"reason", copy_or(s, "reason", "")},
                   {"start_sec", copy_or(s, "start_sec", 0.0)}});
  }
  return out;
}

std::vector<Value> summarize_candidates(const std::vector<Value>& candidates) {
  std::vector<Value> out;
  for (const Value& c : candidates) {
    out.push_back({{"end_sec", copy_or(c, "end_sec", 0.0)},
                   {"evidence_asr_text", copy_or(c, "evidence_asr_text", "")},
                   {"evidence_audio_path", copy_or(c, "evidence_audio_path", nullptr)},
                   {"evidence_frame_timestamps_sec", copy_or(c, "evidence_frame_timestamps_sec", Value::array())},
                   {"reason", copy_or(c, "reason", "")},
                   {"score", copy_or(c, "score", 0.0)},
                   {"signals", copy_or(c, "signals", Value::object())},
                   {"start_sec", copy_or(c, "start_sec", 0.0)}});
  }
  return out;
}

// Finds words inside longer ones, so "Flashing" gives "flash_white". With several matches the
// table order decides, not the text order: "zoom then shake" gives "shake".
std::optional<std::string> effect_type_for_text(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"replay", "replay_badge"}, {"shake", "shake"},           {"flash", "flash_white"}, {"target", "target_lock"},
      {"lock", "target_lock"},    {"zoom", "impact_zoom_blur"}, {"speed", "speed_lines"}};
  const std::string lower = ascii_lower(text);
  for (const auto& [word, type] : kTable) {
    if (lower.find(word) != std::string::npos) return std::string(type);
  }
  return std::nullopt;
}

std::vector<std::string> collect_moment_texts(const Value& highlight, const Value& record) {
  std::vector<std::string> out;
  for (const char* key : {"highlight_type", "type", "reason", "description", "editing_method"}) {
    // For each key the highlight's text wins and the record's is used only if the highlight has
    // none, so one key adds at most one text.
    if (const std::string* s = first_string({string_member(highlight, key), string_member(record, key)})) out.push_back(*s);
  }
  return out;
}

std::string moment_type_for(const Value& highlight, const Value& record) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {{"reaction", "reaction_quote"},
                                                                             {"quote", "reaction_quote"},
                                                                             {"clutch", "clutch_moment"},
                                                                             {"final", "clutch_moment"},
                                                                             {"double", "double_elimination"}};
  std::string joined;
  for (const std::string& t : collect_moment_texts(highlight, record)) {
    // The space keeps the end of one text and the start of the next from forming a keyword
    // together.
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  const std::string lower = ascii_lower(joined);
  // Earlier rows win: "final double kill" gives "clutch_moment" because "final" stands before
  // "double".
  for (const auto& [word, type] : kTable) {
    if (lower.find(word) != std::string::npos) return std::string(type);
  }
  return "combat_payoff";
}

std::vector<Value> build_video_spec_segments(const std::vector<Value>& records, const Value& manifest,
                                             const Value& editing_script, const std::vector<Value>& clips) {
  std::vector<Value> out;
  for (std::size_t i = 0; i < records.size(); ++i) out.push_back(build_segment(records[i], i, manifest, editing_script, clips));
  return out;
}

const Value* best_visual_region(const Value& clip, std::string_view name) {
  const Value* regions = json_member(clip, "visual_regions");
  const Value* list = regions != nullptr ? json_member(*regions, name) : nullptr;
  if (list == nullptr || !list->is_array()) return nullptr;
  const Value* best = nullptr;
  double best_confidence = 0.0;
  for (const Value& o : *list) {
    const Value* bbox = json_member(o, "bbox");
    const auto confidence = read_number(json_member(o, "confidence"));
    // Written as a negated comparison so that NaN, which numeric text can produce, is refused
    // along with values below 0.7.
    if (bbox == nullptr || !bbox->is_object() || !confidence || !(*confidence >= 0.7)) continue;
    // An equal confidence replaces the earlier choice, so of 0.8, 0.9 and 0.9 the third entry is
    // returned.
    if (best == nullptr || *confidence >= best_confidence) {
      best = &o;
      best_confidence = *confidence;
    }
  }
  return best;
}

// Every region returned by best_visual_region has an object as "bbox", which is why at("bbox") is
// used below without a test.
std::optional<Value> build_clip_reframe_layout(const Value& clip) {
  const Value* gameplay = best_visual_region(clip, "gameplay");
  const Value* facecam = best_visual_region(clip, "facecam");
  const Value* map = best_visual_region(clip, "map");
  if (gameplay == nullptr && facecam == nullptr && map == nullptr) return std::nullopt;
  // Without a gameplay region the whole picture stands in for it, so a clip with only a facecam
  // still gets a main frame.
  const Value box = gameplay != nullptr ? gameplay->at("bbox") : rect(0.0, 0.0, 1.0, 1.0);
  const double x = read_number(json_member(box, "x")).value_or(0.0);
  const double y = read_number(json_member(box, "y")).value_or(0.0);
  const double w = read_number(json_member(box, "width")).value_or(1.0);
  const double h = read_number(json_member(box, "height")).value_or(1.0);
  // The facecam decides first: a map without a facecam still gives "fullscreen", and only both
  // together give "mosaic".
  const char* preset = facecam == nullptr ? "fullscreen" : map == nullptr ? "small-facecam" : "mosaic";

  Value layout = Value::object();
  layout["backgroundBlurPx"] = 30;
  layout["backgroundBrightness"] = 0.42;
  // The focus is the centre of the region: x 0.25 and width 0.5 give 0.5. The clamp keeps it
  // inside the picture when a region reaches past the edge.
  layout["focusX"] = std::clamp(x + w * 0.5, 0.0, 1.0);
  layout["focusY"] = std::clamp(y + h * 0.5, 0.0, 1.0);
  layout["layoutPreset"] = preset;
  layout["primaryRegion"] = box;
  if (facecam != nullptr) layout["secondaryRegion"] = facecam->at("bbox");
  layout["strategy"] = "cover";
  layout["zoom"] = 1.0;
  Value frames = Value::array();
  if (facecam == nullptr) {
    frames.push_back(layout_frame("gameplay", box, rect(0.0, 0.0, 1.0, 1.0), 1));
  } else if (map == nullptr) {
    frames.push_back(layout_frame("gameplay", box, rect(0.0, 0.0, 1.0, 1.0), 1));
    // The small frame ends at 0.61 + 0.34 = 0.95, leaving the same 0.05 margin on the right as at
    // the top.
    frames.push_back(layout_frame("facecam", facecam->at("bbox"), rect(0.61, 0.05, 0.34, 0.145), 2));
  } else {
    // Facecam and map share the top 0.31 in equal halves and gameplay takes the remaining 0.69, so
    // the three fill the output without overlap; change these numbers together.
    frames.push_back(layout_frame("facecam", facecam->at("bbox"), rect(0.0, 0.0, 0.5, 0.31), 2));
    frames.push_back(layout_frame("map", map->at("bbox"), rect(0.5, 0.0, 0.5, 0.31), 2));
    frames.push_back(layout_frame("gameplay", box, rect(0.0, 0.31, 1.0, 0.69), 1));
  }
  layout["frames"] = std::move(frames);
  return layout;
}

}  // namespace qv::app
