/*
 * Converts recognised speech into caption data in two stages that meet in the clip record. The
 * first shifts the segments and words of an audio window to source time, cuts them to the clip and
 * yields transcript entries in milliseconds. The second pairs highlights with clips, groups the
 * words of those entries into short lines and places them on the timeline of the joined reel.
 * Times stay in source milliseconds until the last loop, which subtracts the highlight's start and
 * adds the length of the highlights before it.
 */
#include "local_analysis/clip_captions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "asr_sanitizer.h"
#include "caption_style.h"
#include "local_analysis/transcript.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

using Value = json::Value;

// The text of a word object: "word" when present (it must be a text),
// else "text"; trimmed.
std::optional<std::string> word_object_text(const Value& word) {
  const Value* t = json_member(word, "word");
  if (t == nullptr) t = json_member(word, "text");
  if (t == nullptr || !t->is_string()) return std::nullopt;
  return std::string(trim_unicode_white_space(t->get_ref<const std::string&>()));
}

// max/min where an undecided comparison (NaN) keeps the own time.
double cut_start_of(double own, double bound) { return own < bound ? bound : own; }
double cut_end_of(double own, double bound) { return bound < own ? bound : own; }

// Unlike the function of the same name in caption_refinement.cpp, this one first limits the value
// to 0 to 1.
double round4(double c) { return std::round(std::clamp(c, 0.0, 1.0) * 10000.0) / 10000.0; }

// The width of three is a minimum, so number 1000 is written in full. A format with one
// placeholder ignores the second number.
std::string numbered(const char* format, std::size_t a, std::size_t b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

std::string cut_text_by_fraction(std::string_view text, double start, double end) {
  const std::vector<std::string_view> tokens = split_white_space(text);
  const std::size_t n = tokens.size();
  if (n <= 1) return std::string(text);
  auto trunc_index = [&](double f) -> std::size_t {
    const double v = std::trunc(f * static_cast<double>(n));
    // The comparison also sends NaN and negative values to 0, which must happen before the cast to
    // an unsigned type.
    return v > 0.0 ? static_cast<std::size_t>(std::min(v, static_cast<double>(n))) : 0;
  };
  const std::size_t i = std::min(trunc_index(start), n);
  // At least one word is kept even if both fractions fall on the same index: 0.5 to 0.5 of ten
  // words keeps the sixth. Only a start at the very end gives an empty text.
  const std::size_t j = std::min(std::max(std::min(i + 1, n), trunc_index(end)), n);
  std::string out;
  for (std::size_t k = i; k < j; ++k) {
    if (!out.empty()) out += ' ';
    out += tokens[k];
  }
  return out;
}

std::vector<double> collect_confidences(const std::vector<Value>& values) {
  std::vector<double> out;
  for (const Value& v : values) {
    const Value* c = json_member(v, "confidence");
    // Null confidences, which map_window_word writes for words without a probability, are passed
    // over rather than counted as 0.
    if (c != nullptr && c->is_number()) out.push_back(c->get<double>());
  }
  return out;
}

// Recognised times count from the window's start. With the window at 9.65 s and the clip at 10 s,
// a word at 0.2 to 0.6 s lies at 9.85 to 10.25 s and is cut to 10000 to 10250 ms.
std::optional<Value> map_window_word(const Value& word, const WindowFrame& f) {
  const auto text = word_object_text(word);
  if (!text || text->empty()) return std::nullopt;
  const auto start = json_number(word, "start");
  const auto end = json_number(word, "end");
  if (!start || !end) return std::nullopt;
  const double cut_start = cut_start_of(*start + f.window_start, f.clip_start);
  const double cut_end = cut_end_of(*end + f.window_start, f.clip_end);
  // Drops words that lie wholly in the padding around the clip.
  if (cut_start >= cut_end) return std::nullopt;
  const Value* probability = json_member(word, "probability");
  return Value{{"confidence", probability != nullptr ? *probability : Value(nullptr)},
               {"source_end_ms", seconds_to_ms(cut_end)},
               {"source_start_ms", seconds_to_ms(cut_start)},
               {"word", *text}};
}

// Cuts one segment to the clip. It gives no value when a time is missing or nothing of the segment
// lies inside the clip.
std::optional<Value> map_window_segment(const Value& segment, const WindowFrame& f) {
  const auto seg_start = json_number(segment, "start");
  const auto seg_end = json_number(segment, "end");
  if (!seg_start || !seg_end) return std::nullopt;
  const double abs_start = *seg_start + f.window_start;
  const double abs_end = *seg_end + f.window_start;
  const double cut_start = cut_start_of(abs_start, f.clip_start);
  const double cut_end = cut_end_of(abs_end, f.clip_end);
  if (cut_start >= cut_end) return std::nullopt;

  std::vector<Value> words;
  if (const Value* list = json_member(segment, "words"); list != nullptr && list->is_array()) {
    for (const Value& w : *list) {
      if (auto mapped = map_window_word(w, f)) words.push_back(std::move(*mapped));
    }
  }
  std::string text;
  // The text is rebuilt from the words that survived the cut, so that it never names a word
  // missing from the list.
  if (!words.empty()) {
    for (const Value& w : words) {
      if (!text.empty()) text += ' ';
      text += w["word"].get<std::string>();
    }
  } else {
    const Value* t = json_member(segment, "text");
    const std::string_view raw = t != nullptr && t->is_string() ? trim_unicode_white_space(t->get_ref<const std::string&>())
                                                                : std::string_view();
    const double span = std::max(abs_end - abs_start, 1e-9);
    // Without word times the text is shared out evenly over the segment. If it runs from 9 s to 13
    // s and the clip starts at 10 s, the start fraction is 0.25 and the first two of eight words
    // go.
    text = cut_text_by_fraction(raw, std::clamp((cut_start - abs_start) / span, 0.0, 1.0),
                                std::clamp((cut_end - abs_start) / span, 0.0, 1.0));
  }
  // The segment's own confidence wins over the mean of its words. If neither exists, the entry
  // gets no "confidence" member.
  std::optional<double> confidence = json_number(segment, "confidence");
  if (!confidence) {
    const std::vector<double> c = collect_confidences(words);
    if (!c.empty()) {
      double sum = 0.0;
      for (double v : c) sum += v;
      confidence = sum / static_cast<double>(c.size());
    }
  }
  Value entry = Value::object();
  entry["granularity"] = words.empty() ? "segment" : "word";
  // Local times count from the clip's start, source times from the start of the recording.
  entry["local_end_ms"] = seconds_to_ms(cut_end - f.clip_start);
  entry["local_start_ms"] = seconds_to_ms(cut_start - f.clip_start);
  entry["refined"] = true;
  // A provisional id: collect_window_caption_entries replaces it with the running number.
  entry["segment_id"] = "refined-asr-001";
  entry["source_end_ms"] = seconds_to_ms(cut_end);
  entry["source_start_ms"] = seconds_to_ms(cut_start);
  entry["text"] = normalize_transcript_text(text);
  if (!words.empty()) entry["words"] = std::move(words);
  if (confidence) entry["confidence"] = round4(*confidence);
  return entry;
}

std::vector<Value> collect_window_caption_entries(const Value& segments, const WindowFrame& frame) {
  std::vector<Value> out;
  if (!segments.is_array()) return out;
  // Numbers are given only to segments that yield an entry, so the ids have no gaps.
  for (const Value& s : segments) {
    if (auto entry = map_window_segment(s, frame)) {
      (*entry)["segment_id"] = numbered("refined-asr-%03zu", out.size() + 1);
      out.push_back(std::move(*entry));
    }
  }
  return out;
}

// ---- the reel's caption track ----

namespace {

// Times are source milliseconds, already cut to the highlight's window.
struct CaptionWord {
  std::string text;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// One caption line in source milliseconds. The word list is empty when the line comes from
// fallback_line.
struct CaptionCue {
  std::string text;
  std::vector<CaptionWord> words;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// The highlight may be narrower than the clip, so words are cut again: with a window of 10000 to
// 15000 ms, a word at 9900 to 10200 starts at 10000. A word with no time left inside gives no
// value.
std::optional<CaptionWord> read_caption_word(const Value& word, std::uint64_t window_start, std::uint64_t window_end) {
  auto text = word_object_text(word);
  const auto s = json_unsigned(word, "source_start_ms");
  const auto e = json_unsigned(word, "source_end_ms");
  if (!text || !s || !e) return std::nullopt;
  const std::uint64_t start = std::max(*s, window_start);
  const std::uint64_t end = std::min(*e, window_end);
  if (text->empty() || start >= end) return std::nullopt;
  return CaptionWord{std::move(*text), start, end};
}

// Needs at least one word, because the line's times come from the first and the last. A blank is
// placed only where blank_between asks for one.
CaptionCue build_caption_cue(const std::vector<CaptionWord>& words) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && asr::blank_between(words[i - 1].text, words[i].text)) joined += ' ';
    joined += words[i].text;
  }
  return CaptionCue{normalize_transcript_text(joined), words, words.front().start_ms, words.back().end_ms};
}

// The last Unicode scalar value of `text`, as UTF-8.
std::string_view last_character(std::string_view text) {
  // Steps back over UTF-8 continuation bytes, so i ends just behind the lead byte. For a
  // three-byte full stop it goes from 3 to 1 and the text is taken from index 0.
  std::size_t i = text.size();
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xc0) == 0x80) --i;
  return i > 0 ? text.substr(i - 1) : text;
}

// A sentence mark ends the line at once, but a pause mark needs three words or more, so a short
// opening like "Well," does not stand alone.
bool closes_line(const CaptionWord& w, std::size_t group_size) {
  const std::string_view last = last_character(w.text);
  for (std::string_view end : {".", "!", "?", "。", "！", "？"}) {
    if (last == end) return true;
  }
  if (group_size < 3) return false;
  for (std::string_view pause : {",", ":", ";", "，", "：", "；"}) {
    if (last == pause) return true;
  }
  return false;
}

// Needs a group that is not empty. A new line starts after five words, at a silence of 420 ms or
// more, or when the line would last over 2200 ms. A group ending at 1000 ms thus takes a word
// starting at 1419 but not one at 1420.
bool must_close_before(const std::vector<CaptionWord>& group, const CaptionWord& w) {
  if (group.size() >= 5) return true;
  // Overlapping words count as no gap; a plain unsigned subtraction would wrap to a huge one.
  const std::uint64_t gap = w.start_ms > group.back().end_ms ? w.start_ms - group.back().end_ms : 0;
  if (gap >= 420) return true;
  const std::uint64_t span = w.end_ms > group.front().start_ms ? w.end_ms - group.front().start_ms : 0;
  if (span > 2200) return true;
  std::vector<CaptionWord> line = group;
  line.push_back(w);
  // Measures the line as it would be shown, blanks included, and lets it reach 30 characters. A
  // longer single word still gets a line, since this test runs only against an existing group.
  return utf8_length(build_caption_cue(line).text) >= 31;
}

std::vector<CaptionCue> group_words(const std::vector<CaptionWord>& words) {
  std::vector<CaptionCue> lines;
  std::vector<CaptionWord> group;
  for (const auto& w : words) {
    // The limits are tested before the word joins and the punctuation after it, so a closing mark
    // stays with the line it ends. Every word lands in exactly one line.
    if (!group.empty() && must_close_before(group, w)) {
      lines.push_back(build_caption_cue(group));
      group.clear();
    }
    group.push_back(w);
    if (closes_line(w, group.size())) {
      lines.push_back(build_caption_cue(group));
      group.clear();
    }
  }
  if (!group.empty()) lines.push_back(build_caption_cue(group));
  return lines;
}

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Makes a line from the entry's text when no words can be used. Local times are preferred, then
// source times less the highlight's start. With a 5000 ms window at 10000, a local start of 4500
// and no end, the assumed 1200 ms are cut and the line runs from 14500 to 15000.
std::optional<CaptionCue> fallback_line(const Value& entry, std::uint64_t start_ms, std::uint64_t duration_ms) {
  const Value* t = json_member(entry, "text");
  if (t == nullptr || !t->is_string()) return std::nullopt;
  std::string text = normalize_transcript_text(t->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  std::uint64_t local_start = 0;
  if (auto v = json_unsigned(entry, "local_start_ms")) {
    local_start = *v;
  } else if (auto s = json_unsigned(entry, "source_start_ms")) {
    local_start = minus_or_zero(*s, start_ms);
  }
  const std::uint64_t clamped_start = std::min(local_start, duration_ms);
  std::uint64_t local_end = clamped_start + 1200;
  if (auto v = json_unsigned(entry, "local_end_ms")) {
    local_end = *v;
  } else if (auto e = json_unsigned(entry, "source_end_ms")) {
    local_end = minus_or_zero(*e, start_ms);
  }
  const std::uint64_t clamped_end = std::min(local_end, duration_ms);
  // The uncut start is compared, so an entry that begins at or after the window's end gives no
  // line.
  if (!(local_start < clamped_end)) return std::nullopt;
  return CaptionCue{std::move(text), {}, start_ms + clamped_start, start_ms + clamped_end};
}

struct HighlightWindow {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t duration_ms = 0;
};

// A missing start reads as 0, and a missing end equals the start. Such an empty window yields no
// captions and does not move the later ones.
HighlightWindow window_of(const Value& highlight) {
  const auto start = json_number(highlight, "start_sec");
  HighlightWindow w;
  w.start_ms = start ? seconds_to_ms(*start) : 0;
  const auto end = json_number(highlight, "end_sec");
  w.end_ms = seconds_to_ms(end ? *end : static_cast<double>(w.start_ms) / 1000.0);
  w.duration_ms = minus_or_zero(w.end_ms, w.start_ms);
  return w;
}

}  // namespace

// Looks for the clip with the highlight's id and falls back to the same position when the id is
// absent or matches nothing. The pointer leads into the given list, which must outlive its use.
const Value* match_highlight_clip(const Value& clips, const Value& highlight, std::size_t position) {
  if (!clips.is_array()) return nullptr;
  const Value* key = json_member(highlight, "highlight_id");
  if (key == nullptr) key = json_member(highlight, "id");
  if (key != nullptr && key->is_string() && !clips.empty()) {
    for (const Value& c : clips) {
      const Value* id = json_member(c, "clip_id");
      if (id != nullptr && id->is_string() && *id == *key) return &c;
    }
  }
  return position < clips.size() ? &clips[position] : nullptr;
}

// Returns one track, or none when no caption remains. The loop's clip pointers refer to the local
// copy of the clip list.
std::vector<Value> build_clip_caption_tracks(const Value& understanding, const std::vector<Value>& highlights) {
  const Value* clips_member = json_member(understanding, "clips");
  const Value clips = clips_member != nullptr && clips_member->is_array() ? *clips_member : Value::array();
  Value items = Value::array();
  std::vector<Value> matched;
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < highlights.size(); ++k) {
    const HighlightWindow win = window_of(highlights[k]);
    const Value* clip = match_highlight_clip(clips, highlights[k], k);
    if (clip != nullptr) {
      matched.push_back(*clip);
      // Restarts for each highlight and counts only lines that are kept: the first of the second
      // highlight is "caption-002-001".
      std::size_t line = 0;
      const Value* transcript = json_member(*clip, "transcript");
      for (const Value& entry : transcript != nullptr && transcript->is_array() ? *transcript : Value::array()) {
        std::vector<CaptionWord> words;
        if (const Value* list = json_member(entry, "words"); list != nullptr && list->is_array()) {
          for (const Value& w : *list) {
            if (auto cw = read_caption_word(w, win.start_ms, win.end_ms)) words.push_back(std::move(*cw));
          }
        }
        std::vector<CaptionCue> lines = group_words(words);
        // Also reached when the entry has words but none of them falls inside the window.
        if (lines.empty()) {
          if (auto fb = fallback_line(entry, win.start_ms, win.duration_ms)) lines.push_back(std::move(*fb));
        }
        // All lines made from one entry carry that entry's confidence.
        const Value* confidence = json_member(entry, "confidence");
        for (const CaptionCue& cue : lines) {
          const std::uint64_t local_start = minus_or_zero(cue.start_ms, win.start_ms);
          const std::uint64_t local_end = minus_or_zero(cue.end_ms, win.start_ms);
          if (cue.text.empty() || local_start >= local_end) continue;
          ++line;
          Value item = {{"confidence", confidence != nullptr ? *confidence : Value(nullptr)},
                        {"enabled", true},
                        {"endMs", offset + local_end},
                        {"id", numbered("caption-%03zu-%03zu", k + 1, line)},
                        {"startMs", offset + local_start},
                        {"text", cue.text},
                        {"timestampMs", offset + local_start}};
          if (!cue.words.empty()) {
            Value word_items = Value::array();
            for (const CaptionWord& w : cue.words) {
              // These subtractions cannot wrap, because read_caption_word has raised every start
              // to at least the window's start.
              word_items.push_back({{"endMs", offset + (w.end_ms - win.start_ms)},
                                    {"startMs", offset + (w.start_ms - win.start_ms)},
                                    {"text", w.text}});
            }
            item["words"] = std::move(word_items);
          }
          items.push_back(std::move(item));
        }
      }
    }
    // Moves on even without a matching clip, so later captions keep their place. With highlights
    // at 10 to 15 s and 40 to 48 s, a word at 41 s lands at 5000 + 1000 = 6000 ms.
    offset += win.duration_ms;
  }
  if (items.empty()) return {};
  // The style is chosen from the matched clips in highlight order, including those that gave no
  // caption.
  const std::string preset(captions::choose_caption_style_preset(std::span<const Value>(matched)));
  return {Value{{"enabled", true},
                {"id", "main-captions"},
                {"items", std::move(items)},
                {"language", "en"},
                {"presetId", preset},
                {"templateId", "zivudorarizo-popular"},
                {"templateVersion", "1.0.0"}}};
}

}  // namespace qv::app
