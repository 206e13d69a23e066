// The one language-model request that scores a batch of highlight candidates
// of one game session: the compact evidence object, per candidate its header,
// frame times and frame images, the main text with the scoring rules, the
// fixed system prompt and the answer schema. The answer comes back unchanged.
//
// Thread rules: runs on the stage thread or a batch worker; reads the calling
// thread's language-model settings (model id, context) and the frame files.
#pragma once

#include <string_view>
#include <vector>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/events/event_localization_request.h"
#include "local_smart_clip/scripts/highlight_script_stage.h"

namespace qv::smart_clip {

[[nodiscard]] std::string_view highlight_batch_system_prompt();
// The 28 scoring rules on one line.
[[nodiscard]] std::string_view highlight_scoring_rules();
[[nodiscard]] const Json& highlight_batch_answer_schema();
// The verified event beats of the timeline that overlap a candidate of the
// batch, merged per (start, end, type) and ordered by start then end.
[[nodiscard]] Json event_timeline_context(const Json& event_timeline,
                                          const std::vector<HighlightCandidate>& candidates);
// HighlightBatchEvidence (nine keys).
[[nodiscard]] Json highlight_batch_evidence(const HighlightBatchRequest& request);
// Everything of the request but the sending; fails with the frame-image text.
[[nodiscard]] Result<LlmRequestParts> build_highlight_batch_request(const HighlightBatchRequest& request);
// Builds and sends; the model's parsed answer or the request's error text.
[[nodiscard]] Result<Json> score_highlight_batch(const HighlightBatchRequest& request,
                                                 const LlmRequestServices& services = default_llm_request_services());

}  // namespace qv::smart_clip
