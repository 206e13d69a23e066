/*
 * Turns a finished smart-clip outcome and the run's identity into eight JSON documents and writes
 * them to the work folder. The editing script is settled first, because the manifest copies its
 * segments and the video spec is built from them, or from the highlights when there are none.
 * Captions and segments of the spec are derived from that same source list. Writing starts once
 * all the documents exist, and a failed write ends the run with its error.
 */
#include "local_analysis/project_writer.h"

#include <cmath>

#include "local_analysis/analysis_json.h"
#include "local_analysis/clip_captions.h"
#include "local_analysis/project_segments.h"
#include "local_analysis/transcript.h"
#include "quorvane/text.h"
#include "video_display_size.h"

namespace qv::app {
namespace fs = std::filesystem;
using Value = json::Value;

namespace {

// The name is display text for the JSON documents, never a path to open. "/videos/a.mp4/" loses
// its trailing separator and gives "a.mp4".
std::string source_file_name(const fs::path& source) {
  // The relative-path test ends the loop at a bare root, whose parent is itself and would
  // otherwise repeat forever.
  fs::path p = source;
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();  // trailing separators
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "source-video.mp4";
  return name;
}

// The order of the tests matters: the const lookup runs after the member is known to exist, since
// a const value cannot gain it.
bool has_segments_array(const Value& script) {
  return script.is_object() && script.contains("segments") && script["segments"].is_array();
}

Value default_editing_script() {
  return {{"required_tools", Value::array()}, {"schema_version", "single-clip-v2"}, {"segments", Value::array()}};
}

// Copies the elements, so the list stays valid whatever later happens to the value. Anything but
// an array gives an empty list.
std::vector<Value> as_list(const Value& v) {
  return v.is_array() ? std::vector<Value>(v.begin(), v.end()) : std::vector<Value>{};
}

}  // namespace

const std::vector<std::string>& editable_project_file_names() {
  static const std::vector<std::string> names = {
      "manifest.json", "highlight-script.json",          "editing-script.json",       "video-spec.json",
      "sessions.json", "single-clip-understanding.json", "highlight-candidates.json", "event-timeline.json"};
  return names;
}

Result<DerivedProjectFiles> write_editable_project(const ProjectIdentity& id, SmartClipOutcome outcome) {
  const std::string file_name = source_file_name(id.source_video);
  // From here on "segments" is an array, whichever branch was taken; the lookups below rely on it.
  Value editing = has_segments_array(outcome.editing_script) ? std::move(outcome.editing_script) : default_editing_script();

  Value manifest = Value::object();
  manifest["analysis_status"] = outcome.analysis_status;
  // JSON has no NaN or infinity, so such a duration is written as null.
  manifest["duration_sec"] = std::isfinite(id.duration_sec) ? Value(id.duration_sec) : Value(nullptr);
  // A copy: the editing script stays whole, as it is also written as a document of its own.
  manifest["editing_segments"] = editing["segments"];
  manifest["execution_id"] = id.execution_id;
  manifest["game_name"] = outcome.game_name;
  manifest["highlights"] = Value(outcome.highlights);
  manifest["job_id"] = id.job_id;
  manifest["reason"] = outcome.reason ? Value(*outcome.reason) : Value(nullptr);
  manifest["schema_version"] = "1.0";
  manifest["sessions"] = Value(outcome.sessions);
  manifest["source_filename"] = file_name;

  Value highlight_script = {{"highlights", manifest["highlights"]}, {"raw", std::move(outcome.raw)}};
  const Value sessions(summarize_sessions(outcome.sessions));
  const Value candidates(summarize_candidates(outcome.candidates));

  // An empty editing script falls back to the highlights: with 0 editing segments and 3 highlights
  // the spec gets 3 segments. Captions and segments must both receive this one list, or they would
  // describe different records.
  const std::vector<Value> sources =
      !editing["segments"].empty() ? as_list(editing["segments"]) : as_list(manifest["highlights"]);
  const std::vector<Value> captions = build_clip_caption_tracks(outcome.single_clip_understanding, sources);
  // The member lookup needs an object, hence the test before it; a missing "clips" becomes null
  // and then an empty list.
  const std::vector<Value> clips = outcome.single_clip_understanding.is_object()
                                       ? as_list(outcome.single_clip_understanding.value("clips", Value()))
                                       : std::vector<Value>{};
  const std::vector<Value> segments = build_video_spec_segments(sources, manifest, editing, clips);

  Value spec = Value::object();
  spec["brand"] = {{"creatorName", "QUORVANE"}, {"hudEnabled", false}, {"segmentHeaderEnabled", true}};
  spec["captions"] = Value(captions);
  spec["format"] = id.format;
  spec["fps"] = 30;
  spec["music"] = nullptr;
  spec["projectId"] = "quorvane-" + id.job_id;
  spec["renderId"] = id.execution_id + "-local";
  spec["schemaVersion"] = "1.0";
  spec["segments"] = Value(segments);
  // The size a player shows: the editor states it and the "original" format
  // renders at it. 1920x1080 only when the file does not tell.
  const media::VideoSize size = media::probe_video_display_size(id.source_video).value_or(media::VideoSize{1920, 1080});
  spec["sourceMedia"] = Value::array({Value{{"durationMs", seconds_to_ms(id.duration_sec)},
                                            {"height", size.height},
                                            {"id", "main"},
                                            {"label", file_name},
                                            {"src", "source://main"},
                                            {"type", "video"},
                                            {"width", size.width}}});
  spec["stylePackId"] = "neon_ranked";
  spec["templateId"] = "game_highlight_montage";
  spec["templateVersion"] = "0.1.0";
  spec["title"] = "Quorvane Auto Cut";

  // Paired by position with the file names, so a change to either order or length must be made in
  // both. The pointers refer to locals and to members of the outcome, which must not be moved from
  // before the loop ends.
  const Value* documents[] = {&manifest, &highlight_script, &editing, &spec, &sessions,
                              &outcome.single_clip_understanding, &candidates, &outcome.event_timeline};
  const auto& names = editable_project_file_names();
  for (std::size_t k = 0; k < names.size(); ++k) QV_TRY(write_pretty_json_file(id.work_dir / names[k], *documents[k]));
  // The four paths use the first four names by index. Status and reason can be moved now because
  // the manifest holds its own copies.
  return DerivedProjectFiles{id.execution_id,
                             id.work_dir / names[0],
                             id.work_dir / names[1],
                             id.work_dir / names[2],
                             id.work_dir / names[3],
                             std::move(outcome.analysis_status),
                             std::move(outcome.reason)};
}

}  // namespace qv::app
