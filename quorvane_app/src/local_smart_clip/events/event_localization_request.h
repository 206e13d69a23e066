// The language-model request that localizes the events of one highlight
// candidate: the window's frames with their timestamp line, the transcript
// segments of the window and the candidate as evidence, the system prompt,
// the answer schema and the request parameters.
//
// Thread rules: reads the calling thread's language-model settings (frame
// budget, image cap); reads frame images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// Everything request_llm_json receives for one request.
struct LlmRequestParts {
  std::string request_id;
  std::string system_prompt;
  Json user_parts = Json::array();
  double temperature = 0.0;
  std::uint64_t max_tokens = 2048;
  Json schema;
};

// "12.000s" per frame: the time with exactly three decimals and "s".
[[nodiscard]] std::vector<std::string> frame_timestamp_labels(const std::vector<AnalysisFrame>& frames);

// The schema of the localisation answer ({"events": [...]}).
[[nodiscard]] const Json& event_localization_schema();

// The request of candidate number `index` (0-based) for its window; fails
// with the text of the frame image parts.
[[nodiscard]] Result<LlmRequestParts> build_localization_request(const std::vector<AnalysisFrame>& frames,
                                                                 const Json& transcript, std::size_t index,
                                                                 const Json& candidate, double window_start,
                                                                 double window_end, std::string_view game_name,
                                                                 std::string_view game_guidance);

}  // namespace qv::smart_clip
