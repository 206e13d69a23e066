// The speech of one clip as transcript items: one item per transcript segment
// of the clip window, with source and clip-local milliseconds and the words
// that fall inside the clip.
//
// Thread rules: pure. Not here: reading the transcript file (the caller hands
// the task's transcript value in).
#pragma once

#include <optional>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"

namespace qv::smart_clip {

// {word (trimmed), source_start_ms, source_end_ms} with the word's times held
// to the clip; nothing unless it has a non-empty text and a positive span.
[[nodiscard]] std::optional<Json> transcript_word_record(const Json& entry, double clip_start_sec, double clip_end_sec);
// The word records of a segment's "words" value (nothing when not a list).
[[nodiscard]] std::vector<Json> collect_item_words(const Json* words, double clip_start_sec, double clip_end_sec);
// TranscriptItem {segment_id "asr-NNN" by input position, text, granularity,
// source/local start/end ms, words?}; segments without start < end are left out.
[[nodiscard]] std::vector<Json> build_transcript_items(const std::vector<Json>& segments, double clip_start_sec,
                                                       double clip_end_sec);
// The clip record's "transcript": the segments of [start, end] as items.
[[nodiscard]] Json clip_transcript_items(const Json& transcript, double start_sec, double end_sec);

}  // namespace qv::smart_clip
