// The transcript sanitizer: cleans speech-recognition transcripts before any
// caption or language-model prompt sees them.
//
// Owns: the cleanliness test of a text (mis-decoded bytes, replacement and
// invisible characters, private-use code points, text without letters or
// digits, one short unit repeated), whitespace normalisation by the Unicode
// White_Space set, and the rebuilding of segment and transcript texts from
// what survives. Words that are the recognizer's tokens (they spell the text
// end to end: " he", "'s", " knocked", ",") are joined into whole words
// first, so a rebuilt text reads "he's knocked," and captions show words: a
// piece without a leading blank continues a word of a spaced script, while
// Han, kana and Thai pieces follow ICU's word breaks; punctuation stays with
// a word ("¿Qué", "pasa? -"), and a rebuilt text is spelled from the kept
// pieces with their own blanks.
// Every other key of the transcript, its segments and words (times,
// probabilities, ids) is carried over unchanged; a joined word keeps its
// first token's, ends with its last and takes the lowest probability.
// Does not own: reading or storing transcripts (the analysis pipeline), what
// recognition produced them.
//
// Usage: the pipeline rewrites a stored transcript only when
//   sanitize_transcript(t) != t
// since sanitizing a sanitized transcript changes nothing.
//
// Thread rules: pure functions of their arguments (Unicode data from ICU);
// any thread, any time. They never fail: unclean material is dropped or
// emptied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::asr {

using Json = nlohmann::json;

// A cleaned copy of `transcript` ({"segments": [...], "text": ..., ...}).
// Segments are cleaned one by one and dropped when nothing clean is left;
// the top text is kept (trimmed) only when it is clean and no segment
// changed, else rebuilt from the segments' texts. Without "segments" the
// transcript is cleaned as one record and emptied, never dropped. null comes
// back as {"text": ""}; other non-objects come back unchanged.
[[nodiscard]] Json sanitize_transcript(const Json& transcript);

// Whether a text may be shown: see asr_sanitizer.cpp for the rules in order.
[[nodiscard]] bool is_clean_transcript_text(std::string_view text);

// The text split on Unicode whitespace, non-empty pieces joined by one space.
[[nodiscard]] std::string normalize_whitespace(std::string_view text);

// Kept words (texts normalised) and whether any element was dropped.
[[nodiscard]] std::pair<Json, bool> sanitize_words(const Json& words);

// The cleaned segment, or none when it is dropped.
[[nodiscard]] std::optional<Json> sanitize_segment(const Json& segment);

// For each element of `words`: its "word" string, or its "text" string when it
// has no "word" key; elements without such a string are skipped.
[[nodiscard]] std::vector<std::string> collect_word_texts(const Json& words);

// Whether two words shown one after the other are parted by a blank: not
// where either side of the seam is a letter of a script written without
// blanks (Han, kana, Thai, ...) or East Asian full-width punctuation, so a
// Chinese line reads "你好世界。" and "我用 Python" keeps the server's blank only
// between spaced words.
[[nodiscard]] bool blank_between(std::string_view left, std::string_view right);

// The "text" strings of `items` that are not blank after trimming, untrimmed.
[[nodiscard]] std::vector<std::string> collect_nonempty_texts(const Json& items);

}  // namespace qv::asr
