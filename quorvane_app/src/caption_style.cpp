/*
 * Folds the clip records into one Measures value and picks a preset from it by an ordered list of
 * tests. add_clip gathers keyword text, flags and transcript figures, handing each transcript
 * segment to add_segment. choose_caption_style_preset then lowers the gathered text, works out the
 * speech rate and returns at the first rule that holds, so the order of the rules is part of the
 * result. Lookups go through null-returning helpers, so odd or missing fields count as nothing or
 * zero.
 */
#include "caption_style.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qv::captions {

namespace {

using Json = nlohmann::json;

// Matched as substrings of lowered text, so entries must be lower case. The space in " kill" keeps
// "skill" from matching; add_keyword puts a space before each value, so a value that begins with
// "kill" still matches.
constexpr std::string_view kAction[] = {"combat_payoff", "double_elimination", "clutch_moment", "elimination",
                                        "final elimination", " kill", "impact"};
constexpr std::string_view kReaction[] = {"reaction_quote", "reaction", "funny", "comedic"};
constexpr std::string_view kDiscovery[] = {"item_discovery", "discovery", "dramatic setup"};
// Inclusive bound, used for both a clip's score and a motion item's intensity.
constexpr double kHighEnergy = 0.75;
constexpr double kFastWordsPerSecond = 3.2;
constexpr double kSlowWordsPerSecond = 1.6;

// Sums over all clips: the speech rate is that of the whole set, and a flag set by one clip stays
// set.
struct Measures {
  std::string keywords;
  bool facecam = false;
  bool energy = false;
  // Counted independently of timed_words: a word without times is spoken but not timed.
  std::uint64_t spoken_words = 0;
  std::uint64_t timed_words = 0;
  double speech_ms = 0.0;
};

// The pointer refers into `object` and lasts no longer than it. A key holding JSON null gives a
// non-null pointer, so callers still check the type.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void add_keyword(std::string& out, const Json* value) {
  if (value == nullptr || !value->is_string()) return;
  out.push_back(' ');
  out += value->get_ref<const std::string&>();
}

// A number, or 0 when the key is missing or holds something else.
double number_at(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

// The number under `key`, or under `fallback` only when `key` is absent.
double number_or(const Json& object, const char* key, const char* fallback) {
  return member(object, key) != nullptr ? number_at(object, key) : number_at(object, fallback);
}

bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

bool is_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes, which count as visible text here.
    if (c < 0 || !is_space(c)) return false;
  }
  return true;
}

// Whitespace-separated pieces; for one piece or none, the CJK ideographs
// halved (rounding up) when that is more, since those scripts use no spaces.
std::uint64_t count_text_words(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::uint64_t pieces = 0;
  std::uint64_t ideographs = 0;
  bool in_piece = false;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    const bool space = c >= 0 && is_space(c);
    if (!space && !in_piece) ++pieces;
    in_piece = !space;
    // Just this block is counted; kana and hangul are not.
    if (c >= 0x4E00 && c <= 0x9FFF) ++ideographs;
  }
  if (pieces > 1) return pieces;
  // Five ideographs without spaces are one piece, and (5 + 1) / 2 = 3, so the result is 3. A
  // single Latin word has no ideographs and stays 1.
  return std::max(pieces, (ideographs + 1) / 2);
}

void add_segment(Measures& m, const Json& segment) {
  const Json* words = member(segment, "words");
  // A words array wins over "text" even when it is empty, so the same speech is not counted twice.
  if (words != nullptr && words->is_array()) {
    for (const auto& word : *words) {
      const Json* text = member(word, member(word, "word") != nullptr ? "word" : "text");
      if (text != nullptr && text->is_string() && !is_blank(text->get_ref<const std::string&>())) ++m.spoken_words;
      const double start = number_at(word, "source_start_ms");
      const double end = number_at(word, "source_end_ms");
      // A missing start reads as 0 and passes, while a missing end reads as 0 and fails.
      if (0.0 <= start && start < end) ++m.timed_words;
    }
  } else if (const Json* text = member(segment, "text"); text != nullptr && text->is_string()) {
    m.spoken_words += count_text_words(text->get_ref<const std::string&>());
  }
  const double start = number_or(segment, "source_start_ms", "local_start_ms");
  const double end = number_or(segment, "source_end_ms", "local_end_ms");
  // A segment with no positive length adds no time, though its words have been counted.
  if (start < end) m.speech_ms += end - start;
}

void add_clip(Measures& m, const Json& clip) {
  for (const char* key : {"intent", "summary", "highlight_type"}) add_keyword(m.keywords, member(clip, key));
  if (const Json* moment = member(clip, "key_moment"); moment != nullptr && moment->is_object()) {
    add_keyword(m.keywords, member(*moment, "type"));
    add_keyword(m.keywords, member(*moment, "label"));
  }
  if (const Json* events = member(clip, "events"); events != nullptr && events->is_array()) {
    for (const auto& event : *events) {
      add_keyword(m.keywords, member(event, member(event, "type") != nullptr ? "type" : "event_type"));
    }
  }
  if (clip.is_object()) {
    const Json* facecam = clip.contains(Json::json_pointer("/visual_regions/facecam"))
                              ? &clip.at(Json::json_pointer("/visual_regions/facecam"))
                              : nullptr;
    if (facecam != nullptr && facecam->is_array() && !facecam->empty()) m.facecam = true;
  }
  const Json* score = member(clip, "score");
  // A high score settles the matter; otherwise one motion item at the bound is enough.
  if (score != nullptr && score->is_number() && score->get<double>() >= kHighEnergy) {
    m.energy = true;
  } else if (const Json* motion = member(clip, "motion_profile"); motion != nullptr && motion->is_array()) {
    for (const auto& item : *motion) {
      const Json* intensity = member(item, "intensity");
      if (intensity != nullptr && intensity->is_number() && intensity->get<double>() >= kHighEnergy) m.energy = true;
    }
  }
  if (const Json* transcript = member(clip, "transcript"); transcript != nullptr && transcript->is_array()) {
    for (const auto& segment : *transcript) add_segment(m, segment);
  }
}

}  // namespace

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

std::string_view choose_caption_style_preset(std::span<const nlohmann::json> clips) {
  Measures m;
  for (const auto& clip : clips) add_clip(m, clip);
  // Lowers ASCII letters alone, which leaves the bytes of multi-byte UTF-8 characters intact.
  for (char& c : m.keywords) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Without usable segment times the rate is 0, which the slow-speech rule below accepts if words
  // were spoken.
  const double words_per_second =
      m.speech_ms > 0.0 ? static_cast<double>(m.spoken_words) / (m.speech_ms / 1000.0) : 0.0;
  const bool action = contains_any(m.keywords, kAction);
  const bool reaction = contains_any(m.keywords, kReaction);
  const bool discovery = contains_any(m.keywords, kDiscovery);
  const bool timed = m.timed_words >= 2;
  // Fast speech comes first: 40 words in 10 s give 4.0, which wins over action and energy as long
  // as two words are timed.
  if (timed && words_per_second >= kFastWordsPerSecond) return kPresetSingbackItalic;
  if (timed && action && m.energy) return kPresetEveryHand;
  if (discovery) return kPresetSingbackGreen;
  // 12 words in 10 s give 1.2 and land here. The word count test keeps silent clips, whose rate is
  // also 0, out of this rule.
  if (m.spoken_words > 0 && words_per_second <= kSlowWordsPerSecond) return kPresetSingbackGreen;
  if (m.facecam && reaction) return kPresetEveryGlobe;
  return kPresetHookBubble;
}

}  // namespace qv::captions
