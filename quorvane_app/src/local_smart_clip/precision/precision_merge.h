// A precision result carried into its clip record: only the requested fields
// are replaced, the evidence flags recomputed from what the clip now holds,
// the diagnostics rewritten (sorted, no repeats) and the whole result kept
// under "precision". Applying the same result twice changes nothing more.
//
// Thread rules: pure; touches only the clip it is given.
#pragma once

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// Sorts by text (a non-text as "") and drops entries equal to their predecessor.
void sort_unique_text_list(Json& list);
void merge_precision_into_clip(Json& clip, const Json& result);

}  // namespace qv::smart_clip
