// The record builders of the editable project: session spans, candidate
// summaries, the editing segments of the video spec (times, intensity,
// moment type, title, effect, palette) and each segment's reframe layout
// built from the clip's visual regions.
//
// Owns: the shapes of those records, the effect and moment word tables, the
// intensity thresholds, the layout presets. Does not own: where the records
// go (project_writer.h) or how regions are detected (single-clip precision).
//
// Thread rules: pure functions over JSON values; nothing fails, missing
// members take their defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/record_json.h"

namespace qv::app {

// {"end_sec", "reason", "start_sec"} per session (members copied, defaults 0.0 / "").
[[nodiscard]] std::vector<json::Value> summarize_sessions(const std::vector<json::Value>& sessions);
// The eight summary members per candidate (members copied, defaults otherwise).
[[nodiscard]] std::vector<json::Value> summarize_candidates(const std::vector<json::Value>& candidates);

// The effect type named by an effect text ("replay_badge", "shake", ...), or none.
[[nodiscard]] std::optional<std::string> effect_type_for_text(std::string_view text);
// The moment-text members (highlight's first, else the source record's).
[[nodiscard]] std::vector<std::string> collect_moment_texts(const json::Value& highlight, const json::Value& record);
// "reaction_quote", "clutch_moment", "double_elimination" or "combat_payoff".
[[nodiscard]] std::string moment_type_for(const json::Value& highlight, const json::Value& record);

// One video-spec segment per source record, in order.
[[nodiscard]] std::vector<json::Value> build_video_spec_segments(const std::vector<json::Value>& records,
                                                                 const json::Value& manifest,
                                                                 const json::Value& editing_script,
                                                                 const std::vector<json::Value>& clips);

// The observation a layout uses for region `name` ("gameplay", "facecam",
// "map"): a "bbox" object and a confidence of at least 0.7, the highest (the
// last of equals); nullptr when there is none.
[[nodiscard]] const json::Value* best_visual_region(const json::Value& clip, std::string_view name);
// The clip's reframe layout, or none when it has no usable region.
[[nodiscard]] std::optional<json::Value> build_clip_reframe_layout(const json::Value& clip);

}  // namespace qv::app
