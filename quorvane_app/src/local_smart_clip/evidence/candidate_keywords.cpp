/*
 * Counts how many keywords a text contains and prepares the keyword lists for that. Text and
 * keywords must pass through the same lowering, lower_text, before count_prepared_hits compares
 * them; count_keyword_hits does both steps, while prepared lists save repeating the work. The
 * remaining helpers read rule lists out of JSON, remove stop words and follow a path of object
 * keys.
 */
#include "local_smart_clip/evidence/candidate_keywords.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "quorvane/record_json.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Negative values stand for a text edge or malformed UTF-8 and count as a word boundary. An
// underscore is a boundary too, so "win" is found in "team_win".
bool is_alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Steps back over a whole UTF-8 character, since the byte before `at` may be only the tail of one.
UChar32 char_before(std::string_view text, std::size_t at) {
  if (at == 0) return -1;
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
  return c;
}

UChar32 char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return -1;
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  return c;
}

// Some non-overlapping occurrence, scanned from the left, stands as a whole word.
bool occurs_as_word(std::string_view text, std::string_view keyword) {
  // The keyword must not be empty, or the search would never advance; count_prepared_hits skips
  // empty ones. For "win", "winner win!" fails at the first place, where "n" follows, and succeeds
  // at the second.
  for (std::size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + keyword.size())) {
    if (!is_alphanumeric(char_before(text, at)) && !is_alphanumeric(char_at(text, at + keyword.size()))) return true;
  }
  return false;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// ASCII text is lowered byte by byte without ICU. Other text uses the root locale, so the system's
// language does not alter the result; "I" becomes "i" even on a Turkish system.
std::string lower_text(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

PreparedKeywords prepare_keywords(const std::vector<std::string>& keywords) {
  PreparedKeywords out;
  // Blank keywords stay in the list as empty strings and duplicates are kept, so positions match
  // the input.
  for (const auto& keyword : keywords) out.lowered.emplace_back(trim_unicode_white_space(lower_text(keyword)));
  return out;
}

const PreparedKeywords& default_highlight_keywords() {
  // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
  // initialize it once.
  static const PreparedKeywords keywords =
      prepare_keywords(std::vector<std::string>(kDefaultHighlightKeywords.begin(), kDefaultHighlightKeywords.end()));
  return keywords;
}

// Counts keywords, not occurrences: "kill kill win" with "kill" and "win" gives 2. A keyword
// listed twice counts twice.
std::size_t count_prepared_hits(std::string_view lowered_text, const PreparedKeywords& keywords) {
  std::size_t hits = 0;
  for (const auto& keyword : keywords.lowered) {
    if (keyword.empty()) continue;
    // Non-ASCII keywords match as plain substrings. The whole-word test would reject a Chinese
    // keyword inside running text, because the neighbouring characters are alphabetic as well.
    const bool found = is_ascii(keyword) ? occurs_as_word(lowered_text, keyword)
                                         : lowered_text.find(keyword) != std::string_view::npos;
    if (found) ++hits;
  }
  return hits;
}

std::size_t count_keyword_hits(std::string_view text, const std::vector<std::string>& keywords) {
  return count_prepared_hits(lower_text(text), prepare_keywords(keywords));
}

// Flattens the arrays in the order given, skipping null pointers and non-arrays. Elements that are
// not strings become compact JSON, so the number 42 gives "42"; blank entries are dropped and
// duplicates stay.
std::vector<std::string> strategy_rule_list(std::initializer_list<const Json*> arrays) {
  std::vector<std::string> out;
  for (const Json* array : arrays) {
    if (array == nullptr || !array->is_array()) continue;
    for (const auto& element : *array) {
      const std::string text = element.is_string() ? element.get<std::string>() : json::to_compact(element);
      const std::string_view trimmed = trim_unicode_white_space(text);
      if (!trimmed.empty()) out.emplace_back(trimmed);
    }
  }
  return out;
}

// Drops a keyword only when the whole of it equals a stop word; a phrase that merely contains one
// stays, and the order is unchanged.
std::vector<std::string> remove_stop_keywords(std::vector<std::string> keywords) {
  std::erase_if(keywords, [](const std::string& keyword) {
    return std::ranges::any_of(kKeywordStopWords,
                               [&](std::string_view stop) { return equals_ignoring_ascii_case(keyword, stop); });
  });
  return keywords;
}

// An empty path gives `value` itself. The result points into `value`, so it must not outlive or
// survive changes to it; a member that is JSON null is returned as found, not as nullptr.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> path) {
  const Json* at = &value;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace qv::smart_clip
