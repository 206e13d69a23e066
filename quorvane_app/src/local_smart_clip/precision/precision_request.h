// The one request that asks the model to fill what a clip record still
// lacks: the clip's frames as images, then a six-line text (game, bounds,
// frame times, the missing fields, the existing evidence, the instructions),
// under a fixed system prompt and the closed answer schema, at temperature 0
// with 4096 answer tokens. The answer comes back unchecked.
//
// Thread rules: runs on the calling thread with its language-model settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

[[nodiscard]] std::string_view precision_system_prompt();
// The schema of one layout region (box, confidence, evidence), built afresh.
[[nodiscard]] Json region_schema();
// The closed PrecisionAnswer schema, built afresh on every call.
[[nodiscard]] Json precision_schema();
// The six lines of the user text.
[[nodiscard]] std::string precision_user_text(const std::vector<AnalysisFrame>& frames, std::string_view game_name,
                                              const Json& clip, const std::vector<std::string>& missing_fields);
[[nodiscard]] Result<Json> request_clip_precision(std::string_view endpoint, std::string_view label,
                                                  const std::vector<AnalysisFrame>& frames, std::string_view game_name,
                                                  const Json& clip, const std::vector<std::string>& missing_fields,
                                                  const LlmRequestServices& services = default_llm_request_services());

}  // namespace qv::smart_clip
