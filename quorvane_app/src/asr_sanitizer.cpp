#include "asr_sanitizer.h"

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
    if (i > 0) out.push_back(' ');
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

// A token without a leading blank continues the word before it ("'s", the
// "ating" of "rotating", punctuation); the word keeps its first token's keys,
// ends where its last piece ends and is as probable as its least probable
// piece.
void append_piece(Json& word, const char* key, std::string text, const Json& piece) {
  word[key] = std::move(text);
  if (const auto end = piece.find("end"); end != piece.end() && word.contains("end")) word["end"] = *end;
  const auto p = piece.find("probability");
  const auto q = word.find("probability");
  if (p != piece.end() && q != word.end() && p->is_number() && q->is_number() && *p < *q) *q = *p;
}

// sanitize_words for tokens: they are joined into words first; a piece that
// would make its word unclean is dropped on its own.
std::pair<Json, bool> sanitize_tokens(const Json& tokens) {
  Json kept = Json::array();
  bool dropped = false;
  bool open = false;  // the last kept word may still grow
  for (const auto& token : tokens) {
    if (!token.is_object()) {
      dropped = true;
      open = false;
      continue;
    }
    const std::string raw = string_at(token, text_key(token));
    std::string text = normalize_whitespace(raw);
    if (open && !text.empty() && !starts_with_space(raw)) {
      Json& word = kept.back();
      const char* key = text_key(word);
      std::string grown = word[key].get<std::string>() + text;
      if (is_clean_transcript_text(grown)) {
        append_piece(word, key, std::move(grown), token);
      } else {
        dropped = true;
      }
      continue;
    }
    open = is_clean_transcript_text(text);
    if (!open) {
      dropped = true;
      continue;
    }
    Json copy = token;
    copy[text_key(token)] = std::move(text);
    kept.push_back(std::move(copy));
  }
  return {kept, dropped};
}

// The words of a segment or transcript, cleaned as tokens or as words.
std::pair<Json, bool> sanitize_word_list(const Json& words, std::string_view text) {
  return spells_as_tokens(words, text) ? sanitize_tokens(words) : sanitize_words(words);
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
  for (const char* mark : {"\xEF\xBF\xBD", "\xC3\xA2\xE2\x82\xAC", "\xC3\xB0\xC5\xB8", "\xC3\xAF\xC2\xBF\xC2\xBD"}) {
    if (normalized.find(mark) != std::string::npos) return false;
  }
  const std::u32string chars = code_points(normalized);
  if (is_double_encoded(chars)) return false;
  if (std::ranges::any_of(chars, is_refused_character)) return false;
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
    auto [kept, dropped] = sanitize_word_list(segment["words"], string_at(segment, "text"));
    if (!kept.empty() && (dropped || !is_clean_transcript_text(text))) text = join(collect_word_texts(kept));
    copy["words"] = std::move(kept);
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
    bool dropped = false;
    std::tie(kept, dropped) = sanitize_word_list(transcript["words"], string_at(transcript, "text"));
    if (!kept.empty() && (dropped || text.empty())) {
      std::string candidate = join(collect_word_texts(kept));
      text = is_clean_transcript_text(candidate) ? std::move(candidate) : std::string();
    }
    copy["words"] = text.empty() ? Json::array() : std::move(kept);
  }
  copy["text"] = std::move(text);
  return copy;
}

}  // namespace qv::asr
