// Request sizing and log fields of the language-model request: a cheap token
// estimate, the compaction of JSON written inside prompt texts, and two short
// log-field forms. Pure, linear in their input.
//
// Not here: the compression ladder (llm_request), the shrink rules
// (evidence_compression).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// 8 + characters at or above U+0080 + ceil(characters below U+0080 / 3).
[[nodiscard]] std::uint64_t text_token_cost(std::string_view text);

// 64 + each part (an "image_url" part costs `image_token_cost`, a part with a
// string "text" its text cost, any other part the cost of its compact JSON)
// + the system prompt + the schema's compact JSON.
[[nodiscard]] std::uint64_t estimate_request_tokens(std::string_view system_prompt, const Json& parts,
                                                    const Json& schema, std::uint64_t image_token_cost);

// Every balanced JSON object or array inside `text` that parses, shrunk at
// `level` and written compactly when that is shorter; the prose around it
// stays as it is.
[[nodiscard]] std::string compact_embedded_json(std::string_view text, int level);

// For every "[" or "{" of `text`: one past the closing bracket of the balanced
// span opening there (brackets inside JSON strings don't count), or npos when
// a closer mismatches or the text ends first. Linear in the text.
[[nodiscard]] std::vector<std::size_t> json_span_ends(std::string_view text);

// White-space runs folded to one blank, at most 400 characters plus "...";
// "<empty>" for nothing.
[[nodiscard]] std::string log_excerpt(std::string_view text);

// "null", "boolean", "number", "string", "array(len=N)" or
// "object(keys=a,b,...)" with at most 12 names.
[[nodiscard]] std::string json_shape(const Json& value);

}  // namespace qv::smart_clip
