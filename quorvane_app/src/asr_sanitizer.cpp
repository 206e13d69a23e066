#include "asr_sanitizer.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace qv::asr {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// The code points of UTF-8 text; an ill-formed sequence reads as U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? kReplacement : c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, static_cast<UChar32>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

bool is_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

bool valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Text that UTF-8 became when read as Latin-1 or Windows-1252 ('cafÃ©'): every
// character fits a byte and those bytes are themselves different UTF-8.
bool is_double_encoded(const std::u32string& chars) {
  std::string bytes;
  bytes.reserve(chars.size());
  bool any_high = false;
  for (char32_t c : chars) {
    if (c > 0xFF) return false;
    any_high = any_high || c >= 0x80;
    bytes.push_back(static_cast<char>(c));
  }
  // Pure ASCII reads back as itself.
  return any_high && valid_utf8(bytes);
}

bool is_refused_character(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xE000 && c <= 0xF8FF) || c == 0xFEFF || c == 0xFFFD ||
         (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

// Marks that UTF-8 leaves when read as another encoding, double-encoded
// UTF-8, control, invisible-format, private-use and replacement characters.
bool has_refused_material(const std::string& normalized, const std::u32string& chars) {
  for (const char* mark : {"\xEF\xBF\xBD", "\xC3\xA2\xE2\x82\xAC", "\xC3\xB0\xC5\xB8", "\xC3\xAF\xC2\xBF\xC2\xBD"}) {
    if (normalized.find(mark) != std::string::npos) return true;
  }
  return is_double_encoded(chars) || std::ranges::any_of(chars, is_refused_character);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c < 0xAA) return false;
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) != 0) return true;
  const auto category = u_charType(cp);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Full lowercase mapping of one character (root locale, no context), which
// may be several characters ('İ' gives 'i' and a combining dot).
void append_lowercase(std::u32string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  UChar source[2];
  int32_t source_length = 0;
  U16_APPEND_UNSAFE(source, source_length, static_cast<UChar32>(c));
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status)) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 mapped = 0;
    U16_NEXT(lowered, i, length, mapped);
    out.push_back(static_cast<char32_t>(mapped));
  }
}

std::u32string core_sequence(const std::u32string& chars) {
  std::u32string out;
  for (char32_t c : chars) {
    if (is_alphanumeric(c)) append_lowercase(out, c);
  }
  return out;
}

// One unit of 1 to 3 characters repeated over the whole sequence (4 or more).
bool is_repetition(const std::u32string& core) {
  const std::size_t length = core.size();
  if (length < 4) return false;
  for (std::size_t unit = 1; unit <= std::min<std::size_t>(3, length / 4); ++unit) {
    if (length % unit != 0) continue;
    bool repeated = true;
    for (std::size_t i = unit; i < length && repeated; ++i) repeated = core[i] == core[i % unit];
    if (repeated) return true;
  }
  return false;
}

std::string trim(std::string_view text) {
  const std::u32string chars = code_points(text);
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && is_space(chars[first])) ++first;
  while (last > first && is_space(chars[last - 1])) --last;
  if (first == 0 && last == chars.size() && valid_utf8(text)) return std::string(text);
  std::string out;
  for (std::size_t i = first; i < last; ++i) append_utf8(out, chars[i]);
  return out;
}

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && blank_between(pieces[i - 1], pieces[i])) out.push_back(' ');
    out += pieces[i];
  }
  return out;
}

// The string under `key`, or "" when it is missing or not a string.
std::string string_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_array(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_array();
}

const char* text_key(const Json& word) { return word.contains("word") ? "word" : "text"; }

bool starts_with_space(std::string_view text) {
  const std::u32string chars = code_points(text.substr(0, std::min<std::size_t>(text.size(), 4)));
  return !chars.empty() && is_space(chars.front());
}

// Whether `words` are the recognizer's tokens of `text` rather than whole
// words: end to end they spell it (whisper-server gives " he", "'s",
// " knocked", ","), where whole words need blanks between them.
bool spells_as_tokens(const Json& words, std::string_view text) {
  std::string joined;
  std::size_t count = 0;
  for (const auto& word : words) {
    if (!word.is_object()) continue;
    joined += string_at(word, text_key(word));
    ++count;
  }
  return count > 1 && normalize_whitespace(joined) == normalize_whitespace(text);
}

// Letters of scripts written without blanks between words (Han, kana, Thai,
// Lao, Khmer, Myanmar): a piece of theirs without a leading blank may still
// begin a word. Hangul is written with blanks and is not among them.
bool is_unspaced_letter(char32_t c) {
  if (c < 0x80) return false;
  const auto line_break = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK);
  return line_break == U_LB_IDEOGRAPHIC || line_break == U_LB_COMPLEX_CONTEXT ||
         line_break == U_LB_CONDITIONAL_JAPANESE_STARTER;
}

// Full-width punctuation ("。", "，", "「") sits between unspaced words
// without blanks of its own; Hangul letters are wide too but spaced.
bool is_unspaced_seam(char32_t c) {
  if (is_unspaced_letter(c)) return true;
  if (c < 0x80 || u_isalnum(static_cast<UChar32>(c))) return false;
  const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_FULLWIDTH || width == U_EA_WIDE;
}

// Whether a word begins at each code point of `text`, by ICU's word breaks
// (dictionaries for Han, kana and the Southeast Asian scripts). Without
// ICU's answer every position is a start.
std::vector<bool> word_starts(const std::u32string& text) {
  std::vector<UChar> units;
  std::vector<std::size_t> unit_of;  // code point index -> UTF-16 offset
  units.reserve(text.size());
  unit_of.reserve(text.size() + 1);
  for (char32_t c : text) {
    unit_of.push_back(units.size());
    UChar pair[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(pair, length, static_cast<UChar32>(c));
    units.insert(units.end(), pair, pair + length);
  }
  unit_of.push_back(units.size());
  std::vector<bool> starts(text.size() + 1, true);
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* words = ubrk_open(UBRK_WORD, "", units.data(), static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status) || words == nullptr) return starts;
  std::vector<bool> boundary(units.size() + 1, false);
  for (int32_t at = ubrk_first(words); at != UBRK_DONE; at = ubrk_next(words)) boundary[static_cast<std::size_t>(at)] = true;
  ubrk_close(words);
  for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = boundary[unit_of[i]];
  return starts;
}

bool has_alphanumeric(const std::u32string& chars) { return std::ranges::any_of(chars, is_alphanumeric); }

// Punctuation or symbols a clean word may carry ("¿", " -", "…"): nothing the
// cleanliness rules refuse, only no letter or digit of its own.
bool is_clean_marks(std::string_view text) {
  const std::string normalized = normalize_whitespace(text);
  const std::u32string chars = code_points(normalized);
  return !normalized.empty() && !has_alphanumeric(chars) && !has_refused_material(normalized, chars);
}

// A word being joined from tokens: the first token's keys, and the pieces as
// the server spelled them, leading blanks included.
struct TokenWord {
  Json item;
  std::string spelled;
  bool marks_only = false;  // an opening "¿" or a lone " -" so far
};

// `back` is joined onto the end of `front`: it ends where `back` ends and is
// as probable as its least probable piece.
void join_onto(TokenWord& front, const TokenWord& back) {
  front.spelled += back.spelled;
  front.marks_only = front.marks_only && back.marks_only;
  if (const auto end = back.item.find("end"); end != back.item.end() && front.item.contains("end")) {
    front.item["end"] = *end;
  }
  const auto p = back.item.find("probability");
  const auto q = front.item.find("probability");
  if (p != back.item.end() && q != front.item.end() && p->is_number() && q->is_number() && *p < *q) *q = *p;
}

// Whether a piece without a leading blank, beginning with `first`, continues
// the word before it: punctuation and "'s" always do, and so does what
// follows an opening mark; letters join a word of a spaced script ("rot" +
// "ating"), while in Han, kana or Thai they begin a word where ICU's words
// begin.
bool continues_word(const TokenWord& word, char32_t first, bool icu_word_start) {
  if (!is_alphanumeric(first) || word.marks_only) return true;
  const std::u32string chars = code_points(normalize_whitespace(word.spelled));
  const char32_t last = chars.empty() ? U' ' : chars.back();
  if (!is_unspaced_letter(last) && !is_unspaced_letter(first)) return true;
  return !icu_word_start;
}

struct WordList {
  Json words = Json::array();
  bool dropped = false;
  std::string text;  // what the kept words spell
};

// sanitize_words for tokens: they are joined into words first; a piece that
// would make its word unclean is dropped on its own. Marks that stand alone
// (" -") join the word before them, or the word after when they open the
// segment, so every character kept keeps its place and its blank.
WordList sanitize_tokens(const Json& tokens) {
  std::u32string all;
  std::vector<std::size_t> offsets;
  for (const auto& token : tokens) {
    offsets.push_back(all.size());
    if (token.is_object()) all += code_points(string_at(token, text_key(token)));
  }
  const std::vector<bool> starts = word_starts(all);

  WordList out;
  std::vector<TokenWord> words;
  bool open = false;  // the last word may still grow
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Json& token = tokens[i];
    if (!token.is_object()) {
      out.dropped = true;
      open = false;
      continue;
    }
    const std::string raw = string_at(token, text_key(token));
    const std::u32string chars = code_points(normalize_whitespace(raw));
    if (chars.empty()) {
      // A blank piece: nothing to show, but the next piece begins a word.
      if (!raw.empty() && !words.empty()) words.back().spelled += raw;
      open = false;
      continue;
    }
    TokenWord piece{token, raw, !has_alphanumeric(chars)};
    if (open && !starts_with_space(raw) && continues_word(words.back(), chars.front(), starts[offsets[i]])) {
      const std::string grown = words.back().spelled + raw;
      if (is_clean_transcript_text(grown) || is_clean_marks(grown)) {
        join_onto(words.back(), piece);
      } else {
        out.dropped = true;
      }
      continue;
    }
    open = is_clean_transcript_text(raw) || is_clean_marks(raw);
    if (!open) {
      out.dropped = true;
      continue;
    }
    words.push_back(std::move(piece));
  }

  std::vector<TokenWord> joined;
  for (auto& word : words) {
    // Lone marks join the word before them; marks that open the segment,
    // the word after (which then starts where they do).
    if (!joined.empty() && word.marks_only != joined.back().marks_only) {
      join_onto(joined.back(), word);
      continue;
    }
    joined.push_back(std::move(word));
  }
  if (!joined.empty() && joined.back().marks_only) {
    joined.pop_back();  // marks with no word to go with
    out.dropped = true;
  }
  std::string spelled;
  for (auto& word : joined) {
    spelled += word.spelled;
    const char* key = text_key(word.item);
    word.item[key] = normalize_whitespace(word.spelled);
    out.words.push_back(std::move(word.item));
  }
  out.text = normalize_whitespace(spelled);
  return out;
}

// The words of a segment or transcript, cleaned as tokens or as words.
WordList sanitize_word_list(const Json& words, std::string_view text) {
  if (spells_as_tokens(words, text)) return sanitize_tokens(words);
  auto [kept, dropped] = sanitize_words(words);
  std::string spelled = join(collect_word_texts(kept));
  return {std::move(kept), dropped, std::move(spelled)};
}

}  // namespace

std::string normalize_whitespace(std::string_view text) {
  std::string out;
  std::string piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += piece;
    piece.clear();
  };
  for (char32_t c : code_points(text)) {
    if (is_space(c)) {
      flush();
    } else {
      append_utf8(piece, c);
    }
  }
  flush();
  return out;
}

// The rules, first failure wins: blank after normalising; marks that UTF-8
// leaves when read as another encoding; double-encoded UTF-8; control,
// invisible-format, private-use and replacement characters; no letters or
// digits at all; one unit of 1 to 3 characters repeated.
bool is_clean_transcript_text(std::string_view text) {
  const std::string normalized = normalize_whitespace(text);
  if (normalized.empty()) return false;
  const std::u32string chars = code_points(normalized);
  if (has_refused_material(normalized, chars)) return false;
  const std::u32string core = core_sequence(chars);
  if (core.empty()) return false;
  return !is_repetition(core);
}

std::pair<Json, bool> sanitize_words(const Json& words) {
  Json kept = Json::array();
  bool dropped = false;
  if (!words.is_array()) return {kept, dropped};
  for (const auto& word : words) {
    if (!word.is_object()) {
      dropped = true;
      continue;
    }
    const char* key = word.contains("word") ? "word" : "text";
    std::string text = normalize_whitespace(string_at(word, key));
    if (!is_clean_transcript_text(text)) {
      dropped = true;
      continue;
    }
    Json copy = word;
    copy[key] = std::move(text);
    kept.push_back(std::move(copy));
  }
  return {kept, dropped};
}

std::optional<Json> sanitize_segment(const Json& segment) {
  if (!segment.is_object()) return std::nullopt;
  Json copy = segment;
  std::string text = normalize_whitespace(string_at(segment, "text"));
  if (has_array(segment, "words")) {
    WordList kept = sanitize_word_list(segment["words"], string_at(segment, "text"));
    if (!kept.words.empty() && (kept.dropped || !is_clean_transcript_text(text))) text = std::move(kept.text);
    copy["words"] = std::move(kept.words);
  }
  if (!is_clean_transcript_text(text)) return std::nullopt;
  copy["text"] = std::move(text);
  return copy;
}

std::vector<std::string> collect_word_texts(const Json& words) {
  std::vector<std::string> out;
  if (!words.is_array()) return out;
  for (const auto& word : words) {
    if (!word.is_object()) continue;
    const auto it = word.find(word.contains("word") ? "word" : "text");
    if (it != word.end() && it->is_string()) out.push_back(it->get<std::string>());
  }
  return out;
}

bool blank_between(std::string_view left, std::string_view right) {
  const std::u32string l = code_points(normalize_whitespace(left));
  const std::u32string r = code_points(normalize_whitespace(right));
  if (l.empty() || r.empty()) return false;
  return !is_unspaced_seam(l.back()) && !is_unspaced_seam(r.front());
}

std::vector<std::string> collect_nonempty_texts(const Json& items) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto it = item.find("text");
    if (it == item.end() || !it->is_string()) continue;
    std::string text = it->get<std::string>();
    if (!trim(text).empty()) out.push_back(std::move(text));
  }
  return out;
}

Json sanitize_transcript(const Json& transcript) {
  if (transcript.is_null()) return Json{{"text", ""}};
  if (!transcript.is_object()) return transcript;
  Json copy = transcript;
  if (has_array(transcript, "segments")) {
    const Json& segments = transcript["segments"];
    Json before = Json::array();
    Json cleaned = Json::array();
    for (const auto& segment : segments) {
      if (segment.is_object()) before.push_back(segment);
      if (auto kept = sanitize_segment(segment)) cleaned.push_back(std::move(*kept));
    }
    const std::string top = trim(string_at(transcript, "text"));
    const bool keep_top = !top.empty() && is_clean_transcript_text(top) && cleaned == before;
    copy["text"] = keep_top ? top : join(collect_nonempty_texts(cleaned));
    copy["segments"] = std::move(cleaned);
    return copy;
  }
  std::string text = normalize_whitespace(string_at(transcript, "text"));
  if (!is_clean_transcript_text(text)) text.clear();
  const bool has_words = has_array(transcript, "words");
  Json kept = Json::array();
  if (has_words) {
    WordList list = sanitize_word_list(transcript["words"], string_at(transcript, "text"));
    kept = std::move(list.words);
    if (!kept.empty() && (list.dropped || text.empty())) {
      text = is_clean_transcript_text(list.text) ? std::move(list.text) : std::string();
    }
    copy["words"] = text.empty() ? Json::array() : std::move(kept);
  }
  copy["text"] = std::move(text);
  return copy;
}

}  // namespace qv::asr
