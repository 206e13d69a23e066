/*
 * Cuts transcript segments down to the parts that lie inside given time ranges. For each overlap
 * of a segment and a range, load_transcript_segments clips the timed words first, then derives the
 * text from them, or from the time share of the tokens when no word was kept. Clipping works on
 * the unrounded times; rounding to milliseconds happens only as values are written to the record.
 */
#include "local_smart_clip/base/transcript_segments.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

// max/min that take the other operand when one is NaN.
double larger(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double smaller(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

std::string join(const std::vector<std::string_view>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out.push_back(' ');
    out.append(pieces[i]);
  }
  return out;
}

// The word's text: "word" when present (it must be a string), else "text".
std::optional<std::string_view> word_text(const Json& word) {
  const auto w = word.find("word");
  if (w != word.end()) {
    if (!w->is_string()) return std::nullopt;
    // The view points into the JSON string, so it is valid only as long as `word` lives unchanged.
    return trim_unicode_white_space(w->get_ref<const std::string&>());
  }
  const auto t = word.find("text");
  if (t == word.end() || !t->is_string()) return std::nullopt;
  return trim_unicode_white_space(t->get_ref<const std::string&>());
}

Json clipped_words(const Json& segment, double cs, double ce) {
  Json kept = Json::array();
  const auto words = segment.find("words");
  if (words == segment.end() || !words->is_array()) return kept;
  for (const auto& word : *words) {
    if (!word.is_object()) continue;
    const auto ws = word.find("start");
    const auto we = word.find("end");
    if (ws == word.end() || we == word.end() || !ws->is_number() || !we->is_number()) continue;
    const auto text = word_text(word);
    if (!text || text->empty()) continue;
    const double start = ws->get<double>();
    const double end = we->get<double>();
    // A word that merely touches the border is dropped; one that crosses it is kept whole, with
    // only its times cut. For a clip starting at 1.5, a word at 1.2..1.9 is written as 1.5..1.9.
    if (!(end > cs && start < ce)) continue;
    Json out = {{"word", std::string(*text)},
                {"start", round_to_ms(larger(start, cs))},
                {"end", round_to_ms(smaller(end, ce))}};
    const auto p = word.find("probability");
    if (p != word.end() && p->is_number()) out["probability"] = *p;
    kept.push_back(std::move(out));
  }
  return kept;
}

std::string clipped_text(std::string_view trimmed, const Json& words, double s, double e, double cs, double ce) {
  // Kept words take precedence even when the segment is not cut, so the record's text and its word
  // list agree.
  if (!words.empty()) {
    std::string out;
    for (const auto& word : words) {
      if (!out.empty()) out.push_back(' ');
      out.append(word["word"].get_ref<const std::string&>());
    }
    return out;
  }
  if (s >= cs && e <= ce) return std::string(trimmed);
  const auto tokens = split_unicode_white_space(trimmed);
  const std::size_t n = tokens.size();
  if (n < 2) return std::string(trimmed);
  // The lower bound keeps the divisor above zero.
  const double d = std::max(e - s, 1e-9);
  const double fs = std::clamp((cs - s) / d, 0.0, 1.0);
  const double fe = std::clamp((ce - s) / d, 0.0, 1.0);
  // Assumes tokens spread evenly over the segment. Ten tokens in 0..10 clipped to 2.5..6.9 give
  // from = 2 and to = 6, which keeps tokens 2 to 5.
  const std::size_t from = std::min(n, static_cast<std::size_t>(std::floor(fs * static_cast<double>(n))));
  // Raising the end to from + 1 keeps one token for a narrow clip: 2.5..2.8 in the same segment
  // floors to 2 at both ends and becomes 2..3.
  const std::size_t to = std::min(
      n, std::max(std::min(n, from + 1), static_cast<std::size_t>(std::floor(fe * static_cast<double>(n)))));
  return join(tokens, from, to);
}

}  // namespace

double round_to_ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

std::vector<Json> load_transcript_segments(const Json& transcript, const std::vector<TimeRange>& ranges) {
  std::vector<Json> out;
  if (!transcript.is_object()) return out;
  const auto segments = transcript.find("segments");
  if (segments == transcript.end() || !segments->is_array()) return out;
  for (const auto& segment : *segments) {
    const double s = number_or(segment, "start", 0.0);
    // A missing end equals the start, so such a segment has no length and yields no record.
    const double e = number_or(segment, "end", s);
    std::string text;
    if (segment.is_object()) {
      const auto t = segment.find("text");
      if (t != segment.end() && t->is_string()) text = t->get<std::string>();
    }
    const std::string_view trimmed = trim_unicode_white_space(text);
    // A segment gives one record for each range it meets, so overlapping ranges repeat its text.
    // Records follow segment order, then the order of `ranges`.
    for (const auto& range : ranges) {
      const double cs = larger(s, range.start_sec);
      const double ce = smaller(e, range.end_sec);
      if (!(cs < ce)) continue;
      Json words = segment.is_object() ? clipped_words(segment, cs, ce) : Json::array();
      // Braced members are evaluated in order, so "text" must stay ahead of "words", which moves
      // the list away. Rounding can make both times equal: 1.0001..1.0003 is stored as 1.0..1.0.
      Json record = {{"start_sec", round_to_ms(cs)},
                     {"end_sec", round_to_ms(ce)},
                     {"text", clipped_text(trimmed, words, s, e, cs, ce)},
                     {"words", std::move(words)}};
      const auto c = segment.is_object() ? segment.find("confidence") : segment.end();
      if (segment.is_object() && c != segment.end() && c->is_number()) {
        // Confidence is forced into 0..1, so 1.3 becomes 1.0; a word's probability is copied as it
        // came.
        record["confidence"] = std::clamp(c->get<double>(), 0.0, 1.0);
      }
      out.push_back(std::move(record));
    }
  }
  return out;
}

}  // namespace qv::smart_clip
