/*
 * Estimates what a request costs in tokens, shortens JSON embedded in prompt texts, and forms
 * brief log fields. The estimate adds a fixed base, the parts, the system prompt and the schema,
 * with texts priced by text_token_cost. Compaction first finds the balanced spans with
 * json_span_ends, then parses, shrinks and rewrites them one after another. Nothing is kept
 * between calls.
 */
#include "local_smart_clip/base/request_sizing.h"

#include <utility>
#include <vector>

#include "local_smart_clip/base/evidence_compression.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

std::uint64_t compact_cost(const Json& value) {
  try {
    return text_token_cost(value.dump());
  } catch (const Json::exception&) {
    // The same as the cost of an empty text, so the estimate goes on without failing.
    return 8;  // not serialisable (invalid UTF-8 inside)
  }
}

constexpr std::size_t kNoSpan = std::string_view::npos;

}  // namespace

// Filled from the right, so a nested opener's span is already known and
// skipped whole: a nested span that fails makes the outer one fail too (its
// brackets sit on top of the outer ones), which keeps hostile text such as
// thousands of unmatched "[" linear.
std::vector<std::size_t> json_span_ends(std::string_view text) {
  std::vector<std::size_t> ends(text.size(), kNoSpan);
  for (std::size_t start = text.size(); start-- > 0;) {
    const char open = text[start];
    if (open != '[' && open != '{') continue;
    const char close = open == '[' ? ']' : '}';
    bool in_string = false;
    for (std::size_t i = start + 1; i < text.size();) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          // Skips the escaped character too, so \" does not end the string. The step may pass the
          // end of the text; the loop then stops and the span stays kNoSpan.
          i += 2;
          continue;
        }
        if (c == '"') in_string = false;
        ++i;
      } else if (c == '"') {
        in_string = true;
        ++i;
      } else if (c == '[' || c == '{') {
        // Jumps past the nested span, so a closer met below belongs to this opener. In "a[{}]" the
        // brace gives ends[2] = 4, the scan resumes at 4 and finds "]", and ends[1] becomes 5.
        i = ends[i];
        if (i == kNoSpan) break;
      } else if (c == ']' || c == '}') {
        if (c == close) ends[start] = i + 1;
        break;
      } else {
        ++i;
      }
    }
  }
  return ends;
}

std::uint64_t text_token_cost(std::string_view text) {
  std::uint64_t wide = 0;
  std::uint64_t ascii = 0;
  const std::size_t chars = utf8_char_count(text);
  for (unsigned char c : text) ascii += c < 0x80 ? 1 : 0;
  wide = chars - ascii;
  // Adding 2 before dividing rounds up. Four ASCII characters and one "é" cost 8 + 1 + 2 = 11; the
  // "é" counts once although it takes two bytes.
  return 8 + wide + (ascii + 2) / 3;
}

std::uint64_t estimate_request_tokens(std::string_view system_prompt, const Json& parts, const Json& schema,
                                      std::uint64_t image_token_cost) {
  std::uint64_t total = 64;
  if (parts.is_array()) {
    for (const auto& part : parts) {
      if (part.is_object()) {
        const auto type = part.find("type");
        if (type != part.end() && type->is_string() && *type == "image_url") {
          // An image has a flat price; counting its part as JSON would charge for the characters
          // of any embedded image data.
          total += image_token_cost;
          continue;
        }
        const auto text = part.find("text");
        if (text != part.end() && text->is_string()) {
          total += text_token_cost(text->get_ref<const std::string&>());
          continue;
        }
      }
      // Reached by parts that are no object and by objects without a string "text".
      total += compact_cost(part);
    }
  }
  total += text_token_cost(system_prompt);
  // A null schema still adds 10: the text "null" costs 8 + 2.
  total += compact_cost(schema);
  return total;
}

std::string compact_embedded_json(std::string_view text, int level) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // begin, end
  std::vector<std::string> replacements;
  const std::vector<std::size_t> ends = json_span_ends(text);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[' && text[i] != '{') {
      ++i;
      continue;
    }
    const std::size_t end = ends[i];
    if (end == kNoSpan) {
      ++i;
      continue;
    }
    auto parsed = json::parse_text(text.substr(i, end - i));
    if (!parsed) {
      // Balanced brackets need not be JSON. Moving on by one character gives inner openers their
      // chance: in [note {"a": 1}] the outer span fails to parse and the object inside is still
      // compacted.
      ++i;
      continue;
    }
    shrink_json_value(*parsed, level);
    std::string compact = json::to_compact(*parsed);
    // Sizes are in bytes. When nothing is gained the shrunk value is dropped and the original span
    // stays.
    if (compact.size() < end - i) {
      spans.emplace_back(i, end);
      replacements.push_back(std::move(compact));
    }
    // Skips the whole span even if it was left unchanged, so the recorded spans never overlap and
    // are in ascending order.
    i = end;
  }
  if (spans.empty()) return std::string(text);
  std::string out(text);
  // Replacing from the last span to the first keeps the earlier offsets valid while the text
  // changes length.
  for (std::size_t k = spans.size(); k-- > 0;) {
    out.replace(spans[k].first, spans[k].second - spans[k].first, replacements[k]);
  }
  return out;
}

std::string log_excerpt(std::string_view text) {
  std::string joined;
  for (std::string_view piece : split_unicode_white_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  if (joined.empty()) return "<empty>";
  // The limit counts characters and the result is a byte length, so the cut does not split a
  // multi-byte character.
  const std::size_t cut = utf8_prefix_bytes(joined, 400);
  if (cut < joined.size()) {
    joined.resize(cut);
    joined.append("...");
  }
  return joined;
}

std::string json_shape(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array(len=" + std::to_string(value.size()) + ")";
    case Json::value_t::object: {
      std::string out = "object(keys=";
      std::size_t n = 0;
      // Json keeps its keys sorted, so these are the first 12 names in byte order, not in the
      // order they were written; nothing marks that more follow.
      for (auto it = value.begin(); it != value.end() && n < 12; ++it, ++n) {
        if (n > 0) out.push_back(',');
        out.append(it.key());
      }
      return out + ")";
    }
    default:
      return "unknown";
  }
}

}  // namespace qv::smart_clip
