/*
 * Turns a task's JSON documents on disk into one bundle, and merges a manifest with its highlight
 * and editing scripts into a single document. Loading finds the task in the store, reads the
 * manifest and whichever scripts have a path, then fills gaps in the manifest from those scripts.
 * The merge picks a source for each list separately, then pairs highlights with editing segments
 * by id, by time and finally by position. The lookup helpers return pointers or spans into the
 * caller's documents, so those documents must stay alive and unmodified while the results are in
 * use.
 */
#include "project_files/artifacts.h"

#include <cmath>

#include "task_store/document_files.h"
#include "task_store/task_store.h"

namespace qv::project_files {

namespace {

double number_or(const Json& value, std::string_view key, double fallback) {
  auto number = json_number_field(value, key);
  return number ? *number : fallback;
}

// A value that is not an array gives an empty span, so callers can loop without checking the type
// first.
std::span<const Json> array_items(const Json& array) {
  if (!array.is_array()) return {};
  const auto& items = array.get_ref<const Json::array_t&>();
  return {items.data(), items.size()};
}

const Json* non_empty_member(const std::optional<Json>& doc, std::string_view key) {
  if (!doc || !has_non_empty_array(*doc, key)) return nullptr;
  return &doc->find(key).value();
}

// Without this overload, a plain Json argument would convert to a temporary optional, and the
// returned pointer would dangle once that temporary was gone.
const Json* non_empty_member(const Json& doc, std::string_view key) {
  return has_non_empty_array(doc, key) ? &doc.find(key).value() : nullptr;
}

// Segments may name their highlight under different keys; a match on one of them is enough, and a
// key with no string value does not match.
bool segment_has_highlight_id(const Json& segment, const std::string& id) {
  for (const char* key : {"highlight_id", "highlightId", "id"}) {
    if (string_field(segment, key) == id) return true;
  }
  return false;
}

}  // namespace

constexpr json::FieldSpec kArtifactBundleFields[] = {
    json::field<&ArtifactBundle::manifest, json::AnyValueKind>("manifest", json::Presence::required),
    json::field<&ArtifactBundle::highlight_script, json::OptionalAnyValueKind>("highlightScript",
                                                                               json::Presence::required),
    json::field<&ArtifactBundle::editing_script, json::OptionalAnyValueKind>("editingScript",
                                                                             json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<ArtifactBundle>) {
  static constexpr json::RecordSpec spec{"TaskArtifacts", kArtifactBundleFields};
  return spec;
}

Result<ArtifactBundle> load_task_artifacts(app::TaskStore& store, std::string_view local_id) {
  auto task = store.find_task(local_id);
  if (!task) return fail("Task not found");
  if (!task->manifestPath) return fail("Manifest not downloaded yet");
  QV_TRY_ASSIGN(Json manifest, app::read_json_value(std::filesystem::path(*task->manifestPath)));
  // A script without a path stays nullopt and the load goes on; a path that is set but cannot be
  // read fails the whole load.
  std::optional<Json> highlight;
  if (task->highlightScriptPath) {
    QV_TRY_ASSIGN(highlight, app::read_json_value(std::filesystem::path(*task->highlightScriptPath)));
  }
  std::optional<Json> editing;
  if (task->editingScriptPath) {
    QV_TRY_ASSIGN(editing, app::read_json_value(std::filesystem::path(*task->editingScriptPath)));
  }
  return build_artifact_bundle(std::move(manifest), std::move(highlight), std::move(editing));
}

// Fills only lists that are missing or empty in the manifest; a non-empty list there is kept
// whole, not merged item by item. The editing script's "segments" become "editing_segments".
ArtifactBundle build_artifact_bundle(Json manifest, std::optional<Json> highlight_script,
                                     std::optional<Json> editing_script) {
  if (manifest.is_object()) {
    const std::pair<const char*, const Json*> fills[] = {
        {"sessions", has_non_empty_array(manifest, "sessions") ? nullptr
                                                                : non_empty_member(highlight_script, "sessions")},
        {"highlights", has_non_empty_array(manifest, "highlights")
                           ? nullptr
                           : non_empty_member(highlight_script, "highlights")},
        {"editing_segments", has_non_empty_array(manifest, "editing_segments")
                                 ? nullptr
                                 : non_empty_member(editing_script, "segments")},
    };
    // The fills point into the scripts, so they are copied here, before the scripts are moved into
    // the bundle.
    for (const auto& [key, fill] : fills) {
      if (fill != nullptr) manifest[key] = *fill;
    }
  }
  return ArtifactBundle{std::move(manifest), std::move(highlight_script), std::move(editing_script)};
}

Json read_highlight_script(const Json& manifest, const std::optional<Json>& highlight_script,
                           const std::optional<Json>& editing_script) {
  // Stands in for lists found in neither source; it must outlive the pointers set to it below.
  const Json empty = Json::array();
  const Json* sessions = non_empty_member(manifest, "sessions");
  if (sessions == nullptr) sessions = non_empty_member(highlight_script, "sessions");
  // Precedence flips here: sessions come from the manifest first, but highlights and segments come
  // from their script first, with the manifest as fallback.
  const Json* highlights = non_empty_member(highlight_script, "highlights");
  if (highlights == nullptr) highlights = non_empty_member(manifest, "highlights");
  const Json* segments = non_empty_member(editing_script, "segments");
  if (segments == nullptr) segments = non_empty_member(manifest, "editing_segments");
  if (sessions == nullptr) sessions = &empty;
  if (highlights == nullptr) highlights = &empty;
  if (segments == nullptr) segments = &empty;

  auto copy_or_null = [&](const char* key) {
    return manifest.is_object() && manifest.contains(key) ? manifest.at(key) : Json(nullptr);
  };
  Json doc = Json::object();
  doc["schema_version"] =
      manifest.is_object() && manifest.contains("schema_version") ? manifest.at("schema_version") : Json("1.0");
  doc["job_id"] = copy_or_null("job_id");
  doc["source_filename"] = copy_or_null("source_filename");
  doc["duration_sec"] = copy_or_null("duration_sec");
  doc["sessions"] = *sessions;
  doc["highlights"] = attach_editing_segments(array_items(*highlights), array_items(*segments));
  doc["editing_segments"] = *segments;
  return doc;
}

// Keeps the number and order of highlights. One that is not an object is copied unchanged, and one
// segment may be attached to several highlights.
Json attach_editing_segments(std::span<const Json> highlights, std::span<const Json> segments) {
  Json out = Json::array();
  for (std::size_t i = 0; i < highlights.size(); ++i) {
    Json copy = highlights[i];
    if (copy.is_object()) {
      if (const Json* segment = find_editing_segment(highlights[i], i, segments)) {
        copy["editing_segment"] = *segment;
      }
    }
    out.push_back(std::move(copy));
  }
  return out;
}

// Runs from the strongest evidence to the weakest, and each pass covers all segments before the
// next begins, so a later id match beats an earlier time match. The result points into `segments`.
const Json* find_editing_segment(const Json& highlight, std::size_t position, std::span<const Json> segments) {
  if (auto id = string_field(highlight, "id"); id && !segments.empty()) {
    for (const Json& segment : segments) {
      if (segment_has_highlight_id(segment, *id)) return &segment;
    }
  }
  const double start = number_or(highlight, "start_sec", 0.0);
  // A missing end falls back to the start, giving a zero-length range.
  const double end = number_or(highlight, "end_sec", start);
  for (const Json& segment : segments) {
    const double seg_start = number_or(segment, "start_sec", 0.0);
    const double seg_end = number_or(segment, "end_sec", seg_start);
    // Both ends must be under 0.25 apart: for a highlight at 10 to 20, a segment at 10.2 to 19.9
    // matches, while one starting at 10.25 is left to the overlap pass.
    if (std::abs(seg_start - start) < 0.25 && std::abs(seg_end - end) < 0.25) return &segment;
  }
  for (const Json& segment : segments) {
    const double seg_start = number_or(segment, "start_sec", 0.0);
    const double seg_end = number_or(segment, "end_sec", seg_start);
    // Takes the first overlap, not the largest. Ranges that only touch do not count: 10 to 20
    // overlaps 15 to 30, but not 20 to 30.
    if (end > seg_start && seg_end > start) return &segment;
  }
  // Last resort is the segment at the highlight's own index; null when there are fewer segments
  // than that.
  return position < segments.size() ? &segments[position] : nullptr;
}

}  // namespace qv::project_files
