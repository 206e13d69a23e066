/*
 * Locates the video spec of a task or clip and creates a clip's own spec when it has none.
 * load_clip_video_spec drives the work: it checks who owns the clip folder, derives the spec from
 * the task's if the file has no content, then refreshes captions and applies the intro title.
 * Those steps pass data through the file, each reading it again and replacing it only when
 * something changes. Both also run on a spec that already exists, and leave it alone once their
 * work is done.
 */
#include "project_files/clip_video_spec.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "project_files/clip_captions.h"
#include "project_files/clip_folder.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::project_files {

namespace fs = std::filesystem;

namespace {

bool has_content_text(const std::optional<std::string>& path) {
  return path && app::file_has_content(fs::path(*path));
}

std::optional<std::size_t> segment_position(const Json& segments, std::string_view clip_id) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (string_field(segments[i], "id") == clip_id) return i;
  }
  return std::nullopt;
}

// Position of the clip among the manifest's highlights; a manifest that
// cannot be read fails the whole lookup.
Result<std::optional<std::size_t>> manifest_position(const ClipTask& task, std::string_view clip_id) {
  // A manifest that is not recorded or has no content gives no position and no error, so the
  // segment ids alone decide.
  if (!has_content_text(task.manifestPath)) return std::optional<std::size_t>();
  QV_TRY_ASSIGN(Json manifest, app::read_json_value(fs::path(*task.manifestPath)));
  if (!manifest.is_object() || !manifest.contains("highlights") || !manifest["highlights"].is_array()) {
    return std::optional<std::size_t>();
  }
  const Json& highlights = manifest["highlights"];
  for (std::size_t i = 0; i < highlights.size(); ++i) {
    if (string_field(highlights[i], "id") == clip_id) return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>();
}

Result<void> derive_and_write(const ClipTask& task, std::string_view local_id, std::string_view clip_id,
                              const fs::path& clip_spec_path) {
  auto task_spec_path = read_task_video_spec(task, local_id);
  // The reason read_task_video_spec gives is replaced, so the caller sees every missing task spec
  // as a clip that is not in the artifacts.
  if (!task_spec_path) return fail(std::string(kClipNotInArtifacts));
  QV_TRY_ASSIGN(Json task_spec, app::read_json_value(*task_spec_path));
  // derive_clip_spec relies on this check, since it indexes "segments" without testing it.
  if (!task_spec.is_object() || !task_spec.contains("segments") || !task_spec["segments"].is_array()) {
    return fail("Local video spec does not contain segments");
  }
  const Json& segments = task_spec["segments"];
  std::optional<std::size_t> index = segment_position(segments, clip_id);
  // The manifest is consulted even when a segment id matched, so a manifest that cannot be read
  // ends the derivation in that case too.
  QV_TRY_ASSIGN(std::optional<std::size_t> from_manifest, manifest_position(task, clip_id));
  if (!index) index = from_manifest;
  // A position taken from the manifest need not fit the segments: position 3 with only three
  // segments is refused here.
  if (!index || *index >= segments.size()) return fail(std::string(kClipNotInArtifacts));
  QV_TRY_ASSIGN(std::string text, to_pretty_json(derive_clip_spec(task_spec, *index, clip_id)));
  return app::write_file_atomically(clip_spec_path, text);
}

bool is_word_highlight(std::string_view text) {
  constexpr std::string_view kWord = "highlight";
  // This form of std::equal compares lengths too, so "Highlight" and "HIGHLIGHT" match but
  // "Highlights" does not. The cast matters because std::tolower is undefined for negative char
  // values.
  return std::equal(text.begin(), text.end(), kWord.begin(), kWord.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The trimmed title of the spec's first segment when an intro title may be
// added for it.
std::optional<std::string> usable_intro_title(const Json& spec) {
  if (auto elements = spec.find("elements"); elements != spec.end() && elements->is_array()) {
    for (const Json& element : *elements) {
      // Any existing intro title blocks a new one, whatever its "enabled" member says.
      if (string_field(element, "type") == "intro_title") return std::nullopt;
    }
  }
  if (!has_non_empty_array(spec, "segments")) return std::nullopt;
  auto title = string_field(spec["segments"][0], "title");
  if (!title) return std::nullopt;
  std::string_view trimmed = app::trim_white_space(*title);
  // A title that is just the word "highlight" is treated like an empty one.
  if (trimmed.empty() || is_word_highlight(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<fs::path> read_task_video_spec(const ClipTask& task, std::string_view local_id) {
  if (has_content_text(task.editedVideoSpecPath)) return fs::path(*task.editedVideoSpecPath);
  if (has_content_text(task.videoSpecPath)) return fs::path(*task.videoSpecPath);
  QV_TRY_ASSIGN(fs::path task_dir, app::task_work_dir(local_id));
  if (app::file_has_content(task_dir / "video-spec.json")) return task_dir / "video-spec.json";
  return fail("video-spec.json not downloaded; refresh analysis results first");
}

Result<fs::path> choose_video_spec_file(std::string_view local_id, std::string_view clip_id) {
  // Choosing a file must not take ownership, so an unowned folder stays without a marker.
  QV_TRY_ASSIGN(fs::path clip_dir, owned_clip_dir(local_id, clip_id, /*claim=*/false));
  // The order decides: a spec saved from the editor wins over the derived one.
  for (const char* name : {"edited-video-spec.json", "video-spec.json"}) {
    if (app::file_has_content(clip_dir / name)) return clip_dir / name;
  }
  return fail("Single-clip video spec for " + std::string(clip_id) +
              " is not available; open the clip editor first");
}

Json derive_clip_spec(const Json& task_spec, std::size_t index, std::string_view clip_id) {
  const Json& segments = task_spec["segments"];
  std::uint64_t offset_ms = 0;
  // The clip's window starts where the earlier segments end. With durations 4000, 3000 and 5000
  // and index 2, the offset is 7000 and the window runs from 7000 to 12000.
  for (std::size_t i = 0; i < index; ++i) offset_ms = saturating_add(offset_ms, whole_ms_field(segments[i], "targetDurationMs"));
  const std::uint64_t duration_ms = whole_ms_field(segments[index], "targetDurationMs");
  const std::uint64_t source_start_ms = whole_ms_field(segments[index], "sourceStartMs");

  Json clip_spec = task_spec;
  clip_spec["segments"] = Json::array({segments[index]});
  // The source start is stored only when a caption track is left. Without one,
  // refresh_clip_captions may build the track from the transcript and store the value itself.
  if (rebase_caption_items(clip_spec, offset_ms, duration_ms)) {
    clip_spec["singleClipCaptionSourceStartMs"] = source_start_ms;
  }
  if (auto project_id = string_field(clip_spec, "projectId")) {
    // For example, project "demo" and clip "c1" give "demo-c1". A spec without a string
    // "projectId" gets none.
    clip_spec["projectId"] = *project_id + "-" + std::string(clip_id);
  }
  return clip_spec;
}

Result<fs::path> load_clip_video_spec(const ClipTask& task, std::string_view local_id, std::string_view clip_id,
                                      CaptionStyleChooser& style_chooser) {
  QV_TRY_ASSIGN(fs::path clip_dir, owned_clip_dir(local_id, clip_id, /*claim=*/false));
  const fs::path spec_path = clip_dir / "video-spec.json";
  if (!app::file_has_content(spec_path)) {
    // The marker is written before the spec, so the folder already has its owner when the first
    // spec appears in it.
    QV_TRY(owned_clip_dir(local_id, clip_id, /*claim=*/true));
    QV_TRY(derive_and_write(task, local_id, clip_id, spec_path));
  }
  QV_TRY(refresh_clip_captions(local_id, clip_id, spec_path, style_chooser));
  QV_TRY(apply_clip_intro_title(spec_path, task.productionPreferences.introTitle));
  return spec_path;
}

Json intro_title_element(const Json& first_segment, std::string title) {
  std::uint64_t end_ms = 2200;
  if (auto duration = json_number_field(first_segment, "targetDurationMs")) {
    // The title lasts as long as the segment, within 500 to 2400 ms: 300 becomes 500, 1800 stays
    // and 3000 becomes 2400. The 2200 above applies only when the segment has no numeric duration.
    end_ms = whole_ms(std::clamp(*duration, 500.0, 2400.0));
  }
  // Each level is tested before it is indexed, because looking up a missing key in a const JSON
  // object is not allowed. Only an object as "secondaryRegion" moves the title from y 0.18 to
  // 0.22.
  bool secondary = first_segment.is_object() && first_segment.contains("reframe") &&
                   first_segment["reframe"].is_object() && first_segment["reframe"].contains("secondaryRegion") &&
                   first_segment["reframe"]["secondaryRegion"].is_object();
  Json style{{"preset", "impact"},       {"fontFamily", "Impact"}, {"color", "#FFFFFF"},
             {"fontSize", 76},           {"fontWeight", 900},      {"italic", false},
             {"underline", false},       {"uppercase", true},      {"depth", "2d"},
             {"strokeColor", "#090B10"}, {"strokeWidth", 4}};
  style["background"] = {{"enabled", false}, {"color", "rgba(2,6,23,0.72)"}};
  style["shadow"] = {{"enabled", true}, {"color", "rgba(2,6,23,0.72)"}, {"x", 0}, {"y", 8}, {"blur", 20}};
  return Json{{"id", "intro-title"},
              {"type", "intro_title"},
              {"name", "Intro title"},
              {"enabled", true},
              {"text", std::move(title)},
              {"startMs", 0},
              {"endMs", end_ms},
              {"position", {{"x", 0.5}, {"y", secondary ? 0.22 : 0.18}}},
              {"positionMode", "auto"},
              {"style", std::move(style)}};
}

Result<void> apply_clip_intro_title(const fs::path& spec_path, bool intro_title) {
  QV_TRY_ASSIGN(Json spec, app::read_json_value(spec_path));
  if (!spec.is_object() || !spec.contains("brand") || !spec["brand"].is_object()) return {};
  Json& brand = spec["brand"];
  // Only the JSON value true passes. As the flag is stored as false below, later calls stop here,
  // which is what makes this a one-time step.
  if (!brand.contains("segmentHeaderEnabled") || brand["segmentHeaderEnabled"] != true) return {};
  // The header is switched off even when no title is wanted or usable, and the file is written in
  // those cases too.
  brand["segmentHeaderEnabled"] = false;
  if (intro_title) {
    if (auto title = usable_intro_title(spec)) {
      // usable_intro_title only gives a title after finding a non-empty "segments" array, so the
      // first segment exists here.
      spec["elements"] = Json::array({intro_title_element(spec["segments"][0], std::move(*title))});
    }
  }
  QV_TRY_ASSIGN(std::string text, to_pretty_json(spec));
  return app::write_file_atomically(spec_path, text);
}

}  // namespace qv::project_files
