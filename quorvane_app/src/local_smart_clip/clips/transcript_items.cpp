/*
 * Turns the transcript segments of a clip window into items with millisecond times.
 * clip_transcript_items loads the segments for the window, build_transcript_items converts each
 * one, and its words pass through collect_item_words to transcript_word_record. Word times are cut
 * to the clip, whereas segment times are kept whole.
 */
#include "local_smart_clip/clips/transcript_items.h"

#include <algorithm>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "quorvane/text.h"

namespace qv::smart_clip {

std::optional<Json> transcript_word_record(const Json& entry, double clip_start_sec, double clip_end_sec) {
  if (!entry.is_object()) return std::nullopt;
  // "text" is tried only when the "word" key is absent; a "word" that is not a string rejects the
  // entry.
  auto text = entry.find("word");
  if (text == entry.end()) text = entry.find("text");
  if (text == entry.end() || !text->is_string()) return std::nullopt;
  const auto start = entry.find("start");
  const auto end = entry.find("end");
  if (start == entry.end() || !start->is_number() || end == entry.end() || !end->is_number()) return std::nullopt;
  // For a clip of 10 to 20 s, a word at 9.8 to 10.3 is kept as 10.0 to 10.3. One at 9.0 to 9.5
  // gets start 10.0 and end 9.5 and is rejected below.
  const double s = std::max(start->get<double>(), clip_start_sec);
  const double e = std::min(end->get<double>(), clip_end_sec);
  const std::string_view word = trim_unicode_white_space(text->get_ref<const std::string&>());
  if (!(e > s) || word.empty()) return std::nullopt;
  return Json{{"word", std::string(word)}, {"source_start_ms", app::seconds_to_ms(s)}, {"source_end_ms", app::seconds_to_ms(e)}};
}

std::vector<Json> collect_item_words(const Json* words, double clip_start_sec, double clip_end_sec) {
  std::vector<Json> out;
  // A null pointer stands for a segment without a "words" member.
  if (words == nullptr || !words->is_array()) return out;
  for (const Json& entry : *words)
    if (auto word = transcript_word_record(entry, clip_start_sec, clip_end_sec)) out.push_back(std::move(*word));
  return out;
}

std::vector<Json> build_transcript_items(const std::vector<Json>& segments, double clip_start_sec,
                                         double clip_end_sec) {
  std::vector<Json> items;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Json& segment = segments[i];
    if (!segment.is_object()) continue;
    const auto start = segment.find("start_sec");
    const auto end = segment.find("end_sec");
    if (start == segment.end() || !start->is_number() || end == segment.end() || !end->is_number()) continue;
    const double start_sec = start->get<double>();
    const double end_sec = end->get<double>();
    if (!(start_sec < end_sec)) continue;
    const auto words_it = segment.find("words");
    std::vector<Json> words =
        collect_item_words(words_it == segment.end() ? nullptr : &*words_it, clip_start_sec, clip_end_sec);
    // The id uses the input position, so skipped segments leave gaps. Local times may lie outside
    // the clip: with a clip start of 10 s, a segment of 8 to 12 s has local offsets of -2 and 2 s.
    Json item = {{"segment_id", numbered_id("asr-", i + 1)},
                 {"text", text_of(segment, "text").value_or("")},
                 {"source_start_ms", app::seconds_to_ms(start_sec)},
                 {"source_end_ms", app::seconds_to_ms(end_sec)},
                 {"local_start_ms", app::seconds_to_ms(start_sec - clip_start_sec)},
                 {"local_end_ms", app::seconds_to_ms(end_sec - clip_start_sec)},
                 {"granularity", words.empty() ? "segment" : "word"}};
    // Runs after granularity was chosen, since the move empties the list. A segment with no
    // surviving word has no "words" key.
    if (!words.empty()) item["words"] = std::move(words);
    items.push_back(std::move(item));
  }
  return items;
}

Json clip_transcript_items(const Json& transcript, double start_sec, double end_sec) {
  // Ids count positions in the list returned for this window.
  const std::vector<Json> segments = load_transcript_segments(transcript, {TimeRange{start_sec, end_sec}});
  return build_transcript_items(segments, start_sec, end_sec);
}

}  // namespace qv::smart_clip
