/*
 * Loads and saves an edit project together with its video spec, for a whole task or for one clip.
 * Loading finds the task, prepares source playback, picks the spec and then looks for a saved
 * project. A clip without a saved project first has its spec widened to the clip's full source
 * range, and the widened spec is written back before it is answered. Saving validates everything
 * first, then writes the project and its "spec" member as two files, and for a whole task records
 * both paths in the store.
 */
#include "project_files/edit_project.h"

#include <utility>
#include <vector>

#include "project_files/clip_folder.h"
#include "project_files/clip_video_spec.h"
#include "project_files/playback_path.h"
#include "project_files/video_spec_record.h"
#include "quorvane/platform/files.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::project_files {

namespace fs = std::filesystem;

namespace {

// The values are kept as the record gives them, so the end may lie before the start; lengths are
// therefore taken with floored_difference.
struct ClipRange {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

// The clip's range in the source video from the single-clip understanding,
// or none when the file or the clip's record is missing.
Result<std::optional<ClipRange>> understanding_range(std::string_view local_id, std::string_view clip_id) {
  QV_TRY_ASSIGN(fs::path task_dir, app::task_work_dir(local_id));
  const fs::path path = task_dir / "single-clip-understanding.json";
  if (!app::file_has_content(path)) return std::optional<ClipRange>();
  QV_TRY_ASSIGN(Json understanding, app::read_json_value(path));
  if (!has_non_empty_array(understanding, "clips")) return std::optional<ClipRange>();
  for (const Json& record : understanding["clips"]) {
    if (string_field(record, "clip_id") != clip_id) continue;
    ClipRange range;
    range.start_ms = whole_ms_field(record, "source_start_ms");
    // A missing end falls back to the start. That gives a range of length 0, which
    // rebase_clip_video_spec never accepts as longer than a segment.
    range.end_ms = whole_ms_field(record, "source_end_ms", range.start_ms);
    return std::optional<ClipRange>(range);
  }
  return std::optional<ClipRange>();
}

// Gives 0 where a plain unsigned subtraction would wrap to a huge number.
std::uint64_t floored_difference(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Every time the spec marks moves `offset_ms` later with the widened first
// segment, except what keeps its place: the other segments and the sound
// effects of other segments; the caption tracks move by their own offset
// (their items count from the caption source start). The kept parts are
// copied aside and put back after the whole spec is shifted, so a newly
// declared timed member anywhere else moves too.
void shift_clip_times(Json& spec, std::uint64_t offset_ms, std::uint64_t caption_offset_ms,
                      std::string_view segment_id) {
  // Each pair holds the address of a part inside the spec and a copy of its value before the
  // shift.
  std::vector<std::pair<Json*, Json>> kept;
  auto keep = [&kept](Json& part) { kept.emplace_back(&part, part); };
  auto captions = spec.find("captions");
  if (captions != spec.end()) keep(*captions);
  if (auto segments = spec.find("segments"); segments != spec.end() && segments->is_array()) {
    // Starts at 1 because the first segment is the widened one and moves with the rest of the
    // spec.
    for (std::size_t i = 1; i < segments->size(); ++i) keep((*segments)[i]);
  }
  if (auto sounds = spec.find("soundEffects"); sounds != spec.end() && sounds->is_array()) {
    for (Json& sound : *sounds) {
      // A sound effect without a "segmentId" matches no segment, not even one with an empty id, so
      // it keeps its place.
      if (string_field(sound, "segmentId") != segment_id) keep(sound);
    }
  }
  // Shifting changes numbers in place, so the kept places stay valid.
  shift_marked_times_later(spec, clip_document_record("VideoSpec"), offset_ms);
  // The old values must go back before the caption loop; afterwards they would overwrite the
  // captions' own shift.
  for (auto& [place, value] : kept) *place = std::move(value);
  if (captions != spec.end() && captions->is_array()) {
    for (Json& track : *captions) {
      shift_marked_times_later(track, clip_document_record("CaptionTrack"), caption_offset_ms);
    }
  }
}

Result<fs::path> edit_project_path_for(const ClipTask& task, std::string_view local_id,
                                       const std::optional<std::string>& clip_id) {
  // A clip's project always sits in the clip's folder; the path recorded in the task applies only
  // to the whole-task project.
  if (clip_id) {
    QV_TRY_ASSIGN(fs::path clip_dir, owned_clip_dir(local_id, *clip_id, /*claim=*/false));
    return clip_dir / "edit-project.json";
  }
  QV_TRY_ASSIGN(fs::path task_dir, app::task_work_dir(local_id));
  if (task.editProjectPath) return fs::path(*task.editProjectPath);
  return task_dir / "edit-project.json";
}

Result<void> write_pretty(const fs::path& path, const Json& value) {
  QV_TRY_ASSIGN(std::string text, to_pretty_json(value));
  return app::write_file_atomically(path, text);
}

}  // namespace

// Widens the first segment to the clip's full range and answers whether it did; each false return
// leaves the spec unchanged. For a clip of 10000 to 20000 and a segment of 12000 to 15000, the
// segment becomes 10000 to 20000 with a duration of 10000, and the spec's times move 2000 later.
Result<bool> rebase_clip_video_spec(std::string_view local_id, std::string_view clip_id, Json& spec) {
  QV_TRY_ASSIGN(std::optional<ClipRange> clip, understanding_range(local_id, clip_id));
  if (!clip || !spec.is_object()) return false;
  std::uint64_t caption_start = 0;
  // This is read before the segment changes, since the fallback uses its old "sourceStartMs". In
  // the example above, captions counted from 12000 move by 2000, while captions built from the
  // transcript with a recorded start of 10000 do not move.
  if (auto start = json_number_field(spec, "singleClipCaptionSourceStartMs")) {
    caption_start = whole_ms(*start);
  } else if (has_non_empty_array(spec, "segments")) {
    caption_start = whole_ms_field(spec["segments"][0], "sourceStartMs");
  }
  if (!has_non_empty_array(spec, "segments")) return false;
  Json& segment = spec["segments"][0];
  // A first segment that is not an object cannot take the clip range; the
  // spec is then answered as it is.
  if (!segment.is_object()) return false;
  const std::uint64_t seg_start = whole_ms_field(segment, "sourceStartMs", clip->start_ms);
  const std::uint64_t seg_end = whole_ms_field(segment, "sourceEndMs", seg_start);
  // The segment must lie inside the clip and be strictly shorter than it. After one widening the
  // lengths are equal, so a second call stops here instead of shifting again. The test also keeps
  // the two plain subtractions below from wrapping.
  if (seg_start < clip->start_ms || seg_end > clip->end_ms ||
      floored_difference(clip->end_ms, clip->start_ms) <= floored_difference(seg_end, seg_start)) {
    return false;
  }
  const std::uint64_t offset = seg_start - clip->start_ms;
  const std::string segment_id = string_field(segment, "id").value_or("");
  segment["sourceStartMs"] = clip->start_ms;
  segment["sourceEndMs"] = clip->end_ms;
  segment["targetDurationMs"] = clip->end_ms - clip->start_ms;
  shift_clip_times(spec, offset, floored_difference(caption_start, clip->start_ms), segment_id);
  // The captions now count from the clip's start, and this must say so or later readers would use
  // the old offset.
  spec["singleClipCaptionSourceStartMs"] = clip->start_ms;
  return true;
}

Result<EditProjectBundle> load_edit_project(app::TaskStore& store, const EditProjectServices& services,
                                            std::string_view local_id, std::optional<std::string_view> clip_id) {
  const std::string_view id = app::trim_white_space(local_id);
  auto task = store.find_task(id);
  if (!task) return fail(std::string(kEditTaskMissing));
  // Playback is prepared first, so a failure there ends the load before a clip spec is derived or
  // changed.
  QV_TRY_ASSIGN(SourcePlayback source,
                prepare_source_playback(services.asset_scope, store, services.playback, *task, id));
  QV_TRY_ASSIGN(std::optional<std::string> clip, app::validate_clip_id(clip_id));
  fs::path spec_path;
  if (clip) {
    QV_TRY_ASSIGN(spec_path, load_clip_video_spec(*task, id, *clip, services.style_chooser));
  } else {
    QV_TRY_ASSIGN(spec_path, read_task_video_spec(*task, id));
  }
  QV_TRY_ASSIGN(Json spec, app::read_json_value(spec_path));
  QV_TRY_ASSIGN(fs::path project_path, edit_project_path_for(*task, id, clip));
  // Stays null when no project has been saved, and is answered that way.
  Json project = nullptr;
  if (app::file_has_content(project_path)) {
    QV_TRY_ASSIGN(project, app::read_json_value(project_path));
  } else if (clip) {
    // Only a clip without a saved project is widened; otherwise the spec is answered with its
    // times as stored.
    QV_TRY_ASSIGN(bool rebased, rebase_clip_video_spec(id, *clip, spec));
    // Stored so that the file holds the same times as the spec in the answer.
    if (rebased) QV_TRY(write_pretty(spec_path, spec));
  }
  return EditProjectBundle{clip,
                           std::move(spec),
                           std::move(project),
                           app::path_to_record_text(source.path),
                           std::move(source.url),
                           app::path_to_record_text(project_path)};
}

Result<SavedEditProject> save_edit_project(app::TaskStore& store, std::string_view local_id,
                                           std::optional<std::string_view> clip_id, const Json& project) {
  const std::string_view id = app::trim_white_space(local_id);
  if (id.empty()) return fail(std::string(kEditLocalIdMissing));
  if (!store.find_task(id)) return fail(std::string(kEditTaskMissing));
  QV_TRY_ASSIGN(std::optional<std::string> clip, app::validate_clip_id(clip_id));
  // This is the last check before anything is claimed or written, so a project without an object
  // "spec" leaves the folder as it was.
  if (!project.is_object() || !project.contains("spec") || !project["spec"].is_object()) {
    return fail(std::string(kEditSpecInvalid));
  }
  fs::path folder;
  if (clip) {
    QV_TRY_ASSIGN(folder, owned_clip_dir(id, *clip, /*claim=*/true));
  } else {
    QV_TRY_ASSIGN(folder, app::task_work_dir(id));
  }
  QV_TRY(app::create_app_folder(folder));
  // Both texts are made before either file is replaced, so a value that cannot be serialised
  // leaves both old files in place.
  QV_TRY_ASSIGN(std::string project_text, to_pretty_json(project));
  QV_TRY_ASSIGN(std::string spec_text, to_pretty_json(project["spec"]));
  const fs::path spec_path = folder / "edited-video-spec.json";
  const fs::path project_path = folder / "edit-project.json";
  QV_TRY(app::write_file_atomically(spec_path, spec_text));
  QV_TRY(app::write_file_atomically(project_path, project_text));
  // Comes after both writes, so a failed write leaves the recorded paths unchanged. Clips need no
  // record because their files are found through the clip folder.
  if (!clip) QV_TRY(store.set_task_edit_paths(id, project_path, spec_path));
  return SavedEditProject{app::path_to_record_text(project_path), clip};
}

// "editProject" is required but accepts any JSON value, so the null of a missing project still
// appears under its key, whereas "clipId" is optional.
constexpr json::FieldSpec kEditProjectBundleFields[] = {
    json::field<&EditProjectBundle::clip_id>("clipId", json::Presence::optional),
    json::field<&EditProjectBundle::video_spec, json::AnyValueKind>("videoSpec", json::Presence::required),
    json::field<&EditProjectBundle::edit_project, json::AnyValueKind>("editProject", json::Presence::required),
    json::field<&EditProjectBundle::source_video_path>("sourceVideoPath", json::Presence::required),
    json::field<&EditProjectBundle::playback_video_url>("playbackVideoUrl", json::Presence::required),
    json::field<&EditProjectBundle::edit_project_path>("editProjectPath", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<EditProjectBundle>) {
  // Static storage keeps the returned reference valid after the call.
  static constexpr json::RecordSpec spec{"EditProjectBundle", kEditProjectBundleFields};
  return spec;
}

}  // namespace qv::project_files
