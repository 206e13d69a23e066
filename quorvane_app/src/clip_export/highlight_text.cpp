/*
 * Builds the plain text of highlights from loosely shaped JSON. A list is walked item by item, and
 * each item becomes a block: a heading with title and score, the description, then timed entries.
 * The entries come from the first source that yields one: the timeline, the segment's editing
 * actions, or the description itself. Lookups go through small helpers that treat a missing key, a
 * wrong type and a blank string alike as absent, so the order of keys in a call is the order of
 * preference. No state is kept between calls.
 */
#include "clip_export/highlight_text.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <vector>

#include "quorvane/text.h"

namespace qv::clip_export {
namespace {

// The trimmed, non-empty string at `key`, when there is one.
std::optional<std::string> text_at(const Json* object, const char* key) {
  // A null pointer counts as an absent object, so callers can pass a missing segment without a
  // check of their own.
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Blank text does not stop the search: with keys "title" and "name", a title of spaces and a name
// "A" give "A".
std::optional<std::string> first_text(const Json* object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto text = text_at(object, key)) return text;
  }
  return std::nullopt;
}

// Integers and floats both count as numbers; a number written as a string, such as "12", is
// absent.
std::optional<double> number_at(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto it = object->find(key);
  if (it == object->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The match is exact and case-sensitive. A type outside the table keeps its spelling with spaces
// for underscores, so "double_kill" gives "double kill".
std::string type_title(const std::string& type) {
  static const std::pair<const char*, const char*> kTitles[] = {
      {"ace", "ACE moment"},          {"kill", "Kill moment"},
      {"setup", "Opening segment"},   {"other", "Highlight clip"},
      {"combat", "Combat highlight"}, {"combat_payoff", "Combat highlight"},
      {"clutch", "Clutch play"},      {"gameplay", "Gameplay highlight"},
      {"objective", "Key objective"}, {"team_fight", "Team fight highlight"}};
  for (const auto& [key, title] : kTitles) {
    if (type == key) return title;
  }
  std::string out = type;
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

// The highlight's own title wins over the segment's. A reason serves as title only up to 60
// characters, counted as characters and not bytes. The last resort numbers from one, so index 0
// gives "Highlight 001"; even a 20-digit number fits the 32-byte buffer.
std::string title_of(const Json& highlight, const Json* segment, std::size_t index) {
  if (auto t = first_text(&highlight, {"title", "name"})) return *t;
  if (auto t = first_text(segment, {"title", "name"})) return *t;
  if (auto reason = text_at(&highlight, "reason"); reason && utf8_char_count(*reason) <= 60) return *reason;
  if (auto type = text_at(&highlight, "highlight_type")) return type_title(*type);
  char fallback[32];
  std::snprintf(fallback, sizeof fallback, "Highlight %03zu", index + 1);
  return fallback;
}

std::string score_text(const Json& highlight, const Json* segment) {
  std::optional<double> score = number_at(&highlight, "score");
  if (!score) score = number_at(&highlight, "highlight_score");
  if (!score) score = number_at(segment, "score");
  double value = score.value_or(0.0);
  // Values from 0 to 1 are taken as fractions: 0.87 becomes 87, while 87 stays 87. The upper bound
  // belongs to the fractions, so a score of 1 shows as 100.
  if (value >= 0.0 && value <= 1.0) value *= 100.0;
  value = std::round(value);
  std::int64_t whole = 0;
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
  // settled before the cast. The limit is 2^63, one more than the largest int64, hence the ">=".
  if (std::isnan(value)) {
    whole = 0;
  } else if (value >= 9.2233720368547758e18) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (value <= -9.2233720368547758e18) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(value);
  }
  return "\u3010" + std::to_string(whole) + "\u3011";
}

std::vector<HighlightTextEntry> entries_of(const Json& highlight, const Json* segment) {
  std::vector<HighlightTextEntry> entries;
  if (highlight.is_object()) {
    const auto timeline = highlight.find("timeline");
    if (timeline != highlight.end() && timeline->is_array()) {
      for (const auto& item : *timeline) {
        if (auto entry = timeline_text_entry(item)) entries.push_back(std::move(*entry));
      }
    }
  }
  // Sources are never mixed: one usable timeline item is enough to leave the editing actions
  // unread.
  if (!entries.empty()) return entries;
  if (segment != nullptr && segment->is_object()) {
    const auto actions = segment->find("editing_actions");
    if (actions != segment->end() && actions->is_array()) {
      for (const auto& action : *actions) {
        if (auto entry = editing_action_text_entry(action)) entries.push_back(std::move(*entry));
      }
    }
  }
  if (!entries.empty()) return entries;
  const std::string description = highlight_description(highlight);
  if (!description.empty()) {
    const double start = number_at(&highlight, "start_sec").value_or(0.0);
    entries.push_back({description, std::nullopt, start, number_at(&highlight, "end_sec").value_or(start)});
  }
  return entries;
}

constexpr std::initializer_list<const char*> kQuoteKeys = {"transcript", "speech", "quote", "dialogue", "asr_text"};

}  // namespace

// Rounding comes before the split into units, so 59.6 becomes 60 and prints "1:00", not "0:60".
// 3725 gives "1:02:05". Negative values and NaN print "0:00".
std::string highlight_time_text(double seconds) {
  const double rounded = std::isnan(seconds) || seconds < 0 ? 0.0 : std::round(seconds);
  const auto s = static_cast<std::uint64_t>(rounded);
  char text[64];
  if (s < 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60), static_cast<unsigned long long>(s % 60));
  }
  return text;
}

std::string highlight_description(const Json& highlight) {
  return first_text(&highlight, {"description", "reason", "evidence_summary"}).value_or("");
}

std::optional<HighlightTextEntry> timeline_text_entry(const Json& item) {
  const auto start = number_at(&item, "start_sec");
  if (!start) return std::nullopt;
  const double end = number_at(&item, "end_sec").value_or(*start);
  // An item without an end gets its start as end and is dropped here, as is a reversed range. The
  // negated comparison also rejects NaN.
  if (!(*start < end)) return std::nullopt;
  const auto quote = first_text(&item, kQuoteKeys);
  if (auto label = first_text(&item, {"description", "event", "text", "reason"})) {
    return HighlightTextEntry{*label, quote, *start, end};
  }
  // With no other text the quote moves up to be the label, and the detail stays empty so it is not
  // printed twice.
  if (quote) return HighlightTextEntry{*quote, std::nullopt, *start, end};
  return std::nullopt;
}

// Unlike a timeline item, an action needs no positive length: without an end it keeps a range such
// as "0:05-0:05".
std::optional<HighlightTextEntry> editing_action_text_entry(const Json& action) {
  const auto start = number_at(&action, "start_sec");
  if (!start) return std::nullopt;
  const double end = number_at(&action, "end_sec").value_or(*start);
  if (const auto quote = first_text(&action, kQuoteKeys)) {
    std::string label = first_text(&action, {"notes", "target", "text", "material"}).value_or("");
    // The quote and the label can hold the same words; the label is then emptied, and the
    // formatter skips empty labels.
    if (label == *quote) label.clear();
    return HighlightTextEntry{label, quote, *start, end};
  }
  std::string type = text_at(&action, "action_type").value_or("");
  // Lowers ASCII letters only, so the bytes of other UTF-8 characters pass unchanged.
  for (char& c : type) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (type == "subtitle" || type == "caption" || type == "speech") {
    std::string label = first_text(&action, {"notes", "target"}).value_or("");
    auto detail = first_text(&action, {"text", "material"});
    // Either part alone is enough for a subtitle entry; only when both are absent is the action
    // dropped.
    if (label.empty() && !detail) return std::nullopt;
    return HighlightTextEntry{label, detail, *start, end};
  }
  // The action type comes last and in its original case, so an action with nothing but a type
  // still gets a line.
  auto label = first_text(&action, {"text", "notes", "target", "material", "action_type"});
  if (!label) return std::nullopt;
  return HighlightTextEntry{*label, std::nullopt, *start, end};
}

std::string format_highlight_text(const Json& highlight, const Json* segment, std::size_t index) {
  std::vector<std::string> lines{title_of(highlight, segment, index) + score_text(highlight, segment)};
  const std::string description = highlight_description(highlight);
  const auto entries = entries_of(highlight, segment);
  if (!description.empty()) {
    lines.push_back(description);
    if (!entries.empty()) lines.emplace_back();
  }
  for (const auto& entry : entries) {
    lines.push_back("[" + highlight_time_text(entry.start_sec) + "-" + highlight_time_text(entry.end_sec) + "]");
    if (!entry.label.empty()) lines.push_back(entry.label);
    if (entry.detail && !entry.detail->empty()) lines.push_back(*entry.detail);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string format_highlights_text(const Json& highlights) {
  std::string out;
  if (!highlights.is_array()) return out;
  for (std::size_t i = 0; i < highlights.size(); ++i) {
    const Json& highlight = highlights[i];
    const Json* segment = nullptr;
    // An item that is no object still gets a block, such as "Highlight 002" with score 0, so
    // fallback numbers match list positions.
    if (highlight.is_object()) {
      const auto it = highlight.find("editing_segment");
      if (it != highlight.end()) segment = &*it;
    }
    if (i > 0) out += "\n\n";
    out += format_highlight_text(highlight, segment, i);
  }
  return out;
}

}  // namespace qv::clip_export
