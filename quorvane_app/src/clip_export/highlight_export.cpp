/*
 * Exports one highlight as an MP4 with a text file beside it, or a whole analysis as JSON, and
 * holds the naming helpers that the batch export shares. export_highlight_clip checks its input,
 * has the media core cut into a partial file, renames that into place and writes the text last.
 * Output names depend on the request and the analysis alone, so repeating an export lands on the
 * same path. export_analysis_object turns the page's artifacts into the one analysis object that
 * both the manifest and the batch export work from.
 */
#include "clip_export/highlight_export.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "local_analysis/core_binding.h"
#include "project_files/artifacts.h"
#include "quorvane/record_json.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::clip_export {
namespace fs = std::filesystem;
namespace {

// A filesystem error counts as "not there" instead of throwing; folder_at does the same.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// Sits in the output's own folder so that the last step is a rename within one filesystem. The
// random token keeps two exports of the same output apart, and the kept extension lets ffmpeg tell
// the format: "a.mp4" gives ".a.<32 hex digits>.partial.mp4".
fs::path partial_beside(const fs::path& output) {
  std::string token = platform::uuid_v4();
  std::erase(token, '-');
  return output.parent_path() / ("." + output.stem().string() + "." + token + ".partial" + output.extension().string());
}

// Replaces character by character, not byte by byte, and does not merge runs: "Épic win!" becomes
// "_pic_win_".
std::string export_safe_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // At least 1, so the loop moves on even if no whole character is found.
    const std::size_t len = std::max<std::size_t>(utf8_prefix_bytes(text.substr(i), 1), 1);
    const char c = text[i];
    const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    out.push_back(keep ? c : '_');
    i += len;
  }
  return out;
}

// Times within a millisecond of a whole second lose their fraction: 12.0004 gives "12". Others
// keep one decimal with "p" for the point, so 12.5 gives "12p5".
std::string clip_time_label(double seconds) {
  const double r = std::round(seconds);
  if (std::fabs(seconds - r) < 0.001) {
    std::int64_t whole = 0;
    // Converting a double outside the int64 range is undefined, so such values are clamped first.
    // The bound is 2^63, one more than the largest int64, hence >= and not >.
    if (r >= 9.2233720368547758e18) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (r <= -9.2233720368547758e18) {
      whole = std::numeric_limits<std::int64_t>::min();
    } else {
      whole = static_cast<std::int64_t>(r);
    }
    return std::to_string(whole);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  std::string out = text;
  for (char& c : out) {
    if (c == '.') c = 'p';
  }
  return out;
}

Json fallback_highlight(double start_sec, double end_sec, const std::optional<std::string>& highlight_id) {
  // A missing id is written as JSON null, so the key is present either way.
  return {{"id", highlight_id ? Json(*highlight_id) : Json()}, {"start_sec", start_sec}, {"end_sec", end_sec}};
}

// "my clip.mp4" from 12.5 to 20 with id "h1" gives "my_clip_12p5-20s_h1.mp4". An empty id is left
// out just like a missing one.
std::string highlight_clip_file_name(std::string_view source_video_path, double start_sec, double end_sec,
                                     const std::optional<std::string>& highlight_id) {
  const std::string stem = fs::path(source_video_path).stem().string();
  // A stem that is empty or not valid UTF-8 cannot be cleaned by characters, so "clip" stands in
  // for it.
  std::string name = stem.empty() || !is_valid_utf8(stem) ? "clip" : export_safe_name(stem);
  name += "_" + clip_time_label(start_sec) + "-" + clip_time_label(end_sec) + "s";
  if (highlight_id && !highlight_id->empty()) name += "_" + export_safe_name(*highlight_id);
  return name + ".mp4";
}

std::string highlight_sidecar_text(const Json& highlight, const std::optional<Json>& editing_segment) {
  std::string text = format_highlight_text(highlight, editing_segment ? &*editing_segment : nullptr, 0);
  if (editing_segment && editing_segment->is_object()) {
    const auto method = editing_segment->find("editing_method");
    if (method != editing_segment->end() && method->is_string()) {
      const std::string_view trimmed = trim_unicode_white_space(method->get_ref<const std::string&>());
      if (!trimmed.empty()) {
        // The blank line is needed only when the highlight gave some text above.
        if (!text.empty()) text += "\n\n";
        text += "Editing techniques\n";
        text += trimmed;
      }
    }
  }
  return text;
}

Json export_analysis_object(const ArtifactBundleRecord& artifacts, const std::optional<std::string>& source_filename) {
  // Works on a copy, so the request's own manifest keeps its source_filename.
  Json manifest = artifacts.manifest.value_or(Json());
  if (source_filename && manifest.is_object()) {
    const std::string_view trimmed = trim_unicode_white_space(*source_filename);
    // The name sent with the request wins over one already in the manifest; a blank one changes
    // nothing.
    if (!trimmed.empty()) manifest["source_filename"] = std::string(trimmed);
  }
  return project_files::read_highlight_script(manifest, artifacts.highlightScript, artifacts.editingScript);
}

// Job "job42", source "match.mp4" and suffix "_analysis" give "job42_match_analysis". With neither
// a job id nor a source name, the manifest export gets "unknown_job_manifest_analysis".
std::string job_and_stem_name(const Json& analysis, const std::optional<std::string>& source_filename,
                              std::string_view fallback_stem, std::string_view suffix) {
  std::string job = "unknown_job";
  if (analysis.is_object()) {
    const auto id = analysis.find("job_id");
    if (id != analysis.end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      job = export_safe_name(id->get_ref<const std::string&>());
    }
  }
  std::string stem(fallback_stem);
  if (source_filename) {
    const std::string file_stem = fs::path(*source_filename).stem().string();
    if (!file_stem.empty() && is_valid_utf8(file_stem)) stem = export_safe_name(file_stem);
  }
  return job + "_" + stem + std::string(suffix);
}

Result<std::string> export_task_manifest(const ExportTaskManifestRequest& request) {
  if (!folder_at(request.outputDir)) return std::unexpected(std::string("Invalid export directory"));
  const Json analysis = export_analysis_object(request.artifacts, request.sourceFilename);
  const std::string name = job_and_stem_name(analysis, request.sourceFilename, "manifest", "_analysis");
  // A second export of the same analysis replaces the first; the write goes
  // through a temporary file, so a failed one leaves the earlier file whole.
  const fs::path output = fs::absolute(request.outputDir) / (name + ".json");
  std::string text;
  // A JSON exception is turned into a Result here, before the output file is touched.
  try {
    text = json::to_pretty(analysis);
  } catch (const Json::exception& e) {
    return std::unexpected(app::json_error_text(e));
  }
  auto written = platform::write_file_atomically(output, text);
  if (!written) return std::unexpected(written.error());
  return utf8_lossy(output.string());
}

Result<std::string> export_highlight_clip(const ExportHighlightClipRequest& request) {
  if (!regular_file_at(request.sourceVideoPath)) {
    return std::unexpected(std::string("Original video not found; cannot export"));
  }
  if (!folder_at(request.outputDir)) return std::unexpected(std::string("Invalid export directory"));
  // Finiteness is tested apart from the order because an infinite end would pass start < end.
  // Equal times are refused as well.
  if (!std::isfinite(request.startSec) || !std::isfinite(request.endSec) || !(request.startSec < request.endSec)) {
    return std::unexpected(std::string("Invalid highlight time range"));
  }
  // The media core reads an absolute, canonical path: a name that starts
  // with "-" or holds "proto:" is never taken for something else.
  std::error_code ec;
  const fs::path source = fs::canonical(request.sourceVideoPath, ec);
  if (ec) return std::unexpected(std::string("Original video not found; cannot export"));
  // Exporting the same highlight again replaces its clip and text. The clip is
  // cut into a hidden file first and renamed over the old one only once whole.
  const fs::path output = fs::absolute(request.outputDir) /
                          highlight_clip_file_name(request.sourceVideoPath, request.startSec, request.endSec,
                                                   request.highlightId);
  const fs::path partial = partial_beside(output);
  // The core may leave a half-written partial when it fails. It is removed, and an error in
  // removing it is dropped in favour of the cut's own.
  if (auto cut = app::core_export_highlight_clip(source, partial, request.startSec, request.endSec); !cut) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(cut.error());
  }
  QV_TRY(platform::replace_file_with(partial, output));
  // An explicit JSON null is treated like a missing highlight, and the text is then built from the
  // times and id alone.
  const Json highlight = request.highlight && !request.highlight->is_null()
                             ? *request.highlight
                             : fallback_highlight(request.startSec, request.endSec, request.highlightId);
  fs::path sidecar = output;
  // Swaps just the extension, so the text file keeps the clip's name and is replaced along with
  // it. If writing it fails, an error is returned although the new clip is already in place.
  sidecar.replace_extension("txt");
  auto written = platform::write_file_atomically(sidecar, highlight_sidecar_text(highlight, request.editingSegment));
  if (!written) return std::unexpected(written.error());
  return utf8_lossy(output.string());
}

}  // namespace qv::clip_export
